// The plug-in module as a host drives it: libUsageTally.dylib loaded from the build folder, the
// recording controller, a user data folder of its own; rows read back with sqlite3.
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/Plugins/UsageTally/support/TallyHost.h"

// Drives the plug-in through its host interface and checks what a host can rely on: the answers to
// calls in and out of order, the order and completeness of the stored rows, and the state of the
// database file after a stop or a kill. Most tests begin a TallyHost, pass Event texts to Log and
// call End, which stops and unloads the module before the rows are read. Log answering true means
// only that the text was accepted, so storage is judged from the database itself.
extern char** environ;

namespace {
namespace OLMAR_UNITY_ID {

using usagetest::TallyHost;

std::string Event(const std::string& id, int seq = 0) {
  // The id goes in unescaped, so it must hold no quote or backslash. All events share one
  // createTime, so the tests order rows by _id and tell events apart by seq.
  return R"({"eventID":")" + id + R"(","value":{"seq":)" + std::to_string(seq) + R"(},"createTime":1797561953000})";
}

class ReportModule : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_PROGRAM("sqlite3"); }
};

// Each case gets a new host, and so a fresh database. A case may leave the module running, stopped
// or already destroyed, as the common end below copes with all three.
TEST_F(ReportModule, HostCallsInTheirOrderAndOutOfIt) {
  struct Case {
    const char* name;
    std::function<void(TallyHost&)> run;
    std::string stored;  // eventIDs of the OperLog rows, in order
    // A piece of text the plug-in's log must hold; null where the case checks no log.
    const char* logged = nullptr;
  };
  const std::vector<Case> cases = {
      {"empty text", [](TallyHost& h) {
         ASSERT_TRUE(h.Begin());
         EXPECT_FALSE(h.Module()->Log(""));
       }, "", "[E]"},
      {"empty object", [](TallyHost& h) {
         ASSERT_TRUE(h.Begin());
         // An object without members is still a record: one row with an empty eventID, which
         // sqlite3 prints as a blank line.
         EXPECT_TRUE(h.Module()->Log("{}"));
       }, "\n"},
      {"two in order", [](TallyHost& h) {
         ASSERT_TRUE(h.Begin());
         EXPECT_TRUE(h.Module()->Log(Event("W1|1")));
         EXPECT_TRUE(h.Module()->Log(Event("W1|2")));
       }, "W1|1\nW1|2\n"},
      {"logged before Start", [](TallyHost& h) {
         // Here neither Config nor Start has been called yet; the module keeps the record and
         // stores it once started.
         EXPECT_TRUE(h.Module()->Log(Event("W1|early")));
         ASSERT_TRUE(h.Begin());
       }, "W1|early\n"},
      {"logged after Stop", [](TallyHost& h) {
         ASSERT_TRUE(h.Begin());
         EXPECT_TRUE(h.Module()->Stop());
         // Accepted but not stored, even though End calls Stop a second time.
         EXPECT_TRUE(h.Module()->Log(Event("W1|late")));
       }, ""},
      {"receive", [](TallyHost& h) {
         ASSERT_TRUE(h.Begin());
         std::string empty, text = R"({"cmd":"ANYTHING"})";
         EXPECT_FALSE(h.Module()->Receive(empty));
         EXPECT_TRUE(h.Module()->Receive(text));
         EXPECT_EQ(text, R"({"cmd":"ANYTHING"})");
       }, ""},
      {"paused", [](TallyHost& h) {
         ASSERT_TRUE(h.Begin());
         EXPECT_TRUE(h.Module()->Pause());
         // Pausing does not turn records away. The row is looked for only after Resume and the
         // stop, so the case does not show when it was written.
         EXPECT_TRUE(h.Module()->Log(Event("W1|paused")));
         EXPECT_TRUE(h.Module()->Resume());
       }, "W1|paused\n"},
      {"database that cannot be opened", [](TallyHost& h) {
         // A folder in the place of the database file keeps SQLite from opening it. Start and Log
         // still answer true, and the loss shows only in the log.
         std::filesystem::create_directories(h.Db());
         ASSERT_TRUE(h.Begin());
         EXPECT_TRUE(h.Module()->Log(Event("W1|1")));
       }, "", "can not find bury point policy :0"},
      {"stop without start", [](TallyHost& h) { EXPECT_TRUE(h.Module()->Stop()); }, "", "ReportThread stop"},
      {"second start", [](TallyHost& h) {
         ASSERT_TRUE(h.Begin());
         // The refused call must leave the first start working, as the record after it shows.
         EXPECT_FALSE(h.Module()->Start());
         EXPECT_TRUE(h.Module()->Log(Event("W1|1")));
       }, "W1|1\n", "start refused"},
      {"destroyed without stop", [](TallyHost& h) {
         ASSERT_TRUE(h.Begin());
         EXPECT_TRUE(h.Module()->Log(Event("W1|1")));
         // Destroys the module while it runs. Module() is null afterwards, so End skips its Stop,
         // and the record must have been stored by the destruction alone.
         h.loader.reset();
       }, "W1|1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TallyHost host;
    ASSERT_NE(host.Module(), nullptr) << host.loader->m_errorText;
    // A failed ASSERT inside a case leaves only its lambda; the checks below and the remaining
    // cases still run.
    c.run(host);
    host.End();
    // With no database file, or a folder in its place, there is nothing to query, and the case
    // must have expected no rows.
    if (std::filesystem::is_regular_file(host.Db()))
      EXPECT_EQ(host.Query("select eventID from OperLog order by _id;"), c.stored);
    else
      EXPECT_EQ(c.stored, "");
    // Without a logger there is no log to check. With one, the lines are written on another
    // thread, hence the wait.
    if (c.logged && pSysLog) {
      EXPECT_TRUE(WaitUntil([&] { return testsupport::Has(host.Log(), c.logged); })) << host.Log();
    }
  }
}

TEST_F(ReportModule, DestroyingNothingDoesNothing) {
  void* handle = ::dlopen((testsupport::BinDir() + usagetest::kReportModule).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  // The function is found by its exported name, so the spelling must match the module's exactly.
  // The cast is unchecked and must agree with the real signature.
  auto destroy = reinterpret_cast<void (*)(IReport*)>(::dlsym(handle, "DestoryModule"));
  ASSERT_NE(destroy, nullptr);
  destroy(nullptr);
  ::dlclose(handle);
}

// Records of the two threads may mix in any way in the table, so each thread's rows are selected
// by its own id and must count up from 0 to 299.
TEST_F(ReportModule, OrderIsKeptPerHostThread) {
  constexpr int kPerThread = 300;
  TallyHost host;
  ASSERT_TRUE(host.Begin());
  auto produce = [&host](const std::string& id) {
    for (int i = 0; i < kPerThread; ++i) EXPECT_TRUE(host.Module()->Log(Event(id, i)));
  };
  std::thread first(produce, "T1|x"), second(produce, "T2|x");
  first.join();
  second.join();
  host.End();
  for (const char* id : {"T1|x", "T2|x"}) {
    SCOPED_TRACE(id);
    const auto rows = usagetest::Lines(
        host.Query(std::string("select json_extract(value, '$.seq') from OperLog where eventID = '") + id +
                   "' order by _id;"));
    // An ASSERT, because the loop below indexes rows up to kPerThread.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(rows[i], std::to_string(i));
  }
}

TEST_F(ReportModule, RecordsQueuedAtStopAreStored) {
  constexpr int kQueued = 1000;
  TallyHost host;
  ASSERT_TRUE(host.Begin());
  for (int i = 0; i < kQueued; ++i) ASSERT_TRUE(host.Module()->Log(Event("W1|queued", i)));
  host.End();
  // Counts distinct values, so that a record stored twice cannot hide a lost one.
  const int stored = std::atoi(host.Query("select count(distinct value) from OperLog;").c_str());
  // What the bound leaves is told by count, never dropped unseen.
  int left = 0;
  const std::string log = host.Log();
  const std::string mark = "ReportThread stopped with ";
  // Reads the number that follows the mark, and stays 0 when the line is absent. If 990 records
  // were stored, the log must name the other 10.
  if (const auto at = log.find(mark); at != std::string::npos) left = std::atoi(log.c_str() + at + mark.size());
  if (pSysLog) {
    EXPECT_EQ(stored + left, kQueued) << log;
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The plain build stores a thousand rows well within the bound.
  EXPECT_EQ(stored, kQueued);
#endif
}

TEST_F(ReportModule, AWriteLockedFileDelaysButLosesNothing) {
  REQUIRE_PROGRAM("python3");
  constexpr int kRecords = 20;
  TallyHost host;
  ASSERT_TRUE(host.Begin());
  const std::string marker = host.dataDir + "/locked";
  // Another process holds the write lock for 2 s.
  std::thread locker([&] {
    // The marker file is created only after BEGIN EXCLUSIVE has succeeded, so once it exists the
    // lock is surely held. With isolation_level=None Python opens no transactions of its own.
    testsupport::RunProgram({"python3", "-c",
                             "import sqlite3, sys, time\n"
                             "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                             "c.execute('BEGIN EXCLUSIVE')\n"
                             "open(sys.argv[2], 'w').close()\n"
                             "time.sleep(2)\n"
                             "c.execute('COMMIT')\n",
                             host.Db(), marker});
  });
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(marker); }, 10000));
  for (int i = 0; i < kRecords; ++i) EXPECT_TRUE(host.Module()->Log(Event("W1|locked", i)));
  // The lock is gone before End, so the stop does not have to wait it out as well.
  locker.join();
  host.End();
  EXPECT_EQ(host.Query("select count(distinct value) from OperLog where eventID = 'W1|locked';"),
            std::to_string(kRecords) + "\n");
}

// While started the file commits into the write-ahead log; stopped, it is one file with its
// rollback journal again. A reader holding the file at the stop leaves it in the log, whole, and
// the next run returns it to rest.
TEST_F(ReportModule, TheFileCommitsInTheLogWhileStartedAndRestsAsOneFile) {
  REQUIRE_PROGRAM("python3");
  namespace fs = std::filesystem;
  constexpr int kRecords = 10;
  // Made here rather than by TallyHost, so that three hosts in turn work on the same database.
  const std::string dataDir = testsupport::MakeTempDir("journal");
  const std::string db = usagetest::ReportDbPath(dataDir);
  auto stored = [&] { return usagetest::Sql(db, "select count(*) from OperLog;"); };
  auto journal = [&] { return usagetest::Sql(db, "PRAGMA journal_mode;"); };
  {
    TallyHost host(dataDir);
    ASSERT_TRUE(host.Begin());
    for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(host.Module()->Log(Event("W1|journal", i)));
    // Waits for the rows so that the mode is read after commits have really been made.
    ASSERT_TRUE(WaitUntil([&] { return stored() == std::to_string(kRecords) + "\n"; }));
    EXPECT_EQ(journal(), "wal\n");
    host.End();
  }
  EXPECT_EQ(journal(), "delete\n");
  EXPECT_FALSE(fs::exists(db + "-wal"));
  EXPECT_FALSE(fs::exists(db + "-shm"));
  EXPECT_EQ(stored(), std::to_string(kRecords) + "\n");

  const std::string marker = dataDir + "/reading";
  const std::string release = dataDir + "/release";
  {
    TallyHost host(dataDir);
    ASSERT_TRUE(host.Begin());
    ASSERT_TRUE(host.Module()->Log(Event("W1|journal", kRecords)));
    ASSERT_TRUE(WaitUntil([&] { return stored() == std::to_string(kRecords + 1) + "\n"; }));
    // A reader keeps a read transaction open until it is released.
    std::thread reader([&] {
      // BEGIN alone takes no lock in SQLite; the select starts the read transaction, so the marker
      // is written after it. The 30 s limit lets the thread be joined even if the release file
      // never appears.
      testsupport::RunProgram({"python3", "-c",
                               "import os, sqlite3, sys, time\n"
                               "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                               "c.execute('BEGIN')\n"
                               "c.execute('select count(*) from OperLog').fetchall()\n"
                               "open(sys.argv[2], 'w').close()\n"
                               "end = time.time() + 30\n"
                               "while not os.path.exists(sys.argv[3]) and time.time() < end: time.sleep(0.05)\n"
                               "c.execute('COMMIT')\n",
                               db, marker, release});
    });
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(marker); }));
    // Leaving WAL mode needs the file to itself, which the open reader prevents. The stop must
    // therefore leave the mode as it is, with all 11 rows readable.
    host.End();
    testsupport::WriteFile(release, "");
    reader.join();
  }
  EXPECT_EQ(journal(), "wal\n");
  EXPECT_EQ(stored(), std::to_string(kRecords + 1) + "\n");
  {
    // This run logs nothing: a start and a stop are enough to bring the file back to one piece.
    TallyHost host(dataDir);
    ASSERT_TRUE(host.Begin());
    host.End();
  }
  EXPECT_EQ(journal(), "delete\n");
  EXPECT_FALSE(fs::exists(db + "-wal"));
  EXPECT_EQ(stored(), std::to_string(kRecords + 1) + "\n");
  fs::remove_all(dataDir);
}

// The host's usage-report operation hands each text to Log, as weavehost wires it.
TEST_F(ReportModule, UsageTextsOfTheHostsControllerAreStored) {
  TallyHost host;
  ASSERT_TRUE(host.Begin());
  IReport* report = host.Module();
  // The sink holds a plain pointer into the module, so it is cleared below before End unloads the
  // module.
  host.controller.SetReportSink([report](const std::string& text) { return report->Log(text); });
  host.controller.Report(Event("W688|10030") + "\n");
  host.controller.Report("not JSON");
  host.controller.SetReportSink(nullptr);
  host.End();
  EXPECT_EQ(host.Query("select eventID, value from OperLog;"), "W688|10030|{\"seq\":0}\n");
  // The controller records both texts, although only the valid one became a row; the line break
  // after it did no harm.
  EXPECT_EQ(host.controller.Reports().size(), 2u);
}

// The stand-in host program drives the module through its own interface.
TEST_F(ReportModule, WeavehostRunsTheModule) {
  const std::string dataDir = testsupport::MakeTempDir("weavehost");
  const usagetest::MachineIni machine({{"AppData", dataDir}});
  const std::string script = dataDir + "/demo.script";
  testsupport::WriteFile(script, "{\"cmd\":\"USER_LOG_IN\",\"exdata\":\"{}\"}\npause\nresume\n");
  std::string out;
  // The module runs in another process, so the settings file with the data folder is passed
  // through env.
  EXPECT_EQ(testsupport::RunProgram({"env", machine.Entry(), testsupport::BinDir() + "weavehost", "--script", script,
                                     usagetest::kReportModule},
                                    &out),
            0)
      << out;
  // Each line is looked for on its own; their order is not checked.
  for (const char* line : {"libUsageTally.dylib: configured", "libUsageTally.dylib: started -> true",
                           "< libUsageTally.dylib Receive -> true", "libUsageTally.dylib pause -> true",
                           "libUsageTally.dylib resume -> true", "libUsageTally.dylib: stopped -> true",
                           "libUsageTally.dylib: destroyed"})
    EXPECT_TRUE(testsupport::Has(out, line)) << line << "\n" << out;
  // The row shows that the module made its database under the folder named in the settings file.
  EXPECT_EQ(usagetest::Sql(usagetest::ReportDbPath(dataDir), "select SyncInfoVer from Config;"), "2\n");
}

// When this variable is set, the test below plays the child's part, in the folder the variable
// names.
const char* const kBurstChild = "USAGETALLY_BURST_DIR";
// Large enough that the kill, which may come after as few as 20 rows, lands while records are
// still waiting.
constexpr int kBurst = 100000;
constexpr int kSomeRows = 20;

// The host killed while a burst is being stored: the stored rows are a prefix of the burst, in
// order, none twice.
TEST_F(ReportModule, HostKilledMidBurstLeavesAPrefix) {
  if (const char* dir = std::getenv(kBurstChild)) {
    TallyHost host(dir);
    ASSERT_TRUE(host.Begin());
    for (int i = 0; i < kBurst; ++i) host.Module()->Log(Event("W1|burst", i));
    // Waits to be killed; the parent ends it long before this.
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return;
  }
  const std::string dataDir = testsupport::MakeTempDir("burst");
  const usagetest::MachineIni machine({{"AppData", dataDir}});
  const std::string entry = std::string(kBurstChild) + "=" + dataDir;
  const std::string self = testsupport::BinDir() + testsupport::SelfName();
  // Must follow the test's name: after a rename the child would run no test and the parent would
  // find no rows.
  const std::string filter = "--gtest_filter=ReportModule.HostKilledMidBurstLeavesAPrefix";
  // env replaces itself with the test program and keeps its process id, so the SIGKILL below hits
  // the host itself and not a wrapper.
  std::vector<std::string> args = {"env", entry, machine.Entry(), self, filter};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change until the spawn is done;
  // posix_spawnp also needs the closing null.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawnp(&child, "env", nullptr, nullptr, argv.data(), environ), 0);
  const std::string db = usagetest::ReportDbPath(dataDir);
  // A look that meets the child's commits gives up after a second and looks again.
  auto stored = [&] {
    // Until the child has made the file there is nothing to count, and sqlite3 could create an
    // empty one in its place.
    if (!std::filesystem::exists(db)) return 0;
    std::string out;
    testsupport::RunProgram({"sqlite3", "-batch", "-cmd", ".timeout 1000", db, "select count(*) from OperLog;"}, &out);
    // Output that is empty, as after a timeout, reads as 0 and only leads to another look.
    return std::atoi(out.c_str());
  };
  // Each look runs sqlite3: a few looks a second are enough.
  bool some = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !(some = stored() >= kSomeRows) && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked after the kill and waitpid, so that a failure here leaves no child behind.
  ASSERT_TRUE(some) << "the child stored nothing";
  const auto rows = usagetest::Lines(usagetest::Sql(db, "select json_extract(value, '$.seq') from OperLog order by _id;"));
  ASSERT_GE(rows.size(), static_cast<std::size_t>(kSomeRows));
  // If all 100,000 rows were there, the kill came too late and the test would show nothing about a
  // burst cut short.
  ASSERT_LT(rows.size(), static_cast<std::size_t>(kBurst));
  // Row i must hold seq i, which rules out gaps, repeats and swaps at once: 0, 1, 3 fails at i =
  // 2.
  for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], std::to_string(i));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
