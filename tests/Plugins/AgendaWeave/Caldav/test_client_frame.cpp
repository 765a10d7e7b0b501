// The client's timer and sync pass: when passes run, what a pass records and tells the window,
// and how a stop ends one.
#include <gtest/gtest.h>

#include <atomic>

#include "Plugins/AgendaWeave/Caldav/CaldavClient.h"
#include "Plugins/AgendaWeave/Caldav/ClientFrame.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/CaldavFixture.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/ScriptedDav.h"

namespace {
namespace OLMAR_UNITY_ID {

using caldavtest::ScriptedDav;
// How long a test watches for a pass that must not come.
constexpr int kQuietMs = 300;
// How long a test waits for a pass that must come.
constexpr int kArriveMs = 15000;

class ClientFrame : public caldavtest::CaldavFixture {
 protected:
  void SetUp() override {
    CaldavFixture::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(dav.Start());
    dav.AddEvent("/home/cal/1.ics", "\"e1\"", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
  }
  void Account(const std::string& frequency, const std::string& status = "0") {
    caldavtest::AccountRow row;
    row.authorization = caldavtest::BasicAuth("alice", "pw");
    row.syncURL = dav.Url();
    row.frequency = frequency;
    row.status = status;
    WriteAccount(row);
  }
  // A request that must come is waited for as long as a loaded machine needs; one that must not
  // come is watched for kQuietMs.
  bool Requested() {
    return WaitUntil([this] { return !dav.server.Requests().empty(); }, kArriveMs);
  }
  bool Quiet() {
    return !WaitUntil([this] { return !dav.server.Requests().empty(); }, kQuietMs);
  }

  ScriptedDav dav;
};

TEST_F(ClientFrame, PeriodDecidesWhenPassesRun) {
  const struct {
    const char* frequency;
    bool startRuns;
  } cases[] = {{"0", false}, {"later", false}, {"-5", false}, {"3600", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frequency);
    dav.server.ClearRequests();
    Account(c.frequency);
    auto client = Client();
    client->Start();
    EXPECT_TRUE(c.startRuns ? Requested() : Quiet());
    if (c.startRuns) {
      EXPECT_TRUE(WaitUntil([&] { return Count("SYNC_ACCOUNT_END") > 0; }));
    } else {
      const int ends = Count("SYNC_ACCOUNT_END");
      EXPECT_EQ(Pass(*client), "1");
      EXPECT_EQ(Count("SYNC_ACCOUNT_END"), ends + 1);
    }
    client->Stop();
  }
}

TEST_F(ClientFrame, SetFrequencyRestartsOnlyOnAChangedPeriod) {
  Account("900");
  auto client = Client();
  client->SetFrequency(900);  // the timer's own period: nothing starts
  EXPECT_TRUE(Quiet());
  client->SetFrequency(3600);
  EXPECT_TRUE(Requested());
  EXPECT_TRUE(WaitUntil([&] { return Count("SYNC_ACCOUNT_END") == 1; }));
  client->Stop();
  dav.server.ClearRequests();
  client->SetFrequency(3600);  // unchanged after a stop: still stopped
  EXPECT_TRUE(Quiet());
  client->SetFrequency(0);  // a running client set to 0 runs no more passes
  client->SyncAccount();
  EXPECT_TRUE(WaitUntil([&] { return Count("SYNC_ACCOUNT_END") == 2; }));
  dav.server.ClearRequests();
  EXPECT_TRUE(Quiet());
}

TEST_F(ClientFrame, ExpiredAccountSkipsItsPasses) {
  Account("0", "1");
  auto client = Client();
  client->SyncAccount();
  calendartest::ExpectLogged("skip for token expired [1][caldav][alice]");
  EXPECT_TRUE(Quiet());
  EXPECT_EQ(window.MessageCount(), 0u);
}

TEST_F(ClientFrame, AFailedThenAGoodAttemptEndsOnceWithResultOne) {
  Account("0");
  standin::Faults broken;
  broken.status = 500;
  broken.malformedBody = true;
  dav.server.SetFaults("/home/", broken, 1);
  auto client = Client();
  EXPECT_EQ(Pass(*client), "1");
  EXPECT_EQ(Count("SYNC_ACCOUNT_END"), 1);
  EXPECT_EQ(dav.server.RequestsTo("/home/").size(), 2u);
  EXPECT_FALSE(Value("SELECT lastSyncTime FROM caldavAccount;").empty());
  EXPECT_EQ(Value("SELECT count(*) FROM caldavEvent;"), "1");
  calendartest::ExpectLogged("[alice][500][" + dav.Url() + "/home/]");
}

TEST_F(ClientFrame, AllAttemptsFailedEndsWithResultZeroAndNoSyncTime) {
  Account("0");
  standin::Faults broken;
  broken.malformedBody = true;
  dav.server.SetFaults("/home/", broken);
  auto client = Client();
  EXPECT_EQ(Pass(*client), "0");
  EXPECT_EQ(dav.server.RequestsTo("/home/").size(), 3u);
  EXPECT_EQ(Value("SELECT lastSyncTime FROM caldavAccount;"), "");
  EXPECT_EQ(Value("SELECT count(*) FROM caldavEvent;"), "0");
}

TEST_F(ClientFrame, StopDuringAPassWritesNothingAndStartsNoFurtherAttempt) {
  Account("0");
  standin::Faults slow;
  slow.delayMs = 800;
  dav.server.SetFaults("/home/cal/", slow);
  auto client = Client();
  client->SyncAccount();
  ASSERT_TRUE(dav.server.WaitForRequests(4, 10000));  // discovery, listing, the event query
  client->Stop();
  EXPECT_EQ(Count("SYNC_ACCOUNT_END"), 1);
  EXPECT_NE(window.Messages().back().text.find("\\\"result\\\":0"), std::string::npos);
  EXPECT_EQ(dav.server.RequestsTo("/home/").size(), 1u);
  EXPECT_EQ(Value("SELECT count(*) FROM caldavCalendar;"), "0");
  calendartest::ExpectLogged("exit with timer stoped!");
}

// A timer that fires far too often (its waits cut short by a faked clock): 10,000 ticks at once
// after the start's pass run no further pass.
TEST_F(ClientFrame, ABurstOfTicksRunsNoPassBeforeHalfThePeriod) {
  Account("3600");
  Caldav::CaldavAccount account = ReadAccount("1");
  std::atomic<int32_t> frequency{3600};
  std::atomic<int> attempts{0};
  Caldav::ClientFrame frame(account, frequency, *db, 3600 * Caldav::ClientFrame::kMsPerSecond,
                            {[&] {
                               ++attempts;
                               return true;
                             },
                             [] { return std::string("{}"); }});
  frame.Start();
  ASSERT_TRUE(WaitUntil([&] { return Count("SYNC_ACCOUNT_END") == 1; }));
  Poco::Timer burst;
  for (int i = 0; i < 10000; ++i) frame.OnTimer(burst);
  frame.Stop();
  EXPECT_EQ(attempts.load(), 1);
  EXPECT_EQ(Count("SYNC_ACCOUNT_END"), 1);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
