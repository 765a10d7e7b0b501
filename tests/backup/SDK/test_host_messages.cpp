// Host message texts read back by python3's json, the library's JSON escaping, the message-id
// prefix, and the run totals with their two duration units.
#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "backup/SDK/Common/JsonWriter.h"
#include "backup/SDK/Common/TAlbumReport.h"
#include "backup/SDK/Common/WebsocketMsg.h"
#include "backup/SDK/Controller/VaultKit.h"
#include "backup/SDK/Model/TAlbum/TAlbum.h"
#include "tests/backup/SDK/VaultTestSupport.h"
#include "tests/support/JsonWritePins.h"

namespace {
namespace OLMAR_UNITY_ID {

using TBackup::WebsocketMsg;

// A python3 reader: strips "msg:", parses, prints the key order, then each member, and the
// payload's own keys after parsing it a second time.
const char* kReadMessage =
    "import sys,json\n"
    "t=sys.stdin.read()\n"
    "assert t.startswith('msg:')\n"
    "o=json.loads(t[4:])\n"
    "print(','.join(o.keys()))\n"
    "print(o['msgId']); print(o['name'])\n"
    "p=json.loads(o['payload'])\n"
    "print(json.dumps(p, sort_keys=True, ensure_ascii=False))\n";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(WebsocketMsg, TextIsCompactOrderedAndCarriesThePayloadAsAString) {
  REQUIRE_PROGRAM("python3");
  const std::string text = WebsocketMsg(TBackup::kMsgAlbumBackupReport).ToString(R"({"pic_num":0})");
  // Compact, payload escaped, nothing after the closing brace.
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"re(msg:\{"msgId":"albumbackupwebsocketmsg[0-9]{13}","name":"AlbumBackupReport","payload":"\{\\"pic_num\\":0\}"\})re")))
      << text;
  const auto lines = Lines(vaulttest::Python(kReadMessage, text));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "msgId,name,payload");
  EXPECT_EQ(lines[2], "AlbumBackupReport");
  EXPECT_EQ(lines[3], R"({"pic_num": 0})");

  // The key/value form: a one-member object as payload.
  const auto kv = Lines(vaulttest::Python(kReadMessage, WebsocketMsg("AlbumBackupInfo").ToString("k", "v\"1")));
  ASSERT_EQ(kv.size(), 4u);
  EXPECT_EQ(kv[3], R"({"k": "v\"1"})");
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"c:\\d", R"("c:\\d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1F\x00", 3), R"("\u0001\u001F\u0000")"},
      {"\x7F/<>", "\"\x7F/<>\""},
      {"\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9", "\"\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9\""},  // UTF-8 unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(TBackup::QuoteJsonString(c.in), c.out);

  Json::Value v(Json::objectValue);
  v["z"] = 1;
  v["a"] = Json::Value(Json::arrayValue);
  v["a"].append(Json::Int64(-5000000000LL));
  v["a"].append(true);
  v["a"].append(Json::Value());
  v["M"] = "x";
  EXPECT_EQ(TBackup::WriteJson(v), R"({"M":"x","a":[-5000000000,true,null],"z":1})");
}

TEST(JsonWriter, PinnedBytesOfTheLibrarysStyle) {
  for (const auto& pin : testsupport::JsonWritePins()) EXPECT_EQ(TBackup::WriteJson(pin.value), pin.Backup()) << pin.name;
}

TEST(WebsocketMsg, EveryEscapeSurvivesPythonsReader) {
  REQUIRE_PROGRAM("python3");
  // A device folder with every kind of character that needs care, through payload and message.
  Json::Value payload(Json::objectValue);
  const std::string nasty = "q\"b\\s/\x01\x1F\t\n\xE5\x8C\x97\xE4\xBA\xAC \xF0\x9F\x93\xB7";
  payload["path"] = nasty;
  const std::string text = WebsocketMsg("AlbumBackupInfo").ToString(TBackup::WriteJson(payload));
  const std::string out = vaulttest::Python(
      "import sys,json\nt=sys.stdin.read()\np=json.loads(json.loads(t[4:])['payload'])\n"
      "sys.stdout.buffer.write(p['path'].encode('utf-8'))\n",
      text);
  EXPECT_EQ(out, nasty);
}

std::mutex g_textsLock;
std::vector<std::string> g_texts;
void Capture(std::string text) {
  std::lock_guard<std::mutex> lock(g_textsLock);
  g_texts.push_back(std::move(text));
}

// The report texts received so far; the job thread sends progress texts of its own besides.
std::vector<std::string> Reports() {
  std::lock_guard<std::mutex> lock(g_textsLock);
  std::vector<std::string> reports;
  for (const std::string& t : g_texts)
    if (t.find("\"name\":\"AlbumBackupReport\"") != std::string::npos) reports.push_back(t);
  return reports;
}

TEST(WebsocketMsg, PrefixFollowsTheAppliedDeviceName) {
  // Compiled before the job thread starts: the standard library fills a shared character cache
  // while compiling, which the job thread's formatting reads.
  const std::regex firstReport(R"(^msg:\{"msgId":"P1[0-9]{13}","name":"AlbumBackupReport")");
  VaultKit kit;
  kit.GetBackupReport("TAlbum", "");  // before Configure: nothing to send to
  EXPECT_TRUE(Reports().empty());
  ASSERT_TRUE(kit.Configure("P1", "127.0.0.1", 8080, testsupport::MakeTempDir("b"), false, Capture, 0));
  kit.GetBackupReport("TAlbum", "");
  std::string name = "\xE6\x89\x8B\xE6\x9C\xBA";  // UTF-8 name, written unchanged
  kit.ChangeConfigure("TAlbum", name, testsupport::MakeTempDir("c"), true, "", -1, -1);
  // The job thread applies the change: ask until the new prefix shows, within a bound.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kit.GetBackupReport("TAlbum", "");
  } while (!vaulttest::Has(Reports().back(), "\"msgId\":\"" + name) && std::chrono::steady_clock::now() < end);
  const auto reports = Reports();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_TRUE(std::regex_search(reports[0], firstReport)) << reports[0];
  EXPECT_TRUE(vaulttest::Has(reports.back(), "\"msgId\":\"" + name)) << reports.back();
}

VaultKit* g_kit = nullptr;
std::atomic<int> g_reentries{0};
// A host that asks again from inside its callback: no library lock may be held while it runs.
void Reenter(std::string text) {
  Capture(text);
  if (g_reentries++ == 0) g_kit->GetBackupReport("TAlbum", "");
}

TEST(WebsocketMsg, CallbackMayCallBackIntoTheLibrary) {
  VaultKit kit;
  g_kit = &kit;
  ASSERT_TRUE(kit.Configure("P9", "127.0.0.1", 8080, testsupport::MakeTempDir("b"), false, Reenter, 0));
  std::thread host([&] { kit.GetBackupReport("TAlbum", ""); });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_reentries.load() < 2 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (g_reentries.load() < 2) {
    ADD_FAILURE() << "the nested report never arrived: a lock is held around the callback";
    std::_Exit(1);  // the host thread is stuck for good
  }
  host.join();
  const auto reports = Reports();
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                          [](const std::string& t) { return t.find("\"msgId\":\"P9") != std::string::npos; }),
            2);
}

TEST(WebsocketMsg, PrefixReplacedWhileOtherThreadsBuildMessages) {
  WebsocketMsg::SetUuid("second");
  std::atomic<bool> stop{false};
  std::atomic<bool> torn{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) WebsocketMsg::SetUuid(i % 2 ? "first-device" : "second");
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!stop) {
        const std::string t = WebsocketMsg("AlbumBackupInfo").ToString("{}");
        if (t.find("\"msgId\":\"first-device1") == std::string::npos &&
            t.find("\"msgId\":\"second1") == std::string::npos)
          torn = true;
      }
    });
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_FALSE(torn.load());
}

TEST(TAlbumReport, DurationIsMillisecondsInThePayloadAndSecondsInTheEndEvent) {
  TBackup::TAlbumReport report;
  Json::Value fresh;
  ASSERT_TRUE(Json::Reader().parse(report.ToMsgString(), fresh));
  for (const char* k : {"pic_num", "pic_size", "video_num", "video_size", "sum_size"}) EXPECT_EQ(fresh[k].asInt64(), 0) << k;
  EXPECT_GE(fresh["sum_duration"].asInt64(), 0);
  EXPECT_LT(fresh["sum_duration"].asInt64(), 60000);

  report.AppendPicNum(2);
  report.AppendPicSize(3000000000LL);  // beyond 32 bits
  report.AppendVideoNum(1);
  report.AppendVideoSize(7);
  report.AppendSumSize(3000000007LL);
  std::this_thread::sleep_for(std::chrono::milliseconds(3));  // a zero duration would read as "running"
  report.Complete();
  const std::string first = report.ToMsgString();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(report.ToMsgString(), first);  // complete: the duration no longer moves

  report.sum_duration = 1999;
  EXPECT_EQ(report.ToMsgString(),
            R"({"pic_num":2,"pic_size":3000000000,"sum_duration":1999,"sum_size":3000000007,"video_num":1,"video_size":7})");
  DeviceInfo record;
  record.SetConnectMode(2);
  record.SetSavePath(TBackup::Path("/b/\xC3\xA9"));
  EXPECT_EQ(TBackup::WriteJson(TBackup::TAlbum::BackupEndEventValue(report, &record, "why \"not\"", -1, 4)),
            "{\"connect_type\":2,\"dire_num\":4,\"fail_reason\":\"why \\\"not\\\"\",\"local_dire\":\"/b/\xC3\xA9\","
            "\"pic_num\":2,\"pic_size\":3000000000,\"reserved_result\":-1,\"sum_duration\":1,\"sum_size\":3000000007,"
            "\"video_num\":1,\"video_size\":7}");
  const Json::Value none = TBackup::TAlbum::BackupEndEventValue(report, nullptr, "", 0, 0);
  EXPECT_EQ(none["local_dire"].asString(), "undefined");
  EXPECT_EQ(none["connect_type"].asInt(), 0);
  EXPECT_EQ(TBackup::TAlbum::CancelEventValue(report, nullptr)["state"].asInt(), 0);
  record.SetAutoBackup(true);
  EXPECT_EQ(TBackup::TAlbum::CancelEventValue(report, &record)["state"].asInt(), 1);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
