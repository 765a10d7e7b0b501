// Usage datagrams received on the test process's own report port (ReportServer.h). Earlier tests
// may still be sending there, so each test picks out its own datagrams by event id and a marker.
#include <gtest/gtest.h>

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "backup/SDK/Common/TReport.h"
#include "tests/backup/SDK/ReportPort/ReportServer.h"
#include "backup/SDK/Controller/VaultKit.h"
#include "tests/backup/SDK/VaultTestSupport.h"

namespace {
namespace OLMAR_UNITY_ID {

using vaulttest::ReportServer;

// First in the file: in a whole-binary run nothing has created the sender's socket yet.
TEST(TReport, SendBeforeInitIsFalseAndEmptyIsTrue) {
  ReportServer server;
  EXPECT_FALSE(TBackup::TReport::GetInstance().Send("{\"eventID\":\"before-init-marker\"}"));
  EXPECT_TRUE(TBackup::TReport::GetInstance().Send(""));
  ASSERT_TRUE(TBackup::TReport::GetInstance().Init());
  EXPECT_TRUE(TBackup::TReport::GetInstance().Send(""));
  EXPECT_TRUE(server.Collect("before-init-marker", 1, 300).empty());
}

// The port comes from the machine settings file; anything but a port there keeps 9997.
TEST(TReport, PortSettingOrTheFixedDefault) {
  const char* handedIn = std::getenv(SystemTool::kMachineIniEnv);
  ASSERT_NE(handedIn, nullptr);
  const std::string saved = handedIn;
  const std::string ini = testsupport::MakeTempDir("port") + "/machine.ini";
  ::setenv(SystemTool::kMachineIniEnv, ini.c_str(), 1);
  EXPECT_EQ(TBackup::TReport::ConfiguredPort(), 9997);  // no settings file
  const struct {
    std::string text;
    int port;
  } cases[] = {{"12345", 12345}, {"65535", 65535}, {"", 9997}, {"0", 9997}, {"65536", 9997},
               {"-1", 9997},     {"12x", 9997},     {"port", 9997}};
  for (const auto& c : cases) {
    testsupport::WriteFile(ini, std::string("[") + TBackup::kReportPortSection + "]\n" + TBackup::kReportPortKey +
                                    "=" + c.text + "\n");
    EXPECT_EQ(TBackup::TReport::ConfiguredPort(), c.port) << c.text;
  }
  ::setenv(SystemTool::kMachineIniEnv, saved.c_str(), 1);
  EXPECT_EQ(TBackup::TReport::ConfiguredPort(), vaulttest::SharedReportSocket().address().port());
}

TEST(TReport, OneCompleteDatagramPerEvent) {
  ReportServer server;
  ASSERT_TRUE(TBackup::TReport::GetInstance().Init());
  Json::Value value(Json::objectValue);
  value["pic_num"] = 3;
  value["pic_size"] = Json::Int64(5000000000LL);
  value["video_num"] = 0;
  value["video_size"] = 0;
  value["fail_reason"] = "one-per-event-marker " + std::string(3000, 'x');  // larger than any split would allow
  const int kEvents = 5;
  for (int i = 0; i < kEvents; ++i)
    EXPECT_TRUE(TBackup::TReport::GetInstance().Send(TBackup::kEventPhoneTotals, value, 1700000000000LL + i, 0, 1));
  const auto got = server.Collect("one-per-event-marker", kEvents);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) {
    const std::string expect = "{\"createTime\":" + std::to_string(1700000000000LL + i) +
                               ",\"eventID\":\"W688|10260\",\"isDayReport\":1,\"pType\":0,\"value\":{\"fail_reason\":\"";
    EXPECT_EQ(got[i].rfind(expect, 0), 0u) << got[i].substr(0, 200);
    const std::string tail = std::string(3000, 'x') + "\",\"pic_num\":3,\"pic_size\":5000000000,\"video_num\":0,\"video_size\":0}}";
    ASSERT_GT(got[i].size(), tail.size());
    EXPECT_EQ(got[i].substr(got[i].size() - tail.size()), tail);
  }
}

void Host(std::string) {}

TEST(TReport, CancelJobSendsTheCancelEventWithTheSwitch) {
  ReportServer server;
  VaultKit kit;
  kit.CancelJob("TAlbum", "");  // before Configure: switch 0
  ASSERT_TRUE(kit.Configure("cancel-marker", "127.0.0.1", 1, testsupport::MakeTempDir("b"), true, Host, 0));
  kit.CancelJob("TAlbum", "");
  kit.CancelJob("talbum", "");  // no such module: nothing sent
  // Only the state tells the two apart; the first has no device in it, so collect by event id.
  const auto got = server.Collect("W688|10243", 3, 1500);
  ASSERT_GE(got.size(), 2u);
  int off = 0, on = 0;
  for (const std::string& d : got) {
    Json::Value v;
    ASSERT_TRUE(Json::Reader().parse(d, v)) << d;
    EXPECT_EQ(v["isDayReport"].asInt(), 1);
    EXPECT_EQ(v["pType"].asInt(), 0);
    EXPECT_GT(v["createTime"].asInt64(), 1600000000000LL);
    EXPECT_EQ(v["value"]["pic_num"].asInt(), 0);
    (v["value"]["state"].asInt() ? on : off)++;
  }
  EXPECT_EQ(off, 1);
  EXPECT_EQ(on, 1);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
