// A Microsoft pass cut short from outside: an event page slower than the transfer time-out, and
// the process killed while its event batch is written. The store holds old events or wholly new
// ones, and the next pass completes without storing anything twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <iostream>

#include "Plugins/AgendaWeave/Caldav/ExchangeClient.h"
#include "base/IO/Directory.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/ExchangeFixture.h"
#include "tests/support/ShortTimeoutCopy.h"

namespace {
namespace OLMAR_UNITY_ID {

const char* const kChildMode = "EXCHANGE_CHILD_MODE";
const char* const kChildUrl = "EXCHANGE_CHILD_URL";
const char* const kChildFolder = "EXCHANGE_CHILD_FOLDER";
// Large enough that writing the batch takes a while, which gives the parent's polling a chance to
// catch it.
constexpr int kManyEvents = 2000;

// In the child: passes of account 1 on the parent's store. "once" prints the result of one pass;
// "loop" mirrors, empties the tables in one transaction, and again, until killed.
void RunChild(const std::string& mode) {
  Calendar::CalendarDb db(SystemTool::IO::Directory::GetExcutableDirectory() + Calendar::CalendarDb::kModuleFileName);
  // The child opens the same database folder as the parent, so both processes work on one store.
  db.Config(std::getenv(kChildFolder));
  // Built by hand instead of read from the store. The _id has to match the parent's account row,
  // since the mirrored rows belong to it.
  Caldav::CaldavAccount account;
  account._id = "1";
  account.source = "exchange";
  account.account = caldavtest::kMsAccount;
  account.authorization = std::string("Bearer ") + caldavtest::kMsToken;
  account.syncURL = std::getenv(kChildUrl);
  account.frequency = "0";
  Caldav::ExchangeClient client(account, db);
  // No timer passes: requests come only from the direct calls below, on this thread.
  client.SetFrequency(0);
  if (mode == "once") {
    // The calendars are asked for only if Principal() succeeded. The result is printed as 1 or 0,
    // which the parent picks out of the output.
    const bool ok = client.Principal() && client.GetCalendars();
    std::cout << "result " << ok << std::endl;
    return;
  }
  if (!client.Principal()) return;
  for (;;) {
    client.GetCalendars();
    // Because both tables empty together, a kill here leaves either everything or nothing.
    // Calendars without events can come only from the gap between GetCalendars' two batches.
    std::vector<std::string> empty{"DELETE FROM caldavEvent;", "DELETE FROM caldavCalendar;"};
    db.BatchExcute(empty);
  }
}

std::vector<std::string> ChildEnv(const std::string& mode, const std::string& url, const std::string& folder) {
  return {std::string(kChildMode) + "=" + mode, std::string(kChildUrl) + "=" + url,
          std::string(kChildFolder) + "=" + folder};
}

// The child's fixture stores its account enciphered, as the parent's does.
shorttimeout::Modules WithCipher() {
  shorttimeout::Modules modules;
  modules.cipher = shorttimeout::Cipher::Required;
  return modules;
}

// Adds nothing to its base, but its name is part of the filters that make the child run the same
// test.
class ExchangeInterrupts : public caldavtest::ExchangeFixture {};

TEST_F(ExchangeInterrupts, SlowPageTimesOutAndOnlyItsCalendarWaits) {
  // The child enters this same body and has to turn off here, before it seeds anything or starts a
  // copy of its own.
  if (const char* mode = std::getenv(kChildMode)) return RunChild(mode);
  auto work = caldavtest::GraphCalendarOf("cal-a", "Work", "k1", {caldavtest::GraphEvent("ev-1", "c1", "one")});
  auto home = caldavtest::GraphCalendarOf("cal-b", "Home", "k1", {caldavtest::GraphEvent("ev-2", "c1", "two")});
  graph.SeedCalendars({work, home});
  auto client = Exchange();
  ASSERT_EQ(Pass(*client), "1");
  const std::string workEvents = Sql("SELECT eventURL, etag, content FROM caldavEvent WHERE accountURL = 'cal-a';");
  work.events[0]["changeKey"] = "c2";
  home.events[0]["changeKey"] = "c2";
  graph.SeedCalendars({work, home});
  standin::cloud::CloudFault slow;
  // Slower than the shortened time-out of the copied program. The parent's own client runs only
  // the passes before and after.
  slow.transport.delayMs = shorttimeout::kSlowAnswerMs + 700;
  graph.SetFault(EventsPath("cal-a"), slow);
  const std::string copy = shorttimeout::CopyBeside(testsupport::SelfName(), WithCipher());
  std::string out;
  shorttimeout::RunCopy(copy, testsupport::SelfName(), "ExchangeInterrupts.SlowPageTimesOutAndOnlyItsCalendarWaits",
                        ChildEnv("once", graph.BaseUrl(), folder), &out);
  // The timed-out calendar doesn't fail the pass: cal-a keeps its c1 row while cal-b moves on to
  // c2.
  EXPECT_EQ(shorttimeout::ResultLines(out), std::vector<std::string>{"1"}) << out;
  EXPECT_EQ(Sql("SELECT eventURL, etag, content FROM caldavEvent WHERE accountURL = 'cal-a';"), workEvents);
  EXPECT_EQ(Value("SELECT etag FROM caldavEvent WHERE eventURL = 'ev-2';"), "c2");

  graph.ClearFaults();
  ASSERT_EQ(Pass(*client), "1");
  // With the delay gone, cal-a catches up. Both etags are the same, so the order of concatenation
  // doesn't matter.
  EXPECT_EQ(Value("SELECT group_concat(etag) FROM caldavEvent ORDER BY eventURL;"), "c2,c2");
}

TEST_F(ExchangeInterrupts, KilledInItsEventBatchLeavesOldOrWholeEvents) {
  if (const char* mode = std::getenv(kChildMode)) return RunChild(mode);
  std::vector<Json::Value> events;
  for (int i = 0; i < kManyEvents; ++i)
    events.push_back(caldavtest::GraphEvent("ev-" + std::to_string(i), "c1", "event " + std::to_string(i)));
  graph.SeedCalendars({caldavtest::GraphCalendarOf("cal-a", "Work", "k1", events)});
  const std::string copy = shorttimeout::CopyBeside(testsupport::SelfName(), WithCipher());
  std::vector<std::string> env = ChildEnv("loop", graph.BaseUrl(), folder);
  env.push_back(shorttimeout::ForwardEntry());
  // The spawned process gets exactly this list, so the parent's own environment has to be added to
  // it.
  for (char** e = environ; *e; ++e) env.push_back(*e);
  const std::vector<std::string> argv{
      copy + testsupport::SelfName(),
      shorttimeout::FilterArgument("ExchangeInterrupts.KilledInItsEventBatchLeavesOldOrWholeEvents")};
  // These arrays point into the strings of argv and env, which must therefore stay unchanged until
  // the spawn. Each array ends with a null pointer, as posix_spawn requires.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()), 0);
  // Killed while a write transaction holds its journal once the events have been stored whole.
  const std::string journal = DbPath() + "-journal";
  // Stays true once all 2000 events were seen, since the child soon empties the tables again. A
  // journal seen before that could belong to the very first write.
  bool mirrored = false;
  const bool inBatch = WaitUntil(
      [&] {
        if (!mirrored) {
          const auto rows = Query("SELECT count(*) FROM caldavEvent;");
          mirrored = !rows.empty() && rows[0][0] == std::to_string(kManyEvents);
        }
        return mirrored && std::filesystem::exists(journal);
      },
      60000);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(inBatch);
  // Read only after waitpid, when the child is surely gone. SQLite rolls back an unfinished
  // transaction from its journal when the store is next read.
  const std::string state =
      Value("SELECT (SELECT count(*) FROM caldavCalendar) || '|' || count(*) FROM caldavEvent;");
  // Emptied, calendar only, or complete. A state such as 1|1200 would mean that part of an event
  // batch had survived.
  EXPECT_TRUE(state == "0|0" || state == "1|0" || state == "1|" + std::to_string(kManyEvents)) << state;

  auto client = Exchange();
  ASSERT_EQ(Pass(*client), "1");
  // Total and distinct counts must agree: events stored twice would give 4000|2000.
  EXPECT_EQ(Value("SELECT count(*) || '|' || count(DISTINCT eventURL) FROM caldavEvent;"),
            std::to_string(kManyEvents) + "|" + std::to_string(kManyEvents));
  EXPECT_EQ(Value("SELECT count(*) FROM caldavCalendar;"), "1");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
