// The adapter: the five commands through Notify, one at a time on its thread, over recording
// clients and the real store.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "Plugins/AgendaWeave/Caldav/CalendarClientMsg.h"
#include "Plugins/AgendaWeave/Caldav/SyncAdapter.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/CaldavFixture.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/RecordingClients.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calls = std::vector<std::string>;
// Keeps the timer's own re-read out of the commands a test sends.
constexpr long kNoRereadMs = 3600 * 1000;

// Sends command messages to the account adapter and compares the ordered log of its recording
// clients, the accounts it has loaded and the rows left in the store. Init builds clients from the
// account rows, Notify queues a command even while the adapter is not running, Start lets its
// thread work through the queue, and Stop returns once what was queued before it is handled. Tests
// can therefore queue commands, call Start and Stop, and read a finished log without waiting. Most
// clear the log after Init so that the start-up calls do not count.
class SyncAdapterCommands : public caldavtest::CaldavFixture {
 protected:
  // Account "7" becomes "user7" with address "u1", which is the text seen in "7 UpdateAccount u1".
  // Status "0" is a live account, "1" an expired one.
  void Row(const std::string& id, const std::string& status = "0", const std::string& frequency = "600") {
    caldavtest::AccountRow row;
    row.id = id;
    row.account = "user" + id;
    row.syncURL = "u1";
    row.frequency = frequency;
    row.status = status;
    WriteAccount(row);
  }
  void Send(Caldav::SyncAdapter& adapter, const std::string& cmd, const std::string& exdata) {
    // The AutoPtr takes over the reference the new message starts with, so nobody has to release
    // it here.
    adapter.Notify(Poco::AutoPtr<Poco::Notification>(new Caldav::CalendarClientMsg(cmd, exdata)));
  }
};

// The order of the calls matters as much as their content. With 7 live and 8 expired, Init loads
// both; UPDATE_ACCOUNT then stops and drops 8 before it refreshes 7, and the DELETE_ACCOUNT that
// follows still removes the row of 8 although no client is left for it.
TEST_F(SyncAdapterCommands, CommandTable) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> rows;  // id, status
    std::string between;                                    // sqlite3 after Init
    std::vector<std::pair<std::string, std::string>> commands;
    // The client calls expected after Init, in order, then the account ids still loaded after
    // Stop. The query and its expected row are for cases that also look at the store.
    Calls calls;
    Calls loaded;
    std::string query;
    std::string rowsAfter;
  } cases[] = {
      {"add twice keeps one client and its account copy",
       {{"7", "0"}},
       "UPDATE caldavAccount SET syncURL = 'u2';",
       {{"ADD_ACCOUNT", "7"}, {"ADD_ACCOUNT", "7"}},
       {"7 SetFrequency 600", "7 Start", "7 SetFrequency 600", "7 Start"},
       {"7"},
       "",
       ""},
      {"update account refreshes the copy without a restart",
       {{"7", "0"}},
       "UPDATE caldavAccount SET syncURL = 'u2';",
       {{"UPDATE_ACCOUNT", ""}},
       {"7 UpdateAccount u2", "7 SetFrequency 600"},
       {"7"},
       "",
       ""},
      {"add a new row; no row and an SQL condition find nothing",
       {{"7", "0"}},
       "INSERT INTO caldavAccount (_id, source, account, frequency) VALUES (8, 'caldav', 'b', '60');",
       {{"ADD_ACCOUNT", "8"}, {"ADD_ACCOUNT", "9"}, {"ADD_ACCOUNT", "7 OR 1=1"}, {"ADD_ACCOUNT", "-1"}},
       {"8 created", "8 SetFrequency 60", "8 Start"},
       {"7", "8"},
       "",
       ""},
      {"delete a loaded account takes its calendars, events and reminders",
       {{"7", "0"}, {"5", "0"}},
       "INSERT INTO caldavCalendar (account_id, accountURL) VALUES (7, 'c7'), (5, 'c5');"
       "INSERT INTO caldavEvent (_id, accountURL, eventURL) VALUES (1, 'c7', 'e1'), (2, 'c5', 'e2');"
       "INSERT INTO caldavReminder (event_id) VALUES (1), (2);",
       {{"DELETE_ACCOUNT", "7"}},
       {"7 Stop", "7 gone"},
       {"5"},
       "SELECT (SELECT group_concat(_id) FROM caldavAccount), (SELECT group_concat(accountURL) FROM caldavCalendar),"
       " (SELECT group_concat(eventURL) FROM caldavEvent), (SELECT group_concat(event_id) FROM caldavReminder);",
       "5|c5|e2|2"},
      {"delete an account dropped as expired still deletes its row; a condition deletes nothing",
       {{"7", "0"}, {"8", "1"}},
       "",
       {{"UPDATE_ACCOUNT", ""}, {"DELETE_ACCOUNT", "8"}, {"DELETE_ACCOUNT", "7 OR 1=1"}},
       {"8 Stop", "8 gone", "7 UpdateAccount u1", "7 SetFrequency 600"},
       {"7"},
       "SELECT group_concat(_id) FROM caldavAccount;",
       "7"},
      {"set frequency reads the account as text or number and the period as number or text",
       {{"7", "0"}},
       "",
       {{"SET_FREQUENCY", R"({"account":"7","frequency":900})"},
        {"SET_FREQUENCY", R"({"account":7,"frequency":"1200"})"},
        {"SET_FREQUENCY", R"({"frequency":600})"},
        {"SET_FREQUENCY", R"({"account":"7","frequency":"ten"})"},
        {"SET_FREQUENCY", R"(["7",600])"},
        {"SET_FREQUENCY", "not json"},
        {"SET_FREQUENCY", R"({"account":"9","frequency":5})"}},
       {"7 SetFrequency 900", "7 Start", "7 SetFrequency 1200", "7 Start"},
       {"7"},
       "",
       ""},
      {"the stored period replaces a set one at the next re-read",
       {{"7", "0"}},
       "",
       {{"SET_FREQUENCY", R"({"account":"7","frequency":60})"}, {"UPDATE_ACCOUNT", ""}},
       {"7 SetFrequency 60", "7 Start", "7 UpdateAccount u1", "7 SetFrequency 600"},
       {"7"},
       "",
       ""},
      {"sync a loaded account; an unknown one and an unknown command do nothing",
       {{"7", "0"}},
       "",
       {{"SYNC_ACCOUNT", "7"}, {"SYNC_ACCOUNT", "9"}, {"NO_SUCH_COMMAND", "7"}},
       {"7 SyncAccount"},
       {"7"},
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store and reuse the same ids, so every table is emptied first.
    Sql("DELETE FROM caldavReminder; DELETE FROM caldavEvent; DELETE FROM caldavCalendar; DELETE FROM caldavAccount;");
    for (const auto& row : c.rows) Row(row.first, row.second);
    // Declared before the adapter, so it outlives the adapter and the clients made through it.
    caldavtest::RecordingFactory factory(*db);
    {
      Caldav::SyncAdapter adapter(*db, factory, kNoRereadMs);
      adapter.Init();
      // Drops the calls made by Init, such as "7 created" and "7 Start", from the comparison.
      factory.log.Clear();
      // The rows change behind the loaded clients, so a new value shows up only through a command
      // that reads them again: adding 7 twice never logs "u2", UPDATE_ACCOUNT does.
      if (!c.between.empty()) Sql(c.between);
      for (const auto& command : c.commands) Send(adapter, command.first, command.second);
      adapter.Start();
      // Returns after the queued commands are handled, so the log and the loaded accounts can be
      // read at once.
      adapter.Stop();
      EXPECT_EQ(factory.log.Calls(), c.calls);
      EXPECT_EQ(adapter.LoadedAccounts(), c.loaded);
    }
    if (!c.query.empty()) {
      EXPECT_EQ(Value(c.query), c.rowsAfter);
    }
  }
  // The id text is looked up as a whole and matches no account, not even 7.
  calendartest::ExpectLogged("accountid [7 OR 1=1] not found");
  calendartest::ExpectLogged("account not found, [{\"account\":\"9\",\"frequency\":5}]");
  calendartest::ExpectLogged("account not found [9]");
  calendartest::ExpectLogged("Thread end");
}

TEST_F(SyncAdapterCommands, StartDropsExpiredAccountsAtTheFirstReread) {
  Row("1", "0");
  Row("2", "1");
  caldavtest::RecordingFactory factory(*db);
  // No period is passed, so the adapter's default applies here.
  Caldav::SyncAdapter adapter(*db, factory);
  adapter.Init();
  // Init does not look at the status: the expired account 2 gets a client and is started as well.
  EXPECT_EQ(adapter.LoadedAccounts(), (Calls{"1", "2"}));
  EXPECT_EQ(factory.log.Calls(), (Calls{"1 created", "1 SetFrequency 600", "1 Start", "2 created",
                                        "2 SetFrequency 600", "2 Start"}));
  adapter.Start();
  // The re-read happens on the adapter's own thread, so the test has to wait for its effect.
  EXPECT_TRUE(WaitUntil([&] { return adapter.LoadedAccounts() == Calls{"1"}; }));
  adapter.Stop();
  EXPECT_TRUE(factory.Made("1"));
  // The creation of 2 was logged above, so Made tells which clients still exist, not which were
  // ever created.
  EXPECT_FALSE(factory.Made("2"));
}

TEST_F(SyncAdapterCommands, AThrowingClientIsLoggedAndTheNextCommandHandled) {
  Row("7", "0");
  caldavtest::RecordingFactory factory(*db);
  factory.throwing.insert("8");
  Caldav::SyncAdapter adapter(*db, factory, kNoRereadMs);
  adapter.Init();
  // Written after Init, so that the throwing client is first met while a command is handled.
  Row("8", "0");
  Send(adapter, "ADD_ACCOUNT", "8");
  Send(adapter, "SYNC_ACCOUNT", "7");
  adapter.Start();
  adapter.Stop();
  const Calls calls = factory.log.Calls();
  ASSERT_FALSE(calls.empty());
  // The log ends with the second command, so the exception ended neither the thread nor the queue.
  EXPECT_EQ(calls.back(), "7 SyncAccount");
  calendartest::ExpectLogged("command [ADD_ACCOUNT] failed: no thread for the timer");
}

TEST_F(SyncAdapterCommands, AFailedReadKeepsEveryClient) {
  Row("7", "0");
  caldavtest::RecordingFactory factory(*db);
  Caldav::SyncAdapter adapter(*db, factory, kNoRereadMs);
  adapter.Init();
  factory.log.Clear();
  // Makes the read itself fail, which must not be taken for an empty result: no rows would mean
  // that every account is gone and its client has to be dropped.
  Sql("ALTER TABLE caldavAccount RENAME TO caldavAccountMoved;");
  Send(adapter, "UPDATE_ACCOUNT", "");
  adapter.Start();
  adapter.Stop();
  EXPECT_EQ(adapter.LoadedAccounts(), Calls{"7"});
  EXPECT_EQ(factory.log.Calls(), Calls{});
  calendartest::ExpectLogged("accounts not read, clients kept");
}

TEST_F(SyncAdapterCommands, StopWaitsForTheHandlerAndWhatWasQueuedBeforeIt) {
  Row("7", "0");
  caldavtest::RecordingFactory factory(*db);
  Caldav::SyncAdapter adapter(*db, factory, kNoRereadMs);
  adapter.Init();
  factory.log.Clear();
  Row("8", "0");
  // Closed before Start, so the thread is held inside the handling of ADD_ACCOUNT until the test
  // opens the gate.
  factory.gate.Close();
  adapter.Start();
  Send(adapter, "ADD_ACCOUNT", "8");
  // Once the handler is waiting, the next command is sure to queue behind it instead of being
  // handled first.
  ASSERT_TRUE(WaitUntil([&] { return factory.gate.Waiting(); }));
  Send(adapter, "SYNC_ACCOUNT", "7");
  std::atomic<bool> stopped{false};
  // Stop blocks while the handler is held, so it needs a thread of its own; the flag is atomic
  // because both threads use it.
  std::thread stopper([&] {
    adapter.Stop();
    stopped = true;
  });
  // A reversed wait: Stop must still not have returned after 200 ms.
  EXPECT_FALSE(WaitUntil([&] { return stopped.load(); }, 200));
  factory.gate.Open();
  stopper.join();
  // SYNC_ACCOUNT was queued before the stop and is handled although Stop was already waiting.
  EXPECT_EQ(factory.log.Calls(), (Calls{"8 created", "8 SetFrequency 600", "8 Start", "7 SyncAccount"}));
  // What comes after a stop waits for the next start.
  Send(adapter, "SYNC_ACCOUNT", "8");
  adapter.Start();
  adapter.Stop();
  EXPECT_EQ(factory.log.Calls().back(), "8 SyncAccount");
}

// A re-read timer that fires far too often (its waits cut short by a faked clock): 10,000 ticks
// at once re-read the accounts once.
TEST_F(SyncAdapterCommands, ABurstOfTimerTicksRereadsOnce) {
  Row("7", "0");
  caldavtest::RecordingFactory factory(*db);
  Caldav::SyncAdapter adapter(*db, factory, kNoRereadMs);
  adapter.Init();
  adapter.Start();
  factory.log.Clear();
  // Never started; it merely fills the parameter of the callback, which the loop calls directly on
  // the test's thread.
  Poco::Timer burst;
  for (int i = 0; i < 10000; ++i) adapter.OnTimer(burst);
  adapter.Stop();
  const Calls calls = factory.log.Calls();
  // Each re-read sets the period of account 7 once, so counting this call counts the re-reads.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "7 SetFrequency 600"), 1) << calls.size() << " calls";
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
