// The note account helper against the stand-in cloud: the guide-flag merge, a failed save and a
// failed read, and the migration submission with ticks counted by the test.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Note/NoteAccountHelper.h"
#include "tests/Plugins/MemoWeave/support/NotePassCloud.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::paths;
using notetest::kOpenId;
using notetest::LogHas;
using notetest::LogText;

// 6 × 60 × 60 = 21600, so one tick stands for one second. The tests fire kSixHours - 1 and then 1
// to pin the exact tick of the repeat.
constexpr int kSixHours = 21600;

// Ticks only when the test says so.
class ManualTicker : public SyncService::NoteAccountTicker {
 public:
  // Counts each call but keeps only the first callback. A second login therefore raises starts to
  // 2 while Fire goes on driving the callback handed over first.
  void Start(std::function<void()> tick) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++starts;
    if (!m_tick) m_tick = std::move(tick);
  }
  // Only counts the call and leaves m_tick in place. Fire can still reach the helper after a Stop,
  // which lets a test show that the helper itself has dropped its pending work.
  void Stop() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++stops;
  }
  // Copies the callback under the lock and runs it outside, because a tick that led back into
  // Start or Stop would deadlock on this non-recursive mutex. The helper must still be alive when
  // this is called.
  void Fire(int times) {
    std::function<void()> tick;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      tick = m_tick;
    }
    // Testing tick first makes Fire a no-op before any Start; calling an empty std::function would
    // throw.
    for (int i = 0; tick && i < times; ++i) tick();
  }
  int starts = 0;
  int stops = 0;

 private:
  std::mutex m_mutex;
  std::function<void()> m_tick;
};

// Runs the helper against the cloud double with a ticker the test holds too. Tests seed both
// sides, call SyncAccountConfig or LogIn, then judge by recorded requests, controller messages,
// log text and database rows.
class NoteAccount : public notetest::NotePassCloud {
 protected:
  void SetUp() override {
    NotePassCloud::SetUp();
    ticker = std::make_shared<ManualTicker>();
    helper = std::make_unique<SyncService::NoteAccountHelper>(ticker);
    helper->Init();
  }
  void TearDown() override {
    // The helper goes first, while everything the base fixture set up still stands.
    helper.reset();
    NotePassCloud::TearDown();
  }

  // The config is JSON carried as text: the two flags are numbers, the other three members fixed
  // strings. SetServerFlags(1, 0) starts with "defaultNoteSynced":1,"defaultTodoPopover":0.
  void SetServerFlags(int note, int popover) {
    cloud.SeedConfig(kOpenId,
                     "{\"defaultNoteSynced\":" + std::to_string(note) + ",\"defaultTodoPopover\":" +
                         std::to_string(popover) + ",\"noteIncomplete\":\"0\",\"noteSkipOn\":\"1\",\"noteSortType\":\"0\"}",
                     "");
  }
  // The flags of the last saveConfig body; -1 when none was sent.
  std::pair<int, int> SavedFlags() {
    const auto saves = cloud.RequestsTo(paths::kSaveConfig);
    if (saves.empty()) return {-1, -1};
    Json::Value config;
    // The request body holds config as a string, so it needs a second parse. The -2 pair marks
    // text that did not parse, apart from the -1 pair for no request.
    if (!Json::Reader().parse(saves.back().json["config"].asString(), config)) return {-2, -2};
    return {config["defaultNoteSynced"].asInt(), config["defaultTodoPopover"].asInt()};
  }
  int InfoChangeMessages() {
    int count = 0;
    for (const auto& m : controller.Messages())
      if (m.text.find("NOTE_ACCOUNT_INFO_CHANGES") != std::string::npos) ++count;
    return count;
  }
  // A sync state that asks for the migration.
  void HistoryNotSynced() {
    // Swaps the sync state reply for a successful one with hisSyncComplete false. The fault stays
    // in force over several logins, so a test sets it once and clears it with ClearFaults.
    standin::cloud::CloudFault fault;
    fault.replaceEnvelope = true;
    fault.envelopeCode = 0;
    fault.envelopeMsg = "ok";
    fault.envelopeData["updateCount"] = 0;
    fault.envelopeData["fullSyncBefore"] = 0;
    fault.envelopeData["hisSyncComplete"] = false;
    fault.envelopeData["hisSyncType"] = 0;
    cloud.SetFault(paths::kSyncState, fault);
  }
  std::size_t Submissions() { return cloud.RequestsTo(paths::kMigrate).size(); }

  std::shared_ptr<ManualTicker> ticker;
  std::unique_ptr<SyncService::NoteAccountHelper> helper;
};

// The larger value wins on each side; the server is saved only when it was behind, the window
// told only when the local side was behind.
TEST_F(NoteAccount, FlagMergeTable) {
  // Row three traced: local (0, 2) against server (1, 0) merges to (1, 2). The server was behind
  // on the popover, so there is a save; the local side was behind on the note, so there is one
  // message and dirty drops from 1 to 0.
  struct Row {
    const char* name;
    int localNote, localPopover, localDirty;
    int serverNote, serverPopover;
    int wantNote, wantPopover, wantDirty;
    bool saved;
    int messages;
  } rows[] = {
      {"local ahead: server saved, no message", 1, 0, 1, 0, 0, 1, 0, 1, true, 0},
      {"server ahead: local takes it, no save", 0, 0, 0, 1, 0, 1, 0, 0, false, 1},
      {"each ahead on one flag", 0, 2, 1, 1, 0, 1, 2, 0, true, 1},
      {"equal: nothing", 1, 1, 0, 1, 1, 1, 1, 0, false, 0},
      {"popover behind locally only", 3, 0, 0, 3, 5, 3, 5, 0, false, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Local values, server values, requests and messages are all reset for each row, since the
    // rows share one account and one helper.
    account->WriteGuideInfo(row.localNote, row.localPopover, row.localDirty);
    SetServerFlags(row.serverNote, row.serverPopover);
    cloud.ClearRequests();
    controller.Clear();
    helper->SyncAccountConfig(false);
    // Starting from -1, a value no row uses, shows up a read that fills nothing in.
    int note = -1, popover = -1;
    const bool dirty = account->IsSyncAccountConfig(note, popover);
    EXPECT_EQ(note, row.wantNote);
    EXPECT_EQ(popover, row.wantPopover);
    // dirty is rewritten only with a local change; a save without one leaves it as it was.
    if (row.messages) {
      // Rows without a message do not compare wantDirty.
      EXPECT_EQ(dirty ? 1 : 0, row.wantDirty);
    }
    EXPECT_EQ(cloud.RequestsTo(paths::kSaveConfig).size(), row.saved ? 1u : 0u);
    if (row.saved) {
      // The body must carry the merged pair, not just the local one: in row three that is max(0,
      // 1) = 1 and max(2, 0) = 2.
      EXPECT_EQ(SavedFlags(), std::make_pair(std::max(row.localNote, row.serverNote),
                                             std::max(row.localPopover, row.serverPopover)));
    }
    EXPECT_EQ(InfoChangeMessages(), row.messages);
  }
}

// Pins the order of steps: the server save comes before the local write, and the default note is
// handled only after both. Local (0, 2) and server (1, 0) would merge to (1, 2), so a note flag
// still at 0 shows that the failure stopped the local write.
TEST_F(NoteAccount, FailedSaveWritesNothingLocallyAndSkipsTheDefaultNote) {
  PutLocalRow("Note", "defaultnote");
  account->WriteGuideInfo(0, 2, 1);
  SetServerFlags(1, 0);
  standin::cloud::CloudFault fault;
  // Only the save fails; the read still succeeds, so the merge is reached.
  fault.transport.status = 500;
  cloud.SetFault(paths::kSaveConfig, fault);
  helper->SyncAccountConfig(true);
  int note = -1, popover = -1;
  EXPECT_TRUE(account->IsSyncAccountConfig(note, popover));
  EXPECT_EQ(note, 0);
  EXPECT_EQ(popover, 2);
  EXPECT_EQ(InfoChangeMessages(), 0);
  EXPECT_TRUE(LogHas("description Failed to save the account information!"));
  // A withdrawal would have set deleted to -1, and a take-over would have renamed the row away.
  EXPECT_EQ(RowOf("Note", "defaultnote")["deleted"], "1");
  EXPECT_EQ(controller.MessageCount(), 0u);
}

// Nothing read, nothing written: defaults held in memory never reach the server, whether the
// request failed or its answer held no readable config.
TEST_F(NoteAccount, FailedReadSavesNothing) {
  using F = standin::cloud::CloudFault;
  // Makes a fault that answers with code 0 and the given data, so that only the content is at
  // fault. The data is captured by value because the row's function runs later, when a temporary
  // argument such as the empty object below is gone.
  const auto envelope = [](const Json::Value& data) {
    return [data](F& f) {
      f.replaceEnvelope = true;
      f.envelopeCode = 0;
      f.envelopeMsg = "ok";
      f.envelopeData = data;
    };
  };
  Json::Value configObject(Json::objectValue);
  // Here config is a JSON object, where the helper expects a string that holds JSON.
  configObject["config"]["defaultNoteSynced"] = 0;
  Json::Value configNotJson(Json::objectValue);
  // The text breaks off after the colon, so it is a string but not valid JSON.
  configNotJson["config"] = "{\"defaultNoteSynced\":";
  struct Row {
    const char* name;
    std::function<void(F&)> shape;
  } rows[] = {
      {"500", [](F& f) { f.transport.status = 500; }},
      {"401", [](F& f) { f.transport.status = 401; }},
      {"malformed body", [](F& f) { f.transport.malformedBody = true; }},
      {"cut body", [](F& f) { f.transport.closeAfterBytes = 10; }},
      {"error envelope without data",
       [](F& f) {
         f.replaceEnvelope = true;
         f.envelopeCode = 1001;
         f.envelopeMsg = "refused";
       }},
      {"config an object, not text", envelope(configObject)},
      {"config text not JSON", envelope(configNotJson)},
      {"no config", envelope(Json::Value(Json::objectValue))},
  };
  PutLocalRow("Note", "defaultnote");
  // Local (1, 1) is ahead of server (0, 0), so a readable config would lead to a save. That gives
  // the empty list of save requests below its meaning.
  account->WriteGuideInfo(1, 1, 1);
  SetServerFlags(0, 0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    F fault;
    row.shape(fault);
    cloud.SetFault(paths::kGetConfig, fault);
    cloud.ClearRequests();
    controller.Clear();
    helper->SyncAccountConfig(true);
    // At least one, so that repeated attempts at a failed read are allowed.
    EXPECT_GE(cloud.RequestsTo(paths::kGetConfig).size(), 1u);
    EXPECT_TRUE(cloud.RequestsTo(paths::kSaveConfig).empty());
    EXPECT_EQ(controller.MessageCount(), 0u);
    EXPECT_EQ(RowOf("Note", "defaultnote")["deleted"], "1");
    int note = -1, popover = -1;
    EXPECT_TRUE(account->IsSyncAccountConfig(note, popover));
    EXPECT_EQ(note, 1);
    EXPECT_EQ(popover, 1);
    cloud.ClearFaults();
  }
}

// A save sends back the texts the server gave, not the defaults of a fresh record.
TEST_F(NoteAccount, SaveKeepsTheServerTexts) {
  cloud.SeedConfig(kOpenId,
                   "{\"defaultNoteSynced\":0,\"defaultTodoPopover\":0,\"noteIncomplete\":\"x\",\"noteSkipOn\":\"1\","
                   "\"noteSortType\":\"2\"}",
                   "");
  // The local note flag 1 against the server's 0 forces the save whose texts are checked.
  account->WriteGuideInfo(1, 0, 1);
  cloud.ClearRequests();
  helper->SyncAccountConfig(false);
  const auto saves = cloud.RequestsTo(paths::kSaveConfig);
  ASSERT_EQ(saves.size(), 1u);
  Json::Value config;
  ASSERT_TRUE(Json::Reader().parse(saves[0].json["config"].asString(), config));
  EXPECT_EQ(config["defaultNoteSynced"].asInt(), 1);
  EXPECT_EQ(config["noteIncomplete"].asString(), "x");
  EXPECT_EQ(config["noteSkipOn"].asString(), "1");
  EXPECT_EQ(config["noteSortType"].asString(), "2");
}

// Each login submits at once and arms one repeat, due at the 21600th tick counted from that login.
// Two logins with their repeats therefore make four submissions.
TEST_F(NoteAccount, MigrationSubmittedAndOnceMoreAfterSixHours) {
  HistoryNotSynced();
  helper->LogIn();
  ASSERT_EQ(Submissions(), 1u);
  EXPECT_TRUE(LogHas("hisSyncType:0, hisSyncComplete:0"));
  EXPECT_TRUE(LogHas("MigrateSubmit code:0"));
  EXPECT_TRUE(LogHas("start"));
  EXPECT_EQ(ticker->starts, 1);
  const auto stored = Rows("select ex1 from User where userId = 'open-1';");
  ASSERT_FALSE(stored.empty());
  // ex1 holds the submit time in milliseconds, cut to whole seconds. The lower bound rules out a
  // value in seconds, which would be about a thousand times smaller.
  const long long ms = std::stoll(stored[0][0]);
  EXPECT_EQ(ms % 1000, 0);
  EXPECT_GT(ms, 1600000000000LL);

  // 21599 ticks must not submit; the next one must.
  ticker->Fire(kSixHours - 1);
  EXPECT_EQ(Submissions(), 1u);
  ticker->Fire(1);
  ASSERT_EQ(Submissions(), 2u);
  EXPECT_EQ(cloud.RequestsTo(paths::kMigrate).back().path, paths::kMigrate);
  // Twice the interval again and still two: the repeat happens once per login, not periodically.
  ticker->Fire(2 * kSixHours);
  EXPECT_EQ(Submissions(), 2u);

  // A later login with code 0 keeps the running ticker and counts again from zero.
  helper->LogIn();
  EXPECT_EQ(Submissions(), 3u);
  // Start is called again on the second login; ManualTicker counts it but keeps the first
  // callback.
  EXPECT_EQ(ticker->starts, 2);
  ticker->Fire(kSixHours);
  EXPECT_EQ(Submissions(), 4u);
}

// Cases in which no repeat may be armed: the history is already complete, the submission's reply
// has no code, or the sync state cannot be read.
TEST_F(NoteAccount, MigrationCases) {
  struct Row {
    const char* name;
    bool askForMigration;
    bool dropCode;
    std::size_t submissions;
    bool timer;
  } rows[] = {
      {"history complete: nothing", false, false, 0, false},
      {"reply without code: 60002, no timer", true, true, 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    cloud.ClearFaults();
    cloud.ClearRequests();
    if (row.askForMigration) HistoryNotSynced();
    if (row.dropCode) {
      standin::cloud::CloudFault fault;
      // The reply arrives but lacks its code member; the helper then logs 60002 in its place,
      // which does not count as success.
      fault.removeMember = "code";
      cloud.SetFault(paths::kMigrate, fault);
    }
    // The counter runs on across the rows, so each row is judged by the difference.
    const int startsBefore = ticker->starts;
    helper->LogIn();
    EXPECT_EQ(Submissions(), row.submissions);
    EXPECT_EQ(ticker->starts - startsBefore, row.timer ? 1 : 0);
    // A whole interval of ticks shows that no repeat is waiting after either row.
    ticker->Fire(kSixHours);
    EXPECT_EQ(Submissions(), row.submissions);
  }
  EXPECT_TRUE(LogHas("MigrateSubmit code:60002"));
  // No submit time stored: the column holds no time in milliseconds.
  EXPECT_LT(std::stoll("0" + Rows("select ifnull(ex1, '') from User where userId = 'open-1';")[0][0]), 1000LL);

  // A failed sync state: logged, no submission.
  cloud.ClearFaults();
  // The previous row left one submission in the record, which would spoil the zero expected below.
  cloud.ClearRequests();
  standin::cloud::CloudFault broken;
  broken.transport.status = 500;
  cloud.SetFault(paths::kSyncState, broken);
  helper->LogIn();
  EXPECT_TRUE(LogHas("GetSyncState Fail"));
  EXPECT_EQ(Submissions(), 0u);
}

// Ticks while quitting are not counted; Stop clears the pending submission.
TEST_F(NoteAccount, QuittingAndStop) {
  HistoryNotSynced();
  helper->LogIn();
  ASSERT_EQ(Submissions(), 1u);
  // Under Quit a whole interval of ticks goes by uncounted. The 21599 ticks after SyncOn then stay
  // one short, which they would not if even one earlier tick had counted.
  control->SetControl(SyncService::NoteControlInfo::Quit);
  ticker->Fire(kSixHours);
  control->SetControl(SyncService::NoteControlInfo::SyncOn);
  ticker->Fire(kSixHours - 1);
  EXPECT_EQ(Submissions(), 1u);
  ticker->Fire(1);
  EXPECT_EQ(Submissions(), 2u);

  // A new login arms a fresh repeat, so that Stop has something to clear.
  helper->LogIn();
  ASSERT_EQ(Submissions(), 3u);
  helper->Stop();
  EXPECT_GE(ticker->stops, 1);
  // ManualTicker still holds the callback after Stop, so these ticks do reach the helper; it must
  // submit nothing of its own accord.
  ticker->Fire(kSixHours);
  EXPECT_EQ(Submissions(), 3u);
}

// The real timer: it ticks on its own thread and stops cleanly with the helper.
TEST_F(NoteAccount, PocoTimerRunsAndStops) {
  // Built without a ticker, so the helper brings its own timer.
  auto own = std::make_unique<SyncService::NoteAccountHelper>();
  own->Init();
  HistoryNotSynced();
  own->LogIn();
  EXPECT_EQ(Submissions(), 1u);
  own->Stop();
  // Stop must bear being called twice, and destruction after it.
  own->Stop();
  own.reset();
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
