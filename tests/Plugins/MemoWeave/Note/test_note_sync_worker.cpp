// The real note worker inside the sync manager: its operator table, the first-sync decision, the
// report of every pass, its busy claim, its window commands and its table work, observed on the
// recording controller and in NoteSync.db.
#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/SyncBusyClaim.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "Plugins/MemoWeave/Note/NoteSyncWorker.h"
#include "Plugins/MemoWeave/Report/NoteReportWorker.h"
#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/StandinCloud.h"
#include "tests/Plugins/MemoWeave/support/ExpectWaitsForClaim.h"
#include "tests/Plugins/MemoWeave/support/NoteProbes.h"
#include "tests/Plugins/MemoWeave/support/ManagerFixture.h"
#include "tests/support/TestEnv.h"

using namespace notetest;

using namespace SyncService;
using Clock = std::chrono::steady_clock;

namespace {
namespace OLMAR_UNITY_ID {

// An operator no row of the table knows: its work is nothing, so once the worker takes it every
// operator queued before it has ended.
const NoteControInstruction::Operator kMarker = NoteControInstruction::REGULARREPORTTO;

class NoteWorkerTest : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    // A pass asks the cloud for its sync state: an empty account answers with nothing to fetch.
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kOpenId, kToken);
    host.SetHost(cloud.BaseUrl());
  }
  void TearDown() override {
    ManagerFixture::TearDown();
    cloud.Stop();
  }
  // The account the passes sign in as.
  void SignIn() {
    Info()->GetAccountHelper()->SetOpenID(kOpenId);
    Info()->GetAccountHelper()->SetToken(kToken);
  }
  static constexpr const char* kOpenId = "u1";
  static constexpr const char* kToken = "tok-u1";
  standin::cloud::StandinCloud cloud;
  NoteControlInfo* Info() { return NoteControlInfo::GetInstance(); }

  // Queues the operators to the real worker and returns once all of them have run.
  void Run(const std::vector<int>& ops) {
    for (int op : ops) NoteWorker()->Notification(NoteControInstruction(static_cast<NoteControInstruction::Operator>(op), ""));
    NoteWorker()->Notification(NoteControInstruction(kMarker, ""));
    ASSERT_TRUE(WaitUntil([this] {
      auto seen = NoteOperators();
      return !seen.empty() && seen.back() == kMarker;
    }));
    ResetNoteOperators();
  }

  // The usage events of the note passes the report worker queued so far.
  std::vector<Json::Value> PassEvents() {
    ReportWorker()->PopData();
    std::vector<Json::Value> events;
    for (const auto& text : host.Reports()) {
      Json::Value v = Parse(text);
      if (v["eventID"].asString() == "W688|10085") events.push_back(v);
    }
    return events;
  }
  std::vector<std::string> WindowCommands() {
    std::vector<std::string> cmds;
    for (const auto& m : host.Messages()) cmds.push_back(Parse(m.text)["msg"]["cmd"].asString());
    return cmds;
  }
  std::string DbPath() { return user.databaseDir + "NoteSync.db"; }
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    EXPECT_TRUE(Info()->GetDatabaseHelper()->Select(sql, rows)) << sql;
    return rows;
  }
};

// ------------------------------------------------------------------------------------------
// The operator table and the first-sync decision

// A step of a case: an operator for the worker, or the instruction thread's ClearFullSync.
const int kClearFullSync = -1;

struct OperatorCase {
  const char* name;
  NoteControlInfo::Control control;
  std::int64_t noteUsn;
  std::vector<int> steps;
  std::vector<std::string> window;  // the commands the window got, in order
  std::vector<int> codes;            // the result code of each pass's usage event, in order
  int cloudChanges = 0;              // notes seeded in the cloud first; the cloud keeps them
};

TEST_F(NoteWorkerTest, OperatorTableDecidesBetweenFirstSyncAndPass) {
  // A first sync: the worker's start mark, the default-note take-over at login, the first sync's own
  // end (the cloud count is 0) and the worker's end mark.
  const std::string S = "START_SYNC", N = "NOTE_DATA_CHANGE", E = "END_SYNC";
  // The pass after a first sync and the pass of operator 5 send local changes only: with none they
  // end with 2120; every other pass asks the cloud and finds nothing, 2121.
  const int L = 2120, F = 2121;
  const std::vector<OperatorCase> cases = {
      {"4 while sync is off does nothing", NoteControlInfo::SyncOff, 0, {4}, {}, {}},
      {"4 while quitting does nothing", NoteControlInfo::Quit, 7, {4}, {}, {}},
      {"4 with USN 0: first sync once, then passes", NoteControlInfo::SyncOn, 0, {4, 4, 4}, {S, N, E, E}, {L, F, F}},
      {"1 with USN 0: first sync once, then passes", NoteControlInfo::SyncOn, 0, {1, 1}, {S, N, E, E}, {L, F}},
      {"1 then 4 share the first sync", NoteControlInfo::SyncOn, 0, {1, 4}, {S, N, E, E}, {L, F}},
      // A first sync that ends with sync off neither passes nor records the account.
      {"1 while sync is off repeats the first sync", NoteControlInfo::SyncOff, 0, {1, 1}, {S, N, E, E, S, N, E, E}, {}},
      {"5 tests neither first sync nor the switch", NoteControlInfo::SyncOff, 0, {5, 5}, {}, {L, L}},
      {"ClearFullSync brings the first sync back", NoteControlInfo::SyncOn, 0, {4, kClearFullSync, 4},
       {S, N, E, E, S, N, E, E}, {L, L}},
      {"operators without a row do nothing", NoteControlInfo::SyncOn, 0, {2, 3, 7, 11 + 1, 38, 99}, {}, {}},
      // Last: its notes stay in the cloud. The stored USN is the cloud's count, so a pass keeps it.
      {"USN past 0 goes straight to passes", NoteControlInfo::SyncOn, 7, {4, 1}, {}, {F, F}, 7},
  };
  const int kNotesType = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.cloudChanges; ++i)
      cloud.SeedElement(kOpenId, kNotesType, "notes",
                        Parse(R"({"guid":"seeded-)" + std::to_string(i) + R"(","title":"t","content":"<p>c</p>"})"));
    ASSERT_TRUE(MakeManager());
    Run({});  // the start-up fix
    host.Clear();
    SignIn();
    Info()->GetAccountHelper()->SetNoteUSN(c.noteUsn);
    Info()->SetControl(c.control);
    for (int step : c.steps) {
      if (step == kClearFullSync)
        EXPECT_TRUE(NoteWorker()->ClearFullSync());
      else
        Run({step});
    }
    EXPECT_EQ(WindowCommands(), c.window);
    const auto events = PassEvents();
    std::vector<int> codes;
    for (const auto& e : events) {
      EXPECT_EQ(e["value"]["moduleID"].asInt(), 21);
      codes.push_back(e["value"]["errorCode"].asInt());
      EXPECT_TRUE(e["value"]["result"].asBool());
    }
    EXPECT_EQ(codes, c.codes);
    // 2120 and 2121 are successful passes: no failure report.
    EXPECT_TRUE(host.Failures().empty());
    manager.reset();
  }
}

TEST_F(NoteWorkerTest, FirstSyncMarksAreTheWindowsStartAndEndMessages) {
  ASSERT_TRUE(MakeManager());
  Run({});
  host.Clear();
  SignIn();
  Info()->SetControl(NoteControlInfo::SyncOn);
  Run({4});
  const auto msgs = host.Messages();
  // The marks open and close the window's messages; between them the login's take-over notice and
  // the first sync's own end (the cloud count is 0).
  ASSERT_EQ(msgs.size(), 4u);
  const std::vector<std::string> cmds = {"START_SYNC", "NOTE_DATA_CHANGE", "END_SYNC", "END_SYNC"};
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    SCOPED_TRACE(i);
    Json::Value v = Parse(msgs[i].text);
    EXPECT_EQ(v["moduleId"].asInt(), 2);
    EXPECT_EQ(v["msg"]["cmd"].asString(), cmds[i]);
    if (cmds[i] == "NOTE_DATA_CHANGE") continue;
    EXPECT_EQ(v["msg"]["exdata"].asString(), " ");
    EXPECT_EQ(v["msg"]["resMsg"].asString(), " ");
    EXPECT_EQ(v["msg"]["resCode"].asInt(), 0);
  }
}

// A first sync cut short while sync stays on leaves the account unrecorded: the next SYNC of the
// same run takes the first sync again instead of a pass.
TEST_F(NoteWorkerTest, InterruptedFirstSyncIsRepeatedByTheNextSync) {
  const int kNotesType = 0;
  for (const char* guid : {"n1", "n2"})
    cloud.SeedElement(kOpenId, kNotesType, "notes",
                      Parse(std::string(R"({"guid":")") + guid + R"(","title":"t","content":"<p>c</p>","deleted":1})"));
  ASSERT_TRUE(MakeManager());
  Run({});
  host.Clear();
  SignIn();
  Info()->SetControl(NoteControlInfo::SyncOn);
  standin::cloud::CloudFault fault;
  fault.transport.status = 500;
  cloud.SetFault(standin::cloud::paths::kAllNote, fault);
  const auto firstSyncs = [this] {
    const auto cmds = WindowCommands();
    return std::count(cmds.begin(), cmds.end(), "START_SYNC");
  };
  const std::string notes = "select guid from Note where guid in ('n1', 'n2') order by guid;";
  Run({NoteControInstruction::SYNC});
  EXPECT_EQ(firstSyncs(), 1);
  EXPECT_TRUE(Rows(notes).empty());

  cloud.ClearFaults();
  host.Clear();
  Run({NoteControInstruction::SYNC});
  EXPECT_EQ(firstSyncs(), 1);
  EXPECT_EQ(Rows(notes), (std::vector<std::vector<std::string>>{{"n1"}, {"n2"}}));
}

TEST_F(NoteWorkerTest, ResetFailedPutsTransientResourceStatesBack) {
  ASSERT_TRUE(MakeManager());
  Run({});
  NoteDBModule store;
  const std::vector<std::pair<std::string, int>> states = {{"r0", 0}, {"r1", 1}, {"r10", 10}, {"r11", 11},
                                                           {"r13", 13}, {"r14", 14}};
  for (const auto& s : states) {
    auto resource = NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion);
    resource->guid = s.first;
    resource->noteGuid = "n";
    resource->name = s.first + ".png";
    resource->mime = "image/png";
    resource->fileID = "f-" + s.first;
    ASSERT_TRUE(store.WriteCloudElementLocally(resource));
    ASSERT_TRUE(store.ResourceSetLocalDataStatus(s.first, s.second));
  }
  Run({27});
  for (const auto& s : states) {
    const auto rows = Rows("select localDataStatus from Resource where guid = '" + s.first + "';");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], std::to_string(s.second > 10 ? 0 : s.second)) << s.first;
  }
}

// ------------------------------------------------------------------------------------------
// Init

TEST_F(NoteWorkerTest, InitUpgradesAnOldDatabaseBeforeTheFirstInstruction) {
  ASSERT_EQ(testsupport::RunProgram(
                testsupport::SqliteArgs(DbPath(),
                 "create table Note(id integer primary key autoincrement not null, guid text not null, deleted "
                 "integer not null default 1, updateSequenceNum integer, createTime integer not null, updateTime "
                 "integer not null, noteBookGuid text not null, title text, type integer not null, localDataStatus "
                 "integer not null default 0, dirty integer not null default 0);"
                 "insert into Note(guid, createTime, updateTime, noteBookGuid, title, type, dirty) "
                 "values('n1', 1, 2, 'nb', 'old', 1, 1);"),
                nullptr),
            0);
  std::vector<std::string> columnsAtFirst;
  std::atomic<bool> seen{false};
  SetNoteOperatorHook([&](int op) {
    if (op != NoteControInstruction::STARTUPFIX || seen) return;
    std::vector<std::vector<std::string>> rows;
    Info()->GetDatabaseHelper()->Select("pragma table_info(Note);", rows);
    for (const auto& r : rows) columnsAtFirst.push_back(r.at(1));
    seen = true;
  });
  ASSERT_TRUE(MakeManager());
  ASSERT_TRUE(WaitUntil([&] { return seen.load(); }));
  for (const char* column : {"syncLock", "contentUpdateTime", "hdwContent", "isAiNote"})
    EXPECT_NE(std::find(columnsAtFirst.begin(), columnsAtFirst.end(), column), columnsAtFirst.end()) << column;
  // The old row is kept and counts as a local change.
  EXPECT_TRUE(NoteWorker()->CheckDirtyData());
  for (const char* table : {"NoteBook", "Tag", "Resource"})
    EXPECT_EQ(Rows(std::string("select count(*) from sqlite_master where name = '") + table + "';")[0][0], "1");
}

TEST_F(NoteWorkerTest, InitRegistersTheFiveCommandsAndStillSucceedsWhenTheyAreTaken) {
  ASSERT_TRUE(MakeManager());
  const std::vector<std::string> names = {"RETRY_DOWNLOADING_RESOURCES", "RETRY_CANCEL_RESOURCES", "RETRY_SYNC_NOTE",
                                          "NOTE_SYNC_SINGLE", "UNLOCK_ALL_LOCKED_NOTES"};
  for (const auto& name : names) EXPECT_FALSE(manager->RegisterWebSocketCB(name, nullptr)) << name;
  // A second note worker finds every name held: refused, and Init succeeds all the same.
  NoteSyncWorker second;
  EXPECT_TRUE(second.Init(manager.get()));
  EXPECT_TRUE(second.Stop());
  EXPECT_EQ(std::string(second.GetName()), "Note");
  EXPECT_EQ(second.GetType(), 0);
}

// ------------------------------------------------------------------------------------------
// The busy claim

TEST(SyncBusyClaimTest, ManyRacingClaimersHoldItOneAtATime) {
  std::atomic<bool> busy{false};
  std::atomic<int> holders{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        SyncBusyClaim claim(busy, std::chrono::milliseconds(1));
        int now = ++holders;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --holders;
        ++done;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(done.load(), kThreads * kRounds);
  EXPECT_FALSE(busy.load());
}

TEST(SyncBusyClaimTest, AnExceptionReleasesIt) {
  std::atomic<bool> busy{false};
  EXPECT_THROW(
      {
        SyncBusyClaim claim(busy, std::chrono::milliseconds(1));
        EXPECT_TRUE(busy.load());
        throw std::runtime_error("pass failed");
      },
      std::runtime_error);
  EXPECT_FALSE(busy.load());
}

// A held claim stands for a running pass.
TEST_F(NoteWorkerTest, SingleSyncAndQuitSyncWaitForARunningPass) {
  ASSERT_TRUE(MakeManager());
  std::atomic<bool>& busy = NoteSyncWorkerProbe::Busy(*NoteWorker());
  struct Waiter {
    const char* name;
    std::function<void()> call;
  };
  const std::vector<Waiter> waiters = {
      {"NOTE_SYNC_SINGLE",
       [this] { manager->Receive(R"({"cmd":"NOTE_SYNC_SINGLE","exdata":"{\"guid\":\"n1\"}"})"); }},
      {"QuitSync", [this] { EXPECT_TRUE(NoteWorker()->QuitSync()); }},
  };
  for (const auto& w : waiters) {
    SCOPED_TRACE(w.name);
    notetest::ExpectWaitsForClaim(busy, w.call);
  }
}

TEST_F(NoteWorkerTest, SingleSyncWithoutAUsableGuidNeverTakesTheClaim) {
  ASSERT_TRUE(MakeManager());
  std::atomic<bool>& busy = NoteSyncWorkerProbe::Busy(*NoteWorker());
  SyncBusyClaim pass(busy, std::chrono::milliseconds(1));
  // Each returns although a pass holds the claim for the whole test: nothing to wait for. One that
  // waited for the claim would not return at all, so the bound only keeps a loaded machine out.
  for (const char* text : {R"({"cmd":"NOTE_SYNC_SINGLE"})", R"({"cmd":"NOTE_SYNC_SINGLE","exdata":""})",
                           R"({"cmd":"NOTE_SYNC_SINGLE","exdata":"not json"})"}) {
    auto t0 = Clock::now();
    manager->Receive(text);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5)) << text;
  }
}

// ------------------------------------------------------------------------------------------
// Reading the window commands

TEST(NoteWorkerExdata, ReadsOnlyAStringExdata) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"cmd":"X","exdata":"abc"})", "abc"},
      {R"({"cmd":"X","exdata":"{\"guid\":\"g\"}"})", R"({"guid":"g"})"},
      {R"({"exdata":" "})", " "},
      {"not json", ""},
      {"", ""},
      {R"({"cmd":"X"})", ""},
      {R"({"cmd":"X","exdata":""})", ""},
      {R"({"cmd":"X","exdata":5})", ""},
      {R"({"cmd":"X","exdata":{"guid":"g"}})", ""},
      {R"({"cmd":"X","exdata":null})", ""},
      {R"(["exdata","abc"])", ""},
      {R"("exdata")", ""},
      {R"({"cmd":"X","Exdata":"abc"})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NoteSyncWorkerPrivate::GetExdata(c.first), c.second) << c.first;
}

TEST(NoteWorkerExdata, SingleSyncGuid) {
  struct Case {
    std::string exdata;
    bool ok;
    std::string guid;
  };
  const std::vector<Case> cases = {
      {R"({"guid":"n1"})", true, "n1"},
      {R"({"guid":"n1","other":2})", true, "n1"},
      {R"({"guid":5})", true, ""},
      {R"({"guid":null})", true, ""},
      {R"({})", true, ""},
      {R"([1])", true, ""},
      {"not json", false, ""},
      {"{\"guid\":", false, ""},
  };
  for (const auto& c : cases) {
    std::string guid = "before";
    EXPECT_EQ(NoteSyncWorkerPrivate::ReadSingleGuid(c.exdata, guid), c.ok) << c.exdata;
    EXPECT_EQ(guid, c.guid) << c.exdata;
  }
}

TEST_F(NoteWorkerTest, WindowCommandsWithBadTextsReturnAndKeepTheWorkerUsable) {
  ASSERT_TRUE(MakeManager());
  for (const char* name : {"RETRY_DOWNLOADING_RESOURCES", "RETRY_CANCEL_RESOURCES", "RETRY_SYNC_NOTE",
                           "NOTE_SYNC_SINGLE", "UNLOCK_ALL_LOCKED_NOTES"}) {
    for (const std::string& exdata : {std::string(), std::string(R"(,"exdata":5)"), std::string(R"(,"exdata":"x")")}) {
      manager->Receive(std::string(R"({"cmd":")") + name + "\"" + exdata + "}");
    }
  }
  EXPECT_FALSE(NoteSyncWorkerProbe::Busy(*NoteWorker()).load());
  Info()->SetControl(NoteControlInfo::SyncOn);
  Run({5});
  EXPECT_EQ(PassEvents().size(), 1u);
}

// ------------------------------------------------------------------------------------------
// Stop, and the slots of the instruction thread

TEST_F(NoteWorkerTest, StopDropsQueuedInstructions) {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  SetNoteOperatorHook([&](int op) {
    if (op != NoteControInstruction::LOCALCHANGESYNC || inside.exchange(true)) return;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(MakeManager());
  NoteWorker()->Notification(NoteControInstruction(NoteControInstruction::LOCALCHANGESYNC, ""));
  ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
  for (int i = 0; i < 5; ++i)
    NoteWorker()->Notification(NoteControInstruction(NoteControInstruction::LOCALCHANGESYNC, ""));
  NoteWorker()->Notification(NoteControInstruction(NoteControInstruction::RESETFAILED, ""));
  // The stopping thread may start late on a loaded machine: the pass is released only once it is
  // inside Stop, which puts the quit in front at once.
  std::atomic<bool> stopping{false};
  std::thread stopper([&] {
    stopping = true;
    NoteWorker()->Stop();
  });
  ASSERT_TRUE(WaitUntil([&] { return stopping.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release = true;
  stopper.join();
  // The pass under way ended; nothing queued behind it ran.
  EXPECT_EQ(NoteOperators(), (std::vector<int>{36, 5}));
  EXPECT_EQ(PassEvents().size(), 1u);
}

TEST_F(NoteWorkerTest, DirtyCheckAndTableClearingWorkOnTheRows) {
  ASSERT_TRUE(MakeManager());
  NoteDBModule store;
  auto notebook = NoteElementFactory::MakeNotebook(NoteControlInfo::NotebookVersion);
  notebook->guid = "nb1";
  notebook->name = "Work";
  ASSERT_TRUE(store.WriteCloudElementLocally(notebook));
  auto note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
  note->guid = "n1";
  note->noteBookGuid = "nb1";
  ASSERT_TRUE(store.WriteCloudElementLocally(note));
  auto unsyncedDefault = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
  unsyncedDefault->guid = "defaultnote";
  unsyncedDefault->noteBookGuid = "nb1";
  ASSERT_TRUE(store.WriteCloudElementLocally(unsyncedDefault));
  auto tag = NoteElementFactory::MakeTag(NoteControlInfo::TagVersion);
  tag->guid = "t1";
  tag->noteGuid = "n1";
  ASSERT_TRUE(store.WriteCloudElementLocally(tag));
  auto resource = NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion);
  resource->guid = "r1";
  resource->noteGuid = "n1";
  resource->name = "a.png";
  resource->mime = "image/png";
  resource->fileID = "f1";
  ASSERT_TRUE(store.WriteCloudElementLocally(resource));

  struct DirtyCase {
    std::vector<std::string> sql;
    bool dirty;
  };
  const std::vector<DirtyCase> cases = {
      {{"update NoteBook set dirty = 0;", "update Note set dirty = 0;"}, false},
      {{"update NoteBook set dirty = 1 where guid = 'nb1';"}, true},
      {{"update NoteBook set dirty = 0;", "update Note set dirty = 1 where guid = 'n1';"}, true},
      // An unsynced default note is no local change; a synced one is.
      {{"update Note set dirty = 0;", "update Note set dirty = 1, updateSequenceNum = 0 where guid = 'defaultnote';"},
       false},
      {{"update Note set updateSequenceNum = 3 where guid = 'defaultnote';"}, true},
  };
  for (const auto& c : cases) {
    for (std::string sql : c.sql) ASSERT_TRUE(store.Update(sql)) << sql;
    EXPECT_EQ(NoteWorker()->CheckDirtyData(), c.dirty) << c.sql.back();
  }
  EXPECT_TRUE(NoteWorker()->ClearTableData());
  for (const char* table : {"NoteBook", "Note", "Tag", "Resource"})
    EXPECT_EQ(Rows(std::string("select count(*) from ") + table + ";")[0][0], "0") << table;
  EXPECT_FALSE(NoteWorker()->CheckDirtyData());
}

TEST_F(NoteWorkerTest, InstructionThreadSlotsWithNothingRunning) {
  ASSERT_TRUE(MakeManager());
  EXPECT_FALSE(NoteWorker()->CheckFirstSync());
  EXPECT_TRUE(NoteWorker()->CleansLocalDirtyData());
  EXPECT_TRUE(NoteWorker()->QuitSync());
  EXPECT_TRUE(NoteWorker()->ClearFullSync());
  EXPECT_FALSE(NoteSyncWorkerProbe::Busy(*NoteWorker()).load());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
