// The install-package checks over a user data folder and an application bundle of their own:
// the installer's files placed as the installer leaves them, the events read off the plug-in's
// queue, digests made with md5sum.
#include <gtest/gtest.h>

#include <Poco/Format.h>
#include <Poco/LocalDateTime.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/UsageTally/InstallPkg/InstallPkg.h"
#include "Plugins/UsageTally/Module/ReportTimerTask.h"
#include "base/PocoCommon.h"
#include "tests/Plugins/UsageTally/support/ReportFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
using SyncServiceReport::Config;
using SyncServiceReport::InstallPkg;
using SyncServiceReport::ST_OptLog;

// Places installer files in a temporary data folder, calls the package checks directly and
// compares the queued events, the rewritten files and the log. The fixture's plug-in is never
// started, so events wait in its queue until a test takes them out. The last test instead starts a
// plug-in, drives the timer task by hand and reads the stored rows from the database. The
// application bundle is found through an environment variable, which has to be set before the
// checks run.
const char* const kWeaveHost = "/Contents/Resources/SyncService/WeaveHost";
const char* const kLinkHost = "/Contents/Resources/OlmaresService/LinkHost/LinkHost";
const char* const kControlFolder = "/Contents/Resources/RemoteDeck/RemoteDeck.app/Contents/MacOS";
const char* const kOtherDigest = "0123456789abcdef0123456789abcdef";

// md5sum prints the digest, a blank and the file name, so the text is cut at the first blank. The
// cast to unsigned char is needed because toupper is undefined for negative values.
std::string Md5Upper(const std::string& path) {
  std::string out;
  testsupport::RunProgram({"md5sum", path}, &out);
  std::string digest = out.substr(0, out.find(' '));
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return digest;
}

// One line per event: eventID, value, createTime, pType, isDayReport.
std::string Line(const ST_OptLog& r) {
  // pType appears as its number, so a page event ends in " 0 -", or in " 0 day" when it is a day
  // report.
  return r.eventID + " " + r.value + " " + r.createTime + " " + std::to_string(static_cast<int>(r.pType)) + " " +
         (r.isDayReport ? "day" : "-");
}

// A user data folder and a bundle of the test's own; events stay on the (unstarted) plug-in's queue.
class InstallChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    usagetest::OpenReportLog();
    userDataDir = testsupport::MakeTempDir("installer");
    recordFolder = userDataDir + "/tessary/database/";
    fs::create_directories(recordFolder);
    // Only the parent folder exists at this point; the bundle itself is missing until a test puts
    // something into it.
    bundle = testsupport::MakeTempDir("bundle") + "/tessary.app";
    ::setenv(InstallPkg::kAppBundleEnv, bundle.c_str(), 1);
    Config::instance().Init(userDataDir);
    Config::instance().clientVersion.clear();
    pkg.Init(&plugin);
  }
  // The environment belongs to the whole process, and a later test would otherwise look into this
  // test's bundle.
  void TearDown() override { ::unsetenv(InstallPkg::kAppBundleEnv); }

  void Place(const std::string& name, const std::string& text) { testsupport::WriteFile(recordFolder + name, text); }
  bool Present(const std::string& name) const { return fs::exists(recordFolder + name); }
  std::string Program(const char* relative, const std::string& bytes) {
    fs::create_directories(fs::path(bundle + relative).parent_path());
    testsupport::WriteFile(bundle + relative, bytes);
    return bundle + relative;
  }
  // Takes without waiting until the queue is empty. Reading consumes the events, so each table row
  // sees only its own.
  std::vector<std::string> Queued() {
    std::vector<std::string> lines;
    while (auto record = plugin.queue().TakeFor(std::chrono::milliseconds(0))) lines.push_back(Line(*record));
    return lines;
  }

  std::string userDataDir, recordFolder, bundle;
  // Declared before pkg, which is given its address: members are destroyed in reverse order, so
  // the plug-in outlives its user.
  SyncServiceReport::Report plugin;
  InstallPkg pkg;
};

TEST_F(InstallChecks, InstallRecordLines) {
  // Converted from local time, so the expected milliseconds fit whatever time zone the test runs
  // in.
  const std::string ten = usagetest::LocalMs("2024-07-15 10:00:00");
  const std::string tenFive = usagetest::LocalMs("2024-07-15 10:05:00");
  struct Case {
    const char* name;
    std::string installPath;
    std::string text;
    std::vector<std::string> events;
    const char* logged = nullptr;
  };
  // The number before the comma picks the event: 2 gives W688|10012 and 31 gives W688|10014. For
  // 11, is_def_path is 1 when the install path is empty or matches the default folder in any case,
  // but a trailing slash makes it 0. In "lines skipped" the line "3" has no comma, "1,2,3" has one
  // too many, one line is empty and 7 is unknown.
  const std::vector<Case> cases = {
      {"two pages in order", "", "2,2024-07-15 10:00:00\n31,2024-07-15 10:05:00",
       {"W688|10012 {\"exposure\": 1} " + ten + " 0 -", "W688|10014 {\"click\": 1} " + tenFive + " 0 -"}},
      {"default folder in capitals", "/APPLICATIONS", "11,2024-07-15 10:00:00\n",
       {"W688|10011 { \"click\": 1 ,\"is_def_path\" : 1 } " + ten + " 0 -"}},
      {"no folder set", "", "11,2024-07-15 10:00:00\n", {"W688|10011 { \"click\": 1 ,\"is_def_path\" : 1 } " + ten + " 0 -"}},
      {"default folder with a slash", "/Applications/", "11,2024-07-15 10:00:00\n",
       {"W688|10011 { \"click\": 1 ,\"is_def_path\" : 0 } " + ten + " 0 -"}},
      {"alive keeps the line's time", "", "4,2024-07-15 10:00:00\n",
       {"W688|10030 {\"vsnumber\": \"1.0.0.0\"} " + ten + " 0 day"}},
      {"blanks around the fields", "", "  3 ,  2024-07-15 10:00:00 \r\n",
       {"W688|10013 {\"exposure\": 1} " + ten + " 0 -"}},
      {"lines skipped", "", "3\n1,2,3\n\n7,2024-07-15 10:00:00\n", {}, "can not find index : 7"},
      {"a letter reads as 0", "", "x,2024-07-15 10:00:00", {"W702|10002 { \"click\": 2 ,\"type\" : 1 } " + ten + " 0 -"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config::instance().installPath = c.installPath;
    Place("Report.txt", c.text);
    const usagetest::LogSince log;
    pkg.InstallFlowReport();
    EXPECT_EQ(Queued(), c.events);
    // Holds for "lines skipped" too: a record that yields no event is removed as well, so it is
    // not read again at the next run.
    EXPECT_FALSE(Present("Report.txt"));
    if (c.logged) { EXPECT_TRUE(log.Has(c.logged)) << log.Text(); }
  }
}

TEST_F(InstallChecks, ATimeThatIsNoTimeIsNow) {
  Place("Report.txt", "3,yesterday");
  // The time of the event cannot be known exactly, so it is bracketed by one reading before the
  // call and one after it.
  const long long before = std::stoll(PocoCommon::GetTimestampStr());
  pkg.InstallFlowReport();
  const long long after = std::stoll(PocoCommon::GetTimestampStr());
  auto queued = plugin.queue().TakeFor(std::chrono::milliseconds(0));
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->eventID, "W688|10013");
  EXPECT_GE(std::stoll(queued->createTime), before);
  EXPECT_LE(std::stoll(queued->createTime), after);
}

TEST_F(InstallChecks, UpgradeRecordRewrites) {
  REQUIRE_PROGRAM("md5sum");
  // Only the programs of types 1 and 2 are placed; types 3 and 4 stand for programs that are not
  // there.
  const std::string weaveHost = Md5Upper(Program(kWeaveHost, "weavehost bytes"));
  const std::string linkHost = Md5Upper(Program(kLinkHost, "linkhost bytes"));
  struct Case {
    const char* name;
    std::string text;
    std::string rewritten;  // "<type>,<result>" per line, in the order written
    const char* logged = nullptr;
  };
  // Result 0 means that the recorded digest equals the file's, 1 that it differs. A missing
  // program counts as an empty digest, so "4," gives 0 while type 3 with a real digest gives 1.
  // For a repeated type the last line counts: type 2 first matches, then differs, and gives 1.
  // Types are sorted as text, which puts 10 between 1 and 2.
  const std::vector<Case> cases = {
      {"digests in capitals", "2," + std::string(kOtherDigest) + "\n1," + weaveHost + "\n", "1,0\n2,1\n"},
      {"a type twice: the later one", "2," + linkHost + "\n2," + kOtherDigest + "\n1,x\n1," + weaveHost, "1,0\n2,1\n"},
      {"no comma", "1" + weaveHost + "\n2," + linkHost + "\n", "2,0\n"},
      {"missing programs", "4,\n3," + std::string(kOtherDigest) + "\n", "3,1\n4,0\n"},
      {"unknown type in text order", "2," + linkHost + "\n10,abc\n1," + weaveHost + "\n", "1,0\n10,1\n2,0\n",
       "unknown type :10"},
  };
  // Each line ends in the time of the check, which changes from run to run. It is tested for its
  // form and then cut off: "1,0,2024-07-15 10:00:00" becomes "1,0".
  const std::regex checkedAt(",\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Place("Upgrade.txt", c.text);
    const usagetest::LogSince log;
    EXPECT_TRUE(pkg.CreateMacUpgradeIni());
    std::string rewritten;
    for (const std::string& line : usagetest::Lines(testsupport::ReadFile(recordFolder + "Upgrade.txt"))) {
      EXPECT_TRUE(std::regex_search(line, checkedAt)) << line;
      rewritten += std::regex_replace(line, checkedAt, "") + "\n";
    }
    EXPECT_EQ(rewritten, c.rewritten);
    if (c.logged) { EXPECT_TRUE(log.Has(c.logged)) << log.Text(); }
  }
}

TEST_F(InstallChecks, UpgradeEventsInTypeOrder) {
  REQUIRE_PROGRAM("md5sum");
  const std::string weaveHost = Md5Upper(Program(kWeaveHost, "weavehost bytes"));
  // Type 2 comes first in the file, so the expected order of 1 before 2 must come from the
  // sorting.
  Place("Upgrade.txt", "2," + std::string(kOtherDigest) + "\n1," + weaveHost + "\n");
  pkg.InstallUpgradeReport();
  std::vector<std::string> values;
  while (auto record = plugin.queue().TakeFor(std::chrono::milliseconds(0))) {
    EXPECT_EQ(record->eventID, "W688|10315");
    EXPECT_EQ(record->pType, SyncServiceReport::BURY_POINT_PAGE_EVENT);
    EXPECT_FALSE(record->isDayReport);
    values.push_back(record->value);
  }
  // Compared as raw text, so the order of the keys and the missing blanks are part of what is
  // expected.
  EXPECT_EQ(values, (std::vector<std::string>{R"({"result":0,"type":1})", R"({"result":1,"type":2})"}));
  EXPECT_FALSE(Present("Upgrade.txt"));
}

TEST_F(InstallChecks, AnUpgradeRecordNotRewrittenStaysWhole) {
  struct Case {
    const char* name;
    std::string text;
    // Called after the new file is written and before it takes the old one's place; a null
    // function leaves that step undisturbed.
    std::function<void()> beforeRename;
  };
  const std::vector<Case> cases = {
      {"the read gives nothing", "", nullptr},
      {"a failure between write and rename", "1,abc\n2,def\n", [] { throw std::runtime_error("disk full"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Place("Upgrade.txt", c.text);
    pkg.beforeUpgradeRename = c.beforeRename;
    const usagetest::LogSince log;
    pkg.InstallUpgradeReport();
    EXPECT_TRUE(log.Has("[W]")) << log.Text();
    EXPECT_TRUE(Queued().empty());
    ASSERT_TRUE(Present("Upgrade.txt"));
    // The original text must survive a failure, so that the next run can still use the record.
    EXPECT_EQ(testsupport::ReadFile(recordFolder + "Upgrade.txt"), c.text);
    // The half-finished work file must be gone too, even when the exception came after it was
    // written.
    EXPECT_FALSE(Present("Upgrade.txt.new"));
  }
  pkg.beforeUpgradeRename = nullptr;
}

TEST_F(InstallChecks, ARunWithoutFilesQueuesOnlyTheAliveEvent) {
  const long long before = std::stoll(PocoCommon::GetTimestampStr());
  pkg.ReportMsg();
  auto alive = plugin.queue().TakeFor(std::chrono::milliseconds(0));
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->eventID, "W688|10030");
  EXPECT_EQ(alive->value, R"({"vsnumber": "1.0.0.0"})");
  EXPECT_EQ(alive->pType, SyncServiceReport::BURY_POINT_PAGE_EVENT);
  EXPECT_TRUE(alive->isDayReport);
  EXPECT_GE(std::stoll(alive->createTime), before);
  // With no installer files the alive event taken above is the only one, and missing files queue
  // nothing.
  EXPECT_TRUE(Queued().empty());
}

TEST_F(InstallChecks, ControlFileMovesIntoTheBundle) {
  struct Case {
    const char* name;
    bool bundleThere;
    bool moved;
  };
  for (const Case c : {Case{"bundle present", true, true}, Case{"bundle missing", false, false}}) {
    SCOPED_TRACE(c.name);
    if (c.bundleThere) {
      fs::create_directories(bundle + kControlFolder);
      // An older file already lies at the target, so the move has to replace it.
      testsupport::WriteFile(bundle + kControlFolder + "/init.json", "old");
    } else {
      // The first case created the bundle, so it has to be removed for this one.
      fs::remove_all(bundle);
    }
    Place("init.json", R"({"phone":"control"})");
    const usagetest::LogSince log;
    EXPECT_EQ(pkg.CopyControlJson(), c.moved);
    // After a failed move the file must still be in the installer's folder, where a later try can
    // find it.
    EXPECT_EQ(Present("init.json"), !c.moved);
    if (c.moved) {
      EXPECT_EQ(testsupport::ReadFile(bundle + kControlFolder + "/init.json"), R"({"phone":"control"})");
    } else {
      EXPECT_TRUE(log.Has("[W]", 2)) << log.Text();
    }
  }
  // The failed move left the source behind; it is removed so that the last call meets no file at
  // all.
  fs::remove(recordFolder + "init.json");
  EXPECT_FALSE(pkg.CopyControlJson());
}

// The installer's files through the plug-in's queue and policies into "Report.db": one hourly run,
// then a second, which stores no second alive event that day.
TEST(InstallThroughThePlugin, EventsStoredByTheirPolicies) {
  REQUIRE_PROGRAM("sqlite3");
  usagetest::OpenReportLog();
  const usagetest::MachineIni machine({{"AppData", testsupport::MakeTempDir("appdata")}});
  // Asked for only after the machine settings are in place, because their AppData entry is meant
  // to decide this folder.
  const std::string userDataDir = SystemTool::CommonTool::GetUserDataDir();
  const std::string folder = userDataDir + "/tessary/database/";
  fs::create_directories(folder);
  ::setenv(InstallPkg::kAppBundleEnv, (testsupport::MakeTempDir("bundle") + "/tessary.app").c_str(), 1);
  testsupport::WriteFile(folder + "Report.txt", "1,2024-07-15 10:00:00\n3,2024-07-15 10:05:00\n");
  testsupport::WriteFile(folder + "Upgrade.txt", "1,abc\n");
  {
    SyncServiceReport::Report plugin;
    ASSERT_TRUE(plugin.Start());
    SyncServiceReport::ReportTimerTask task;
    task.Init(&plugin);
    // The timer method wants a task reference, so it gets one that does nothing.
    struct NoTask : Poco::Util::TimerTask {
      void run() override {}
    };
    Poco::Util::TimerTask::Ptr unused(new NoTask);
    // Two direct calls stand in for two hourly runs. The first uses up both files; the second
    // finds none and has only the alive event left to report.
    task.onTimerCommon(*unused);
    task.onTimerCommon(*unused);
    // The task holds a pointer to the plug-in, so it is stopped first. The database is read after
    // both have stopped, since the events reach it through the queue.
    task.Stop();
    plugin.Stop();
  }
  ::unsetenv(InstallPkg::kAppBundleEnv);
  const std::string db = usagetest::ReportDbPath(userDataDir);
  // Two runs leave four rows: two from Report.txt, one from Upgrade.txt and a single alive event.
  // The upgrade result is 1 because "abc" does not match the missing program's empty digest.
  EXPECT_EQ(usagetest::Sql(db, "select eventID, value, pType from OperLog order by _id;"),
            "W688|10010|{\"exposure\": 1}|0\n"
            "W688|10013|{\"exposure\": 1}|0\n"
            "W688|10315|{\"result\":1,\"type\":1}|0\n"
            "W688|10030|{\"vsnumber\": \"1.0.0.0\"}|0\n");
  EXPECT_EQ(usagetest::Sql(db, "select createTime from OperLog where eventID in ('W688|10010', 'W688|10013') order by _id;"),
            usagetest::LocalMs("2024-07-15 10:00:00") + "\n" + usagetest::LocalMs("2024-07-15 10:05:00") + "\n");
  const Poco::LocalDateTime today;
  // One row for today and the alive event: the mark that keeps the second run from storing it
  // again.
  EXPECT_EQ(usagetest::Sql(db, "select reportDate, eventID from DayReport;"),
            Poco::format("%04d-%02d-%02d|W688|10030\n", today.year(), today.month(), today.day()));
  EXPECT_FALSE(fs::exists(folder + "Report.txt"));
  EXPECT_FALSE(fs::exists(folder + "Upgrade.txt"));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
