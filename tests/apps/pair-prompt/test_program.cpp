// The program as a child process: start sequence, log, hand-over, auto-accept, the registry
// between processes.
#include <gtest/gtest.h>

#include <QSettings>

#include <fstream>
#include <vector>

#include <json/json.h>

#include "apps/pair-prompt/PopupRegistry.h"
#include "apps/pair-prompt/UsageReport.h"
#include "base/Sync/DatagramSender.h"
#include "tests/apps/support/AppTestKit.h"
#include "tests/support/Datagrams.h"
#include "tests/support/Loopback.h"

namespace {
namespace OLMAR_UNITY_ID {

// The cases compare the whole list of received bodies with this one text, so a second launch post
// or a changed byte fails them.
const std::string kLaunch = "36#{\"event\":\"LaunchSuccess\",\"args\":[]}";

class PairPromptProcess : public ::testing::Test {
 protected:
  // The files are cleared before any child runs, so the log and registry a case reads come from
  // its own processes. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    apptest::ClearPairPromptFiles();
    ASSERT_TRUE(m_linkHost.Started());
  }
  // Starts PairPrompt with the arguments after the program path.
  void Start(apptest::ProgramChild& child, const std::vector<std::string>& args) {
    // The program path becomes argv[0], so {"1"} starts the child with a single real argument, and
    // the path leads the logged command line.
    std::vector<std::string> argv{apptest::ProgramPath("PairPrompt")};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(child.Start(argv));
  }
  apptest::LinkHostStandin m_linkHost;
};

TEST_F(PairPromptProcess, TooFewArgumentsStillLogNoticeAndMakeTheSegment) {
  apptest::ProgramChild child;
  Start(child, {"1"});
  ASSERT_TRUE(child.WaitExit());
  EXPECT_TRUE(child.Exited(0)) << child.Status() << "\n" << child.Output();
  const std::string log = apptest::PairPromptLog();
  // Each piece is looked up on its own, so a failure prints the one that is absent together with
  // the full log.
  for (const std::string& piece :
       {std::string("\"cmdLine:") + apptest::ProgramPath("PairPrompt") + " 1 \"",
        std::string("------------------------------ONCE---------------------------------"),
        std::string("PROKECT_VERSION:  2.0.0"), "creatQShMem \"pairPrompt_" + std::to_string(child.Pid()) + "\"",
        std::string("post:36#"), std::string("\"传入参数个数错误\"")})
    EXPECT_TRUE(testsupport::Has(log, piece)) << piece << "\n" << log;
  EXPECT_EQ(m_linkHost.Bodies(), std::vector<std::string>{kLaunch});
  // The segment went with the process.
  EXPECT_EQ(apptest::SegmentText(child.Pid()), "");
}

// The limit is 10 * 1024 * 1024 = 10485760 bytes and is exclusive: a log of exactly that size is
// kept, one byte more empties it.
TEST_F(PairPromptProcess, LogLargerThanTenMebibytesIsEmptiedAtStart) {
  for (const std::size_t size : {std::size_t(10485761), std::size_t(10485760)}) {
    const std::string path = apptest::AppSupport() + "/tessary/log/pairPrompt/log.txt";
    // With -p the directory may already exist, as it does in the second pass of the loop.
    testsupport::RunProgram({"mkdir", "-p", apptest::AppSupport() + "/tessary/log/pairPrompt"});
    {
      // Truncating drops what the first pass left in the file. The block closes the stream, so all
      // bytes are written before the child measures the log.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << std::string(size, 'x');
    }
    apptest::ProgramChild child;
    Start(child, {"1"});
    ASSERT_TRUE(child.WaitExit());
    const std::string log = testsupport::ReadFile(path);
    if (size > 10485760) {
      // Only the line after the truncation is left.
      EXPECT_LT(log.size(), 200u) << size;
      EXPECT_TRUE(log.find('x') == std::string::npos);
    } else {
      EXPECT_GT(log.size(), size);
      // The first byte that is not an 'x' sits at index 10485760, which shows the old content
      // whole and the new lines appended behind it.
      EXPECT_TRUE(log.find_first_not_of('x') == size) << log.find_first_not_of('x');
    }
  }
}

// Two real processes take part: a popup that stays open, and a mode "4" start that gets the
// popup's process id as its third argument, writes it into that popup's segment and ends.
TEST_F(PairPromptProcess, HandOverWritesTheRunningInstancesIdIntoItsSegment) {
  apptest::ProgramChild popup;
  Start(popup, {"1", "Model", "id42", "Ann", "0"});
  const std::string pid = std::to_string(popup.Pid());
  // Shown and registered: its start lines are all written.
  ASSERT_TRUE(apptest::WaitUntil([&] { return PairPrompt::RegisteredProcesses().contains(QString::fromStdString(pid)); }));
  EXPECT_EQ(apptest::SegmentText(popup.Pid()), "start");
  // The popup's own start lines go, so the checks below, above all the one that LaunchSuccess is
  // absent, see the hand-over's lines only.
  apptest::ClearPairPromptLog();
  apptest::ProgramChild handOver;
  Start(handOver, {"4", "x", pid});
  ASSERT_TRUE(handOver.WaitExit());
  EXPECT_TRUE(handOver.Exited(0));
  EXPECT_EQ(apptest::SegmentText(popup.Pid()), pid);
  const std::string log = apptest::PairPromptLog();
  EXPECT_TRUE(testsupport::Has(log, "\"cmdLine:")) << log;
  EXPECT_TRUE(testsupport::Has(log, "next not attach")) << log;
  EXPECT_FALSE(testsupport::Has(log, "main attach failed")) << log;
  EXPECT_FALSE(testsupport::Has(log, "LaunchSuccess")) << log;
  // The single body is the popup's launch; the hand-over has posted nothing to the link host.
  EXPECT_EQ(m_linkHost.Bodies(), std::vector<std::string>{kLaunch});
  // The popup stays open until it is ended from outside. The signal kills it before it can let go
  // of its segment, so the test removes that itself.
  popup.Signal(SIGTERM);
  ASSERT_TRUE(popup.WaitExit());
  apptest::RemoveSegment(popup.Pid());
}

TEST_F(PairPromptProcess, HandOverToNoInstanceLogsTheFailedAttach) {
  apptest::ProgramChild handOver;
  // The case relies on no segment existing for process id 99999.
  Start(handOver, {"4", "x", "99999"});
  ASSERT_TRUE(handOver.WaitExit());
  // A failed attach does not change the exit code; the log line is what tells it apart from a
  // successful hand-over.
  EXPECT_TRUE(handOver.Exited(0));
  const std::string log = apptest::PairPromptLog();
  EXPECT_TRUE(testsupport::Has(log, "main attach failed")) << log;
  EXPECT_TRUE(m_linkHost.Bodies().empty());
}

TEST_F(PairPromptProcess, RememberedPhoneIsAcceptedWithoutAPopup) {
  testsupport::RunProgram({"mkdir", "-p", apptest::AppSupport() + "/tessary"});
  // The id under "ble" equals the third argument of the start below, and that match decides:
  // autoConnect is false and the phone is accepted all the same.
  testsupport::WriteFile(apptest::AppSupport() + "/tessary/historyPhone.json",
                         "{\"auto_connect_phone\":{\"autoConnect\":false,\"ble\":{\"id\":\"id42\"}}}");
  apptest::ProgramChild child;
  Start(child, {"1", "Model", "id42", "Ann", "0"});
  ASSERT_TRUE(child.WaitExit());
  EXPECT_TRUE(child.Exited(0)) << child.Status() << "\n" << child.Output();
  EXPECT_EQ(m_linkHost.Bodies(),
            (std::vector<std::string>{kLaunch, "36#{\"event\":\"QtAgree\",\"args\":[\"true\"]}"}));
  // No popup: no usage event, nothing registered.
  std::string datagram;
  // The child has already exited, so a datagram it sent over loopback would be waiting; 200 ms is
  // enough to show there is none.
  EXPECT_FALSE(m_linkHost.Reports().Receive(datagram, 200));
  EXPECT_EQ(access(PairPrompt::RegistryFile().toStdString().c_str(), F_OK), -1);
}

TEST_F(PairPromptProcess, NextPopupEndsTheListedPopupButNoOtherProgram) {
  // Plays a process whose id stands in the registry although it is not a popup, as happens when
  // the system reuses the id of an ended one.
  apptest::ProgramChild sleeper;
  ASSERT_TRUE(sleeper.Start({testsupport::FindProgram("sleep"), "60"}));
  apptest::ProgramChild first;
  Start(first, {"1", "Model", "id42", "Ann", "0"});
  const QString firstId = QString::number(first.Pid());
  // The first popup must have registered before the list is replaced below, or its own write could
  // come later and change the prepared list.
  ASSERT_TRUE(apptest::WaitUntil([&] { return PairPrompt::RegisteredProcesses().contains(firstId); }));
  {
    // QSettings writes its changes out when it is destroyed, so the block puts the list on disk
    // before the second popup starts. Group and key have to match the registry's spelling exactly.
    QSettings settings(PairPrompt::RegistryFile(), QSettings::IniFormat);
    settings.beginGroup("PORCESSID");
    settings.setValue("processid", QStringList{"", QString::number(sleeper.Pid()), firstId});
  }
  apptest::ProgramChild second;
  Start(second, {"1", "Model", "id43", "Ann", "0"});
  ASSERT_TRUE(first.WaitExit());
  // The test sends the first popup no signal, so ending by SIGTERM shows that the second one did
  // it.
  EXPECT_TRUE(first.Signalled(SIGTERM)) << first.Status();
  apptest::RemoveSegment(first.Pid());
  const QString secondId = QString::number(second.Pid());
  // From "", sleeper and first the list becomes "" and second: the sleeper loses its entry but, as
  // checked next, not its life.
  ASSERT_TRUE(apptest::WaitUntil([&] { return PairPrompt::RegisteredProcesses() == QStringList{"", secondId}; }))
      << PairPrompt::RegisteredProcesses().join(",").toStdString();
  EXPECT_TRUE(sleeper.Running());
  second.Signal(SIGTERM);
  ASSERT_TRUE(second.WaitExit());
  apptest::RemoveSegment(second.Pid());
}

// Run as a child by the next test: registers this process in the registry of the given home.
TEST(PairPromptRegistryChild, DISABLED_RegisterOnce) {
  // Without the variable the test fails here, before it could write to the registry of the user's
  // real home.
  const char* home = std::getenv("PAIRPROMPT_REGISTRY_HOME");
  ASSERT_TRUE(home);
  ::setenv("HOME", home, 1);
  PairPrompt::RegisterProcess();
}

// Registering reads the list, adds an id and writes it back. If two processes overlapped in that,
// the later write would drop the other's id and the stored list would be shorter than 20.
TEST_F(PairPromptProcess, TwentyPopupsRegisteringAtOnceLoseNoEntry) {
  std::vector<std::unique_ptr<apptest::ProgramChild>> children;
  for (int i = 0; i < 20; ++i) {
    children.push_back(std::make_unique<apptest::ProgramChild>());
    // The child is this same test binary; the filter picks the one registering test, and the extra
    // flag is needed because its name starts with DISABLED_.
    ASSERT_TRUE(children.back()->Start(
        {testsupport::BinDir() + testsupport::SelfName(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=PairPromptRegistryChild.DISABLED_RegisterOnce"},
        {{"PAIRPROMPT_REGISTRY_HOME", testsupport::HomeDir()}, {"QT_QPA_PLATFORM", "offscreen"}}));
  }
  QStringList expected;
  for (auto& child : children) {
    ASSERT_TRUE(child->WaitExit());
    EXPECT_TRUE(child->Exited(0)) << child->Output();
    expected << QString::number(child->Pid());
  }
  QStringList stored = PairPrompt::RegisteredProcesses();
  // The processes register in no fixed order, so both lists are sorted as text before they are
  // compared.
  stored.sort();
  expected.sort();
  EXPECT_EQ(stored, expected);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

namespace {
namespace OLMAR_UNITY_ID {

// The report-server stand-in keeps an indented record on one line of its record file.
TEST(PairPromptUsageReport, StandInReportServerRecordsAnIndentedRecordOnOneLine) {
  const std::string daemon = testsupport::BinDir() + "../tcode/TallyDaemon";
  if (access(daemon.c_str(), X_OK) != 0) {
    // Under CI a missing daemon is a failure, so the test cannot drop out there unnoticed;
    // elsewhere it is skipped.
    if (testsupport::UnderCI()) FAIL() << "TallyDaemon is not built under CI: " << daemon;
    GTEST_SKIP() << "TallyDaemon is not built";
  }
  // The stand-in listens on UDP: a port free for TCP may be an unbound sender's UDP port.
  const int port = testsupport::UdpEnd().Port();
  const std::string ini = testsupport::MakeTempDir("machine") + "/machine.ini";
  testsupport::WriteFile(ini, "[SOFTWARE\\Tessary\\Report]\nPort=" + std::to_string(port) + "\n");
  const std::string record = testsupport::MakeTempDir("record") + "/record.txt";
  apptest::ProgramChild child;
  ASSERT_TRUE(child.Start({daemon}, {{"TALLYDAEMON_LISTEN", "1"}, {"TALLYDAEMON_RECORD", record},
                                     {"OLMAR_MACHINE_INI", ini}}));
  // UDP does not resend, so a datagram sent before the daemon listens would be lost.
  ASSERT_TRUE(apptest::WaitUntil([&] { return testsupport::Has(testsupport::ReadFile(record), "listening\n"); }));
  ::setenv("OLMAR_MACHINE_INI", ini.c_str(), 1);
  Json::Value value(Json::objectValue);
  value["exposure"] = 1;
  PairPrompt::SendUsageEvent("W688|10055", value);
  SystemTool::DatagramSender().SendToLoopback(static_cast<std::uint16_t>(port), "{\"eventID\":\"W688|10149\"}");
  ::unsetenv("OLMAR_MACHINE_INI");
  // 10149 belongs to the datagram sent last, so once it is recorded the indented one before it
  // should be in the file too.
  ASSERT_TRUE(apptest::WaitUntil([&] { return testsupport::Has(testsupport::ReadFile(record), "10149"); }));
  child.Signal(SIGTERM);
  ASSERT_TRUE(child.WaitExit());
  const std::string text = testsupport::ReadFile(record);
  // In the pattern \\n is a backslash and an n as they stand in the record file, while \n is a
  // real line end. The leading one pins the match to the start of a line.
  EXPECT_TRUE(testsupport::Has(text, "\ndatagram {\\n    \"createTime\": ")) << text;
  EXPECT_TRUE(testsupport::Has(text, "    \"value\": {\\n        \"exposure\": 1\\n    }\\n}\\n\n")) << text;
  EXPECT_TRUE(testsupport::Has(text, "\ndatagram {\"eventID\":\"W688|10149\"}\n")) << text;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
