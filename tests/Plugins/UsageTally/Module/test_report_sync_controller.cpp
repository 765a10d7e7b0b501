// The report-server link over a fresh "Report.db", with this test holding a loopback port of its
// own where the report server listens, handed in through the machine settings file: the rows it
// writes, the datagrams it sends and the program it starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Plugins/UsageTally/Module/ReportSyncController.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/UsageTally/support/ReportFixture.h"
#include "tests/support/Datagrams.h"

namespace {
namespace OLMAR_UNITY_ID {

using SyncServiceReport::ReportSyncController;

const char* const kDaemonRecord = "TALLYDAEMON_RECORD";
// Long enough for a datagram on loopback, short enough to wait for one that must not come.
constexpr int kNoDatagramMs = 300;

// Other senders in this process may use the port too (in the sender form, whose createTime is a
// number); the plug-in sends notices and records in the forwarded form.
bool FromThePlugin(const std::string& datagram) {
  return datagram.rfind(R"({"exdata":)", 0) == 0 || datagram.rfind(R"({"createTime":")", 0) == 0;
}

// The plug-in's datagrams that arrive until none comes for a while.
std::vector<std::string> PluginDatagrams(const testsupport::UdpEnd& server) {
  std::vector<std::string> got;
  std::string datagram;
  while (server.Receive(datagram, kNoDatagramMs))
    if (FromThePlugin(datagram)) got.push_back(datagram);
  return got;
}

std::string Notice(const std::string& openId) {
  return R"({"exdata":{"openID":")" + openId + R"(","tessaryVersion":"1.0.0.0"},"msgType":"updateOpenID"})";
}

std::string Login(const std::string& exdataText) {
  return R"({"cmd":"USER_LOG_IN","exdata":")" + exdataText + R"("})";
}

class ReportLink : public usagetest::StoreFixture {
 protected:
  void SetUp() override {
    usagetest::StoreFixture::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(server.Bound());
  }
  void TearDown() override {
    ReportSyncController::instance().Init(nullptr);
    usagetest::StoreFixture::TearDown();
  }

  void StartAs(const std::string& openId) {
    SyncUserInfo user;
    user.openId = openId;
    host.SetUserInfo(user, true);
    ReportSyncController::instance().Init(&host);
    ReportSyncController::instance().Start();
  }
  std::vector<std::string> Received() { return PluginDatagrams(server); }

  testsupport::UdpEnd server{0};
  const usagetest::MachineIni machine{{}, server.Port()};
  testsupport::ProgramRecord daemon{kDaemonRecord};
  weavehost::RecordingController host;
};

TEST_F(ReportLink, LoginsNoticesAndRows) {
  struct Case {
    const char* name;
    std::string startAs;
    std::vector<std::string> messages;
    std::vector<std::string> datagrams;
    std::string baseInfo;      // key|value rows
    std::string operLogUsers;  // extData4 of the two rows stored as "visitor" and as "other"
    std::string openIdAfter;
    const char* logged;        // a line the messages log, or null when they log nothing
  };
  const std::vector<Case> cases = {
      {"login", "", {Login(R"({\"openId\":\"u1\"})")}, {Notice("u1")},
       "OpenID|u1\nTessaryVersion|1.0.0.0\n", "u1\nother\n", "u1", "openid update : USER_LOG_IN"},
      {"two logins, nothing deduplicated", "", {Login(R"({\"openId\":\"u1\"})"), Login(R"({\"openId\":\"u1\"})")},
       {Notice("u1"), Notice("u1")}, "OpenID|u1\nTessaryVersion|1.0.0.0\n", "u1\nother\n", "u1",
       "openid update : USER_LOG_IN"},
      {"visitor is stored and sent, rows stay", "", {Login(R"({\"openId\":\"visitor\"})")}, {Notice("visitor")},
       "OpenID|visitor\nTessaryVersion|1.0.0.0\n", "visitor\nother\n", "visitor", "openid update"},
      {"no openId in exdata", "", {Login(R"({\"token\":\"t\"})")}, {Notice("")},
       "OpenID|\nTessaryVersion|1.0.0.0\n", "visitor\nother\n", "", "openid update"},
      {"a quote in the openId", "", {Login(R"({\"openId\":\"o'neil\"})")}, {Notice("o'neil")},
       "OpenID|o'neil\nTessaryVersion|1.0.0.0\n", "o'neil\nother\n", "o'neil", "openid update"},
      {"logout, another command, not JSON", "u0",
       {R"({"cmd":"USER_LOG_OUT","exdata":"{\"openId\":\"u2\"}"})", R"({"cmd":"ANY","exdata":"{}"})", "not json"},
       {}, "OpenID|u0\nTessaryVersion|1.0.0.0\n", "u0\nother\n", "u0", nullptr},
      {"exdata an object", "u0", {R"({"cmd":"USER_LOG_IN","exdata":{"openId":"u2"}})"}, {},
       "OpenID|u0\nTessaryVersion|1.0.0.0\n", "u0\nother\n", "u0", "exdata formate error :"},
      {"exdata missing", "u0", {R"({"cmd":"USER_LOG_IN"})"}, {}, "OpenID|u0\nTessaryVersion|1.0.0.0\n",
       "u0\nother\n", "u0", "exdata formate error :"},
      {"exdata text not an object", "u0", {Login("[1]")}, {}, "OpenID|u0\nTessaryVersion|1.0.0.0\n",
       "u0\nother\n", "u0", "Std exception :"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Query("delete from OperLog; delete from BaseInfo;"
          "insert into OperLog(eventID, extData4) values('W1|1', 'visitor'), ('W1|2', 'other');");
    StartAs(c.startAs);
    EXPECT_TRUE(Received().empty()) << "Start sends no notice";
    const usagetest::LogSince log;
    for (const std::string& message : c.messages) ReportSyncController::instance().ProcessMsg(message);
    EXPECT_EQ(Received(), c.datagrams);
    EXPECT_EQ(Query("select key, value from BaseInfo order by key;"), c.baseInfo);
    EXPECT_EQ(Query("select extData4 from OperLog order by _id;"), c.operLogUsers);
    EXPECT_EQ(ReportSyncController::instance().GetOpenID(), c.openIdAfter);
    if (c.logged)
      EXPECT_TRUE(log.Has(c.logged)) << log.Text();
    else
      for (const char* piece : {"openid update", "exdata formate", "exception"})
        EXPECT_FALSE(log.Has(piece, 1, kNoDatagramMs)) << log.Text();
  }
}

TEST_F(ReportLink, EventsWithAGoToTheServerInTheForwardedForm) {
  StartAs("u1");
  const std::vector<SyncServiceReport::ST_OptLog> records = {
      usagetest::Record("A1|2", R"({"n":1})", "1797561953000"),
      usagetest::Record("A9", "text", "1797561953001"),
      usagetest::Record("W1|1", "{}", "1797561953002"),
  };
  for (const auto& record : records) worker->Report(record);
  const std::vector<std::string> got = Received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], records[0].toJson());
  EXPECT_EQ(got[1], records[1].toJson());
  // Read as the report server reads it.
  EXPECT_EQ(usagetest::PythonEach(got, "v['eventID'], v['value'], v['createTime'], v['pType'], v['isDayReport']"),
            (std::vector<std::string>{"A1|2 {\"n\":1} 1797561953000 1 0", "A9 text 1797561953001 1 0"}));
  EXPECT_EQ(Query("select eventID from OperLog;"), "W1|1\n");
}

TEST_F(ReportLink, StartBeforeInitDoesNothing) {
  ReportSyncController::instance().Init(nullptr);
  const usagetest::LogSince log;
  ReportSyncController::instance().Start();
  ReportSyncController::instance().SendOpenIDToReportServer();
  EXPECT_TRUE(log.Has("Poco exception :")) << log.Text();
  EXPECT_FALSE(testsupport::Has(log.Text(), "ReportSyncController start"));
  EXPECT_EQ(Received(), std::vector<std::string>());
  EXPECT_EQ(Query("select count(*) from BaseInfo;"), "0\n");
  EXPECT_TRUE(daemon.Pids().empty());
}

TEST_F(ReportLink, EveryStartStartsTheProgramAgain) {
  const usagetest::LogSince log;
  StartAs("u1");
  StartAs("u1");
  EXPECT_TRUE(daemon.WaitForLines("start ", 2)) << daemon.Text();
  EXPECT_EQ(daemon.Pids().size(), 2u) << daemon.Text();
  EXPECT_TRUE(log.Has("ReportSyncController start", 2)) << log.Text();
  EXPECT_TRUE(Received().empty());
}

// A client whose datagrams nobody takes: a send reports the refusal, and nothing is kept for later.
TEST(ReportLinkAlone, NothingListeningLosesTheNotice) {
  REQUIRE_PROGRAM("sqlite3");
  usagetest::OpenReportLog();
  SyncServiceReport::Config::instance().Init(testsupport::MakeTempDir("alone"));
  // A port nobody holds: one the system just handed out and took back.
  const int port = testsupport::UdpEnd{0}.Port();
  ASSERT_GT(port, 0);
  const usagetest::MachineIni machine({}, port);
  testsupport::ProgramRecord daemon{kDaemonRecord};
  weavehost::RecordingController host;
  ReportSyncController::instance().Init(&host);
  ReportSyncController::instance().Start();
  bool refused = false;
  // The refusal of one datagram is reported by a later send on the same socket.
  for (int attempt = 0; attempt < 50 && !refused; ++attempt) refused = !ReportSyncController::instance().SendMsg("x");
  EXPECT_TRUE(refused);
  testsupport::UdpEnd server{port};
  ASSERT_TRUE(server.Bound());
  EXPECT_EQ(PluginDatagrams(server), std::vector<std::string>());
  ReportSyncController::instance().Init(nullptr);
}

// The report server program the link starts listens where the link sends: both take the port
// from the machine settings file.
TEST(ReportLinkAlone, TheProgramListensOnTheConfiguredPort) {
  REQUIRE_PROGRAM("sqlite3");
  usagetest::OpenReportLog();
  SyncServiceReport::Config::instance().Init(testsupport::MakeTempDir("listening"));
  const int port = testsupport::UdpEnd{0}.Port();
  ASSERT_GT(port, 0);
  const usagetest::MachineIni machine({}, port);
  ::setenv("TALLYDAEMON_LISTEN", "1", 1);
  {
    testsupport::ProgramRecord daemon{kDaemonRecord};
    weavehost::RecordingController host;
    SyncUserInfo user;
    user.openId = "u7";
    host.SetUserInfo(user, true);
    ReportSyncController::instance().Init(&host);
    ReportSyncController::instance().Start();
    EXPECT_TRUE(daemon.WaitFor("listening")) << daemon.Text();
    ReportSyncController::instance().SendOpenIDToReportServer();
    EXPECT_TRUE(daemon.WaitFor("datagram " + Notice("u7"))) << daemon.Text();
    ReportSyncController::instance().Init(nullptr);
  }
  ::unsetenv("TALLYDAEMON_LISTEN");
}

// The link in a copy of this program whose "../tcode/" has no runnable report server: the start's
// warning, no start line, and the link still sends.
TEST(ReportLinkProgram, MissingOrNotExecutable) {
  REQUIRE_PROGRAM("sqlite3");
  struct Case {
    const char* name;
    bool placeFile;
  };
  for (const Case c : {Case{"missing", false}, Case{"not executable", true}}) {
    SCOPED_TRACE(c.name);
    const std::string folder = usagetest::CopyProgram(true);
    if (c.placeFile) {
      std::filesystem::create_directories(folder + "../tcode");
      testsupport::WriteFile(folder + "../tcode/TallyDaemon", "#!/bin/sh\n");
      std::filesystem::permissions(folder + "../tcode/TallyDaemon", std::filesystem::perms::owner_read);
    }
    std::string out;
    const int rc = usagetest::RunCopy(folder, "ReportLinkProgram.DISABLED_Child",
                                      {}, &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(testsupport::Has(out, "[  PASSED  ] 1 test")) << out;
  }
}

TEST(ReportLinkProgram, DISABLED_Child) {
  usagetest::OpenReportLog();
  SyncServiceReport::Config::instance().Init(testsupport::MakeTempDir("child"));
  testsupport::UdpEnd server{0};
  ASSERT_TRUE(server.Bound());
  const usagetest::MachineIni machine({}, server.Port());
  weavehost::RecordingController host;
  SyncUserInfo user;
  user.openId = "u1";
  host.SetUserInfo(user, true);
  const usagetest::LogSince log;
  ReportSyncController::instance().Init(&host);
  ReportSyncController::instance().Start();
  ReportSyncController::instance().SendOpenIDToReportServer();
  EXPECT_EQ(PluginDatagrams(server), std::vector<std::string>{Notice("u1")});
  if (pSysLog) {
    EXPECT_TRUE(log.Has("Std exception :")) << log.Text();
    EXPECT_FALSE(testsupport::Has(log.Text(), "ReportSyncController start")) << log.Text();
  }
  ReportSyncController::instance().Init(nullptr);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
