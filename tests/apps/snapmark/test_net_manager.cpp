// The link against the in-process message service and a report-server end on loopback.
#include <gtest/gtest.h>
#include <json/value.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "apps/snapmark/TFileManager.h"
#include "apps/snapmark/TNetManager.h"
#include "outside/messageservice/MessageService.h"
#include "tests/apps/support/AppTestKit.h"
#include "tests/support/Datagrams.h"
#include "tests/support/TestEnv.h"
#include "tests/apps/snapmark/LinkSettings.h"

namespace {
namespace OLMAR_UNITY_ID {

using SnapMark::TNetManager;
// The tests wait for this id, inject messages to it and read its frames, so a manager that
// registers under another id makes WaitForClient time out.
constexpr const char* kClient = "suitesc-suitesc";
using testsupport::Jq;

// SetUp leaves net empty: each test constructs the manager itself, after the settings file is in
// place and after any change the test makes to it.
class SnapMarkNetManager : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("jq");
    // Both ends have to be up before WriteSettings, which puts their port numbers into the file.
    ASSERT_TRUE(reports.Bound());
    ASSERT_TRUE(service.Start());
    WriteSettings(service.Port());
  }
  void TearDown() override {
    // The manager goes first, while the service may still be running. As a fixture member it would
    // otherwise outlive the Stop below.
    net.reset();
    service.Stop();
    ::unsetenv("OLMAR_MACHINE_INI");
  }
  // The service port is a parameter so that a test can name a dead port; the report port is the
  // fixture's own in either case. A second call switches the environment variable to the newly
  // written file.
  void WriteSettings(int servicePort) {
    ini = testsupport::MakeTempDir("machine") + "/machine.ini";
    testsupport::WriteFile(ini, snapmarktest::LinkSettings(servicePort, reports.Port()));
    ::setenv("OLMAR_MACHINE_INI", ini.c_str(), 1);
  }
  // Gives the newest frame's text, or an empty string when the client has sent nothing, since
  // back() needs a non-empty list.
  std::string LastFrom(const std::string& client) const {
    const auto frames = service.FramesFrom(client);
    return frames.empty() ? std::string() : frames.back().text;
  }

  testsupport::UdpEnd reports;
  standin::MessageService service;
  std::string ini;
  std::unique_ptr<TNetManager> net;
};

TEST_F(SnapMarkNetManager, ConnectsAsTheScreenshotClientAndHearsFalse) {
  net = std::make_unique<TNetManager>();
  ASSERT_TRUE(service.WaitForClient(kClient, 30000));
  EXPECT_TRUE(net->showNoteEdit());
  ASSERT_TRUE(service.InjectMessage(kClient, "openScreenCapture", "{\"showNoteEdit\":false}"));
  // The injected message arrives over the connection at a time of its own, so the flag is polled
  // instead of read once.
  EXPECT_TRUE(apptest::WaitUntil([&] { return !net->showNoteEdit(); }));
}

TEST_F(SnapMarkNetManager, PayloadRule) {
  net = std::make_unique<TNetManager>();
  // The rows share one manager and their order matters: the flag starts true and the seventh row
  // turns it off, which the last row relies on. The name has to match exactly, so a trailing space
  // is ignored as another message. The payload is searched for lower-case "false" anywhere in it:
  // "isfalsehood" counts, "FALSE" does not.
  struct Case {
    const char* name;
    const char* payload;
    bool flagAfter;
  } cases[] = {
      {"openScreenCapture", "", true},
      {"openScreenCapture", "{\"showNoteEdit\":true}", true},
      {"openScreenCapture", "FALSE", true},
      {"openScreenCapture", "\xff\xfe junk {{", true},
      {"otherMessage", "false", true},
      {"openScreenCapture ", "false", true},
      {"openScreenCapture", "{\"note\":\"isfalsehood\"}", false},
      {"openScreenCapture", "{\"showNoteEdit\":true}", false},  // never back to true
  };
  for (const auto& c : cases) {
    net->onMessage(c.name, c.payload);
    EXPECT_EQ(net->showNoteEdit(), c.flagAfter) << c.name << " / " << c.payload;
  }
  // There is nothing to compare here: the step passes when calls with a null name or payload
  // return.
  net->onMessage(nullptr, nullptr);
  net->onMessage("openScreenCapture", nullptr);
}

TEST_F(SnapMarkNetManager, CompletionText) {
  net = std::make_unique<TNetManager>();
  ASSERT_TRUE(service.WaitForClient(kClient, 30000));
  // Seconds go in and whole milliseconds come out, cut off and not rounded: 1700000000.1239
  // becomes 1700000000123, where rounding would give 1700000000124.
  net->setStartTime(1700000000.1239);
  net->sendMsg("/captures/20240131/a \"b\".png", 1);
  ASSERT_TRUE(service.WaitForFrames(1, 30000));
  std::string frame = LastFrom(kClient);
  ASSERT_TRUE(Jq(frame, ".op == \"send\" and .name == \"screenCaptureFinish\"")) << frame;
  std::string out;
  // The frame's data field is a string that itself holds JSON, so jq -r unwraps it before the
  // fields inside can be checked.
  testsupport::RunProgram({"jq", "-r", ".data"}, &out, frame);
  EXPECT_TRUE(Jq(out,
                 "(.imagePath|type) == \"string\" and (.showNoteEdit|type) == \"boolean\" and "
                 "(.status|type) == \"number\" and (.start|type) == \"number\" and (.show|type) == \"number\""))
      << out;
  // The show time has not been set yet, hence .show is 0.
  EXPECT_TRUE(Jq(out, ".imagePath == \"/captures/20240131/a \\\"b\\\".png\" and .showNoteEdit == true and "
                      ".status == 1 and .start == 1700000000123 and .show == 0"))
      << out;

  // Calling the handler directly changes the flag at once, with no wait for the service. The text
  // is then read without sending a frame.
  net->onMessage("openScreenCapture", "false");
  net->setShowTime(1700000001.9999);
  EXPECT_TRUE(Jq(net->CompletionText("have not permission", -1),
                 ".imagePath == \"have not permission\" and .showNoteEdit == false and .status == -1 and "
                 ".show == 1700000001999"));
}

TEST_F(SnapMarkNetManager, WithoutAServiceTheCallsReturnAtOnce) {
  service.Stop();
  testsupport::UdpEnd placeholder;  // a port where nothing listens over TCP
  WriteSettings(placeholder.Port());
  // The clock starts before construction, so the connection attempt in the constructor counts
  // towards the limit as well as the send.
  const auto start = std::chrono::steady_clock::now();
  net = std::make_unique<TNetManager>();
  net->sendMsg("x", 1);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(ms.count(), 5000);
}

TEST_F(SnapMarkNetManager, UsageDatagram) {
  net = std::make_unique<TNetManager>();
  Json::Value value(Json::objectValue);
  value["name"] = 3;
  // The record carries its creation time, so it is built once and that same text is both sent and
  // compared.
  const std::string record = TNetManager::UsageRecord("W688|11|28|10", value);
  net->sendReportInfo(record);
  std::string datagram;
  ASSERT_TRUE(reports.Receive(datagram, 30000));
  EXPECT_EQ(datagram, record);
  EXPECT_EQ(datagram.find('\0'), std::string::npos);
  EXPECT_EQ(datagram.back(), '}');  // compact, nothing after it
  // The value travels as a string of compact JSON, not as a nested object. The lower bound on
  // createTime also proves the unit: a time in seconds would be about a thousand times smaller.
  EXPECT_TRUE(Jq(datagram,
                 ".eventID == \"W688|11|28|10\" and .pType == 1 and .isDayReport == 0 and "
                 "(.value|type) == \"string\" and .value == \"{\\\"name\\\":3}\" and (.createTime|type) == \"number\" "
                 "and .createTime > 1700000000000"))
      << datagram;
}

TEST_F(SnapMarkNetManager, AFailedDatagramIsLogged) {
  SnapMark::TFileManager files;
  files.Init();
  files.cleanup().waitForFinished();
  net = std::make_unique<TNetManager>();
  net->setFileManager(&files);
  // UDP over IPv4 carries at most 65507 bytes of payload, so 70000 fails on a healthy socket.
  net->sendReportInfo(std::string(70000, 'x'));  // more than a datagram holds
  files.closeLog();
  QFile log(files.logPath());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(log.readAll().contains("Failed to send UDP packet"));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
