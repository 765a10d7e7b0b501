// A pass cut short from outside: a server slower than the transfer time-out, and the process
// killed while its batch is being written. The store holds the old or the whole new state, and
// the next pass equals the server.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "Plugins/AgendaWeave/Caldav/CaldavClient.h"
#include "base/IO/Directory.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/MirrorFixture.h"
#include "tests/support/ShortTimeoutCopy.h"

namespace {
namespace OLMAR_UNITY_ID {

const char* const kChildMode = "CALDAV_CHILD_MODE";
const char* const kChildUrl = "CALDAV_CHILD_URL";
const char* const kChildFolder = "CALDAV_CHILD_FOLDER";
const char* const kChildAuth = "CALDAV_CHILD_AUTH";
constexpr int kManyEvents = 800;

// In the child: passes of account 1 on the parent's store. "once" prints the result of one pass;
// "loop" mirrors, empties the tables in one transaction, and again, until killed.
void RunChild(const std::string& mode) {
  Calendar::CalendarDb db(SystemTool::IO::Directory::GetExcutableDirectory() + Calendar::CalendarDb::kModuleFileName);
  db.Config(std::getenv(kChildFolder));
  Caldav::CaldavAccount account;
  account._id = "1";
  account.source = "caldav";
  account.account = "alice";
  account.authorization = std::getenv(kChildAuth);
  account.syncURL = std::getenv(kChildUrl);
  account.frequency = "0";
  Caldav::CaldavClient client(account, db);
  client.SetFrequency(0);
  if (mode == "once") {
    const bool ok = client.Principal() && client.GetCalendars();
    std::cout << "result " << ok << std::endl;
    return;
  }
  if (!client.Principal()) return;
  for (;;) {
    client.GetCalendars();
    std::vector<std::string> empty{"DELETE FROM caldavEvent;", "DELETE FROM caldavCalendar;"};
    db.BatchExcute(empty);
  }
}

std::vector<std::string> ChildEnv(const std::string& mode, const std::string& url, const std::string& folder) {
  return {std::string(kChildMode) + "=" + mode, std::string(kChildUrl) + "=" + url,
          std::string(kChildFolder) + "=" + folder,
          std::string(kChildAuth) + "=" + caldavtest::BasicAuth("alice", caldavtest::kPassword)};
}

class CaldavInterrupts : public caldavtest::MirrorFixture {};

TEST_F(CaldavInterrupts, SlowQueryTimesOutAndTheCalendarIsTakenUpAgain) {
  if (const char* mode = std::getenv(kChildMode)) return RunChild(mode);
  radicale.SeedCalendar("alice", "office", "Office");
  radicale.SeedEvent("alice", "office", "1.ics", caldavtest::EventText("uid-1", "one"));
  StartServer();
  auto client = Client();
  ASSERT_EQ(Pass(*client), "1");
  const auto events = Query("SELECT eventURL, etag, content FROM caldavEvent;");
  ASSERT_LT(radicale.Put("alice", "/alice/office/1.ics", caldavtest::EventText("uid-1", "edited")), 300);
  ASSERT_LT(radicale.Put("alice", "/alice/office/2.ics", caldavtest::EventText("uid-2", "new")), 300);
  proxy->PickFaults([](const standin::Request& request) {
    standin::Faults faults;
    if (caldavtest::IsQuery(request)) faults.delayMs = shorttimeout::kSlowAnswerMs + 700;
    return faults;
  });
  const std::string copy = shorttimeout::CopyBeside(testsupport::SelfName());
  std::string out;
  shorttimeout::RunCopy(copy, testsupport::SelfName(), "CaldavInterrupts.SlowQueryTimesOutAndTheCalendarIsTakenUpAgain",
                        ChildEnv("once", proxy->Url(), folder), &out);
  EXPECT_EQ(shorttimeout::ResultLines(out), std::vector<std::string>{"1"}) << out;
  EXPECT_EQ(Query("SELECT eventURL, etag, content FROM caldavEvent;"), events);
  EXPECT_EQ(Value("SELECT ctag FROM caldavCalendar;"), "");

  proxy->PickFaults(nullptr);
  ASSERT_EQ(Pass(*client), "1");
  ExpectStoreEqualsServer({"/alice/office/1.ics", "/alice/office/2.ics"});
}

TEST_F(CaldavInterrupts, KilledInItsBatchLeavesTheOldOrTheWholeNewState) {
  if (const char* mode = std::getenv(kChildMode)) return RunChild(mode);
  radicale.SeedCalendar("alice", "office", "Office");
  std::set<std::string> hrefs;
  for (int i = 0; i < kManyEvents; ++i) {
    const std::string name = "e" + std::to_string(i) + ".ics";
    radicale.SeedEvent("alice", "office", name, caldavtest::EventText("uid-" + std::to_string(i), "n"));
    hrefs.insert("/alice/office/" + name);
  }
  StartServer();
  // The program itself, with the usual time-outs: a loaded machine's slow answers still mirror.
  std::vector<std::string> env = ChildEnv("loop", radicale.Url(), folder);
  for (char** e = environ; *e; ++e) env.push_back(*e);
  const std::vector<std::string> argv{testsupport::BinDir() + testsupport::SelfName(),
                                      shorttimeout::FilterArgument(
                                          "CaldavInterrupts.KilledInItsBatchLeavesTheOldOrTheWholeNewState")};
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()), 0);
  // Killed while a write transaction holds its journal once the events were mirrored (or, failing
  // that, at the time limit). The mirrored rows are visible only between a mirror's commit and the
  // emptying, so they are counted in this process, without waiting on the child's locks.
  const std::string journal = DbPath() + "-journal";
  sqlite3* peek = nullptr;
  bool mirrored = false;
  bool inBatch = WaitUntil(
      [&] {
        if (!mirrored) {
          if (peek == nullptr && sqlite3_open_v2(DbPath().c_str(), &peek, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(peek);
            peek = nullptr;
            return false;
          }
          sqlite3_stmt* count = nullptr;
          if (sqlite3_prepare_v2(peek, "SELECT count(*) FROM caldavEvent;", -1, &count, nullptr) == SQLITE_OK &&
              sqlite3_step(count) == SQLITE_ROW)
            mirrored = sqlite3_column_int(count, 0) == kManyEvents;
          sqlite3_finalize(count);
        }
        return mirrored && std::filesystem::exists(journal);
      },
      60000);
  sqlite3_close(peek);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(inBatch);
  const std::string state = Value("SELECT (SELECT count(*) FROM caldavCalendar) || '|' || count(*) FROM caldavEvent;");
  EXPECT_TRUE(state == "0|0" || state == "1|" + std::to_string(kManyEvents)) << state;

  auto client = Client();
  ASSERT_EQ(Pass(*client), "1");
  EXPECT_EQ(Value("SELECT count(*) FROM caldavEvent;"), std::to_string(kManyEvents));
  std::set<std::string> stored;
  for (const auto& row : Query("SELECT localId FROM caldavEvent;")) stored.insert(row[0]);
  EXPECT_EQ(stored, hrefs);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
