// Sign-in, sign-out and account-switch flows of the sync manager against a real NoteSync.db:
// the local-data checks, the clearing and re-keying flows and their exact replies to the window.
// The note worker is replaced by one that keeps its notes in table Note (the note worker's own
// contract over the note table module); the to-do and document workers are the recording ones.
#include <gtest/gtest.h>

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Common/Model/UserDBModule.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteDocMsg.h"
#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"
#include "Plugins/MemoWeave/Framework/SyncManager.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "outside/weavehost/RecordingController.h"
#include "outside/cloud/CloudPaths.h"
#include "tests/Plugins/MemoWeave/support/NoteLog.h"
#include "tests/Plugins/MemoWeave/support/NoteRekey.h"
#include "tests/Plugins/MemoWeave/support/ManagerFixture.h"
#include "tests/support/TestEnv.h"

using namespace notetest;

namespace SyncService {

// The note worker over table Note: dirty rows are local changes, synced rows go on clearing,
// local rows get new guids on re-keying. Hooks let a test act inside the clearing step.
class StoreNoteWorker : public SubModuleWorker {
 public:
  bool Init(ISyncWorker* manager) override {
    SubModuleWorker::Init(manager);
    SetWorkCB([](const NoteControInstruction::Operator&) {});
    return true;
  }
  int GetType() const override { return 0; }
  const char* GetName() override { return "Note"; }
  bool CheckDirtyData() override {
    Called("CheckDirtyData");
    // Notebooks first, notes only when no notebook waits, as the note worker asks.
    NoteDBModule store;
    return store.CheckNoteBookDirtyDataExists() || store.CheckNoteDirtyDataExists();
  }
  bool ClearFullSync() override {
    Called("ClearFullSync");
    if (beforeClear) beforeClear();
    bool ok = ClearSyncedData();
    if (afterClear) afterClear();
    return ok;
  }
  bool CleansLocalDirtyData() override {
    Called("CleansLocalDirtyData");
    return RenewLocalGuids();
  }
  bool QuitSync() override {
    Called("QuitSync");
    return quitSync;
  }
  bool CheckFirstSync() override {
    Called("CheckFirstSync");
    return firstSync;
  }
  bool ClearTableData() override {
    Called("ClearTableData");
    if (beforeClear) beforeClear();
    return true;
  }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
  }

  std::atomic<bool> firstSync{false};
  std::atomic<bool> quitSync{true};
  // Set before the flow starts; run on the instruction thread.
  std::function<void()> beforeClear;
  std::function<void()> afterClear;

 private:
  // Synced notebooks, then each synced note's tags and resources, then the synced notes.
  static bool ClearSyncedData() {
    NoteDBModule store;
    std::list<std::shared_ptr<Note>> synced;
    bool ok = store.DeleteNotebookSync() && store.GetAllNoteSync(synced);
    for (const auto& note : synced) {
      std::list<std::shared_ptr<Tag>> tags;
      std::list<std::shared_ptr<Resource>> resources;
      if (store.GetTagByNoteGUID(note->guid, tags) && !tags.empty()) ok = store.DeleteTagSync(note->guid) && ok;
      if (store.GetResourceByNoteGUID(note->guid, resources) && !resources.empty()) {
        ok = store.DeleteResourceSync(note->guid) && ok;
      }
    }
    return store.DeleteNoteSync() && ok;
  }
  // Every local notebook and note gets a new guid; the physically deleted ones go.
  static bool RenewLocalGuids() {
    NoteDBModule store;
    std::list<std::shared_ptr<Notebook>> notebooks;
    std::list<std::shared_ptr<Note>> notes;
    bool ok = store.GetAllNotebook(notebooks);
    for (const auto& notebook : notebooks) {
      ok = (notebook->deleted == kPhysicallyDeleted ? store.DeleteNotebook(notebook->guid)
                                                    : store.RenewNotebookGuid(notebook->id, notebook->guid,
                                                                              Tool::GetGUID())) &&
           ok;
    }
    ok = store.GetAllNote(notes) && ok;
    for (const auto& note : notes) {
      ok = (note->deleted == kPhysicallyDeleted ? store.DeleteNote(note->guid)
                                                : notetest::RekeyWithFreshGuids(store, note->guid,
                                                                                Tool::GetGUID())) &&
           ok;
    }
    return ok;
  }
  static constexpr std::int32_t kPhysicallyDeleted = -1;

  void Called(const char* name) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(name);
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

}  // namespace SyncService

using namespace SyncService;
using Clock = std::chrono::steady_clock;

namespace {
namespace OLMAR_UNITY_ID {

struct USNs {
  std::int64_t note = -99, todo = -99, doc = -99;
  bool operator==(const USNs& o) const { return note == o.note && todo == o.todo && doc == o.doc; }
};

std::ostream& operator<<(std::ostream& os, const USNs& u) {
  return os << "(" << u.note << ", " << u.todo << ", " << u.doc << ")";
}

// The reply text the window gets, byte for byte; only the task id comes from the message.
std::string ReplyText(int moduleId, const std::string& cmd, const std::string& exdata, const std::string& resMsg,
                      const std::string& sent) {
  const std::string taskId = std::to_string(Parse(sent)["msg"]["taskId"].asInt());
  return "{\"moduleId\":" + std::to_string(moduleId) + ",\"msg\":{\"cmd\":\"" + cmd + "\",\"exdata\":\"" + exdata +
         "\",\"recordIdTable\":[],\"resCode\":0,\"resMsg\":\"" + resMsg + "\",\"taskId\":" + taskId + "}}";
}

class AccountChecks : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    storage = testsupport::MakeTempDir("store");
    auto worker = std::make_unique<StoreNoteWorker>();
    notes = worker.get();
    ASSERT_TRUE(MakeManager(std::move(worker)));
    NoteDBModule store;
    ASSERT_TRUE(store.InitNoteBookTable());
    ASSERT_TRUE(store.InitNoteTable());
    ASSERT_TRUE(store.InitTagTable());
    ASSERT_TRUE(store.InitResourceTable());
  }

 public:

  // --- the store, written through the table modules

  void AddNote(const std::string& guid, std::int64_t usn, int dirty, int localDataStatus = 0) {
    std::shared_ptr<Note> note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
    note->guid = guid;
    note->updateSequenceNum = usn;
    note->noteBookGuid = "nb";
    note->title = "title of " + guid;
    NoteDBModule store;
    ASSERT_TRUE(store.WriteCloudElementLocally(note));
    // A cloud copy is written clean; the local marks come after, as the window's edits set them.
    ASSERT_TRUE(store.UpdateElementLocalVaule(note, "dirty", std::to_string(dirty), false, ""));
    ASSERT_TRUE(store.UpdateElementLocalVaule(note, "localDataStatus", std::to_string(localDataStatus), false, ""));
  }
  void AddDocument(const std::string& guid, int dirty, int localDataStatus = 0) {
    Document doc;
    doc.guid = guid;
    doc.updateSequenceNum = 3;
    doc.name = guid + ".pdf";
    doc.mime = "pdf";
    doc.localDataStatus = localDataStatus;
    DatabaseHelper* db = NoteControlInfo::GetInstance()->GetDatabaseHelper();
    ASSERT_TRUE(db->Update(doc.GetReplaceSQL(SQLOperatorType::Insert)));
    if (dirty) MarkDocumentDirty(doc);
  }
  static void MarkDocumentDirty(Document& doc) {
    doc.dirty = 1;
    ASSERT_TRUE(NoteControlInfo::GetInstance()->GetDatabaseHelper()->Update(doc.GetReplaceSQL(SQLOperatorType::Update)));
  }
  void StoreUSNs(const std::string& openId, std::int64_t note, std::int64_t todo, std::int64_t doc) {
    UserDBModule users;
    ASSERT_TRUE(users.InsertIfNotExist(openId));
    ASSERT_TRUE(users.SetValue(openId, "noteUSN", std::to_string(note), false));
    ASSERT_TRUE(users.SetValue(openId, "todoUSN", std::to_string(todo), false));
    ASSERT_TRUE(users.SetValue(openId, "documentUSN", std::to_string(doc), false));
  }
  static USNs StoredUSNs(const std::string& openId) {
    User row;
    row.userId = openId;
    USNs u;
    if (!UserDBModule().ReadUserUSNInfo(row)) return u;
    u.note = row.noteUSN;
    u.todo = row.todoUSN;
    u.doc = row.documentUSN;
    return u;
  }
  // guid -> (usn, dirty) of every note row.
  static std::map<std::string, std::pair<std::int64_t, int>> Notes() {
    std::list<std::shared_ptr<Note>> list;
    EXPECT_TRUE(NoteDBModule().GetAllNote(list));
    std::map<std::string, std::pair<std::int64_t, int>> out;
    for (const auto& n : list) out[n->guid] = {n->updateSequenceNum, n->dirty};
    return out;
  }

  // --- the window

  void Start() { manager->Start(); }
  // USER_LOG_IN as the window sends it; returns once the account is set up.
  void SignIn(const std::string& openId, int page = 0) {
    const int before = CountId(USER_LOG_IN);
    Json::Value ex;
    ex["openId"] = openId;
    ex["token"] = "tok-" + openId;
    ex["storageDir"] = storage;
    ex["noteSyncOn"] = 0;
    ex["currentRoutePath"]["note"] = page;
    Json::Value cmd;
    cmd["cmd"] = "USER_LOG_IN";
    cmd["exdata"] = Json::writeString(Json::StreamWriterBuilder(), ex);
    manager->Receive(Json::writeString(Json::StreamWriterBuilder(), cmd));
    ASSERT_TRUE(WaitUntil([&] { return CountId(USER_LOG_IN) > before; }));
  }
  // Sends the command and returns the first reply named replyCmd that follows it ("" when none
  // came within the time-out).
  std::string Ask(const std::string& command, const std::string& replyCmd, int timeoutMs = 5000) {
    const std::size_t from = host.MessageCount();
    manager->Receive(command);
    weavehost::SentMessage m;
    const std::string piece = "\"cmd\":\"" + replyCmd + "\"";
    if (!host.WaitForText(piece, timeoutMs, &m, from)) return std::string();
    return m.text;
  }
  std::string LoginCheck(const std::string& openId) {
    Json::Value ex;
    ex["type"] = 1;
    ex["openId"] = openId;
    Json::Value cmd;
    cmd["cmd"] = "CHECK_LOCAL_DATA_COMMON";
    cmd["exdata"] = Json::writeString(Json::StreamWriterBuilder(), ex);
    return Ask(Json::writeString(Json::StreamWriterBuilder(), cmd), "IS_HAS_LOCAL_DIRTY_DATA_COMMON");
  }
  std::string LogoutCheck() {
    return Ask(R"({"cmd":"CHECK_LOCAL_DATA_COMMON","exdata":"{\"type\":2}"})", "IS_HAS_LOCAL_DIRTY_DATA_COMMON");
  }
  std::string SwitchCheck() { return Ask(R"({"cmd":"CHECK_LOCAL_DATA_SINGLE"})", "IS_HAS_LOCAL_DIRTY_DATA_SINGLE"); }
  std::string FullSyncCheck() { return Ask(R"({"cmd":"CHECK_ALL_SYNC"})", "IS_HAS_ALL_SYNC_COMMON"); }
  std::string SyncedCheck() { return Ask(R"({"cmd":"CHECK_SYNCED_DATA_COMMON"})", "IS_HAS_SYNCED_DATA_COMMON"); }

  static std::string Common(const std::string& cmd, const std::string& exdata, const std::string& sent) {
    return ReplyText(2, cmd, exdata, " ", sent);
  }
  static std::string Exdata(const std::string& sent) { return Parse(sent)["msg"]["exdata"].asString(); }

  std::string storage;
  StoreNoteWorker* notes = nullptr;  // owned by the manager
};

// ------------------------------------------------------------------------------------------
// The checks against empty, clean and dirty stores

struct StoreCase {
  const char* name;
  std::function<void(AccountChecks&)> fill;  // runs before the sign-in of "A"
  const char* localData;                     // login "A", logout and single-module checks
  const char* fullSync;
  const char* synced;
  bool todoAsked;  // the note worker had nothing, so the to-do worker was asked
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class StoreChecks : public AccountChecks, public ::testing::WithParamInterface<StoreCase> {
 public:
  void Fill() { GetParam().fill(*this); }
};

TEST_P(StoreChecks, EachCheckAnswersFromTheStoreWithItsExactText) {
  const StoreCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Fill());
  Start();
  ASSERT_NO_FATAL_FAILURE(SignIn("A"));

  std::string sent = LoginCheck("A");
  EXPECT_EQ(sent, Common("IS_HAS_LOCAL_DIRTY_DATA_COMMON", c.localData, sent));
  sent = LogoutCheck();
  EXPECT_EQ(sent, Common("IS_HAS_LOCAL_DIRTY_DATA_COMMON", c.localData, sent));
  sent = SwitchCheck();
  EXPECT_EQ(sent, ReplyText(4, "IS_HAS_LOCAL_DIRTY_DATA_SINGLE", c.localData, "", sent));
  // Another account wins over whatever the store holds.
  sent = LoginCheck("B");
  EXPECT_EQ(sent, Common("IS_HAS_LOCAL_DIRTY_DATA_COMMON", "2", sent));
  sent = FullSyncCheck();
  EXPECT_EQ(sent, Common("IS_HAS_ALL_SYNC_COMMON", c.fullSync, sent));
  sent = SyncedCheck();
  EXPECT_EQ(sent, Common("IS_HAS_SYNCED_DATA_COMMON", c.synced, sent));

  // Each of the four probes asked the document engine to mark its cached changes first.
  EXPECT_EQ(CountId(DOC_SYNC_SET_DIRTY_DATA), 4);
  int todoAsked = 0;
  for (const auto& q : ToDoQueries())
    if (q == "CheckDirtyData") ++todoAsked;
  EXPECT_EQ(todoAsked, c.todoAsked ? 4 : 0);
}

const StoreCase kStoreCases[] = {
    {"Empty", [](AccountChecks&) {}, "0", "0", "0", true},
    {"Clean",
     [](AccountChecks& t) {
       t.AddNote("n1", 7, 0);
       t.AddNote("n2", 8, 0);
       t.AddDocument("d1", 0);
       t.StoreUSNs("A", 8, 0, 3);
     },
     "0", "0", "1", true},
    {"DirtyNote",
     [](AccountChecks& t) {
       t.AddNote("n1", 7, 0);
       t.AddNote("local", -1, 1);
       t.StoreUSNs("A", 7, 0, 0);
     },
     "1", "0", "1", false},
    {"NeverSyncedDirtyNote", [](AccountChecks& t) { t.AddNote("local", -1, 1); }, "1", "0", "0", false},
    // Held out of the upload by its stored status, yet still a local change to the dirty check.
    {"NoteHeldOutOfUpload", [](AccountChecks& t) { t.AddNote("held", 7, 1, 10); }, "1", "0", "0", false},
    {"DirtyDocument",
     [](AccountChecks& t) {
       t.AddNote("n1", 7, 0);
       t.AddDocument("d1", 1);
     },
     "1", "0", "0", true},
    {"DocumentHeldOutOfUpload", [](AccountChecks& t) { t.AddDocument("d1", 1, 10); }, "0", "0", "0", true},
    {"DocumentOnlyInTheUploadCache",
     [](AccountChecks& t) {
       t.AddDocument("cached", 0);
       // The document engine marks what waits in its upload cache when the probe asks.
       t.SetDocHook([](int id, const std::string&) {
         if (id != DOC_SYNC_SET_DIRTY_DATA) return;
         Document doc;
         doc.guid = "cached";
         doc.updateSequenceNum = 3;
         doc.name = "cached.pdf";
         doc.mime = "pdf";
         AccountChecks::MarkDocumentDirty(doc);
       });
     },
     "1", "0", "0", true},
    {"ToDoChangesOnly",
     [](AccountChecks& t) {
       t.AddNote("n1", 7, 0);
       t.AddDirtyToDo("t1");
     },
     "1", "0", "0", true},
    {"FirstSyncRunning",
     [](AccountChecks& t) {
       t.notes->firstSync = true;
       t.StoreUSNs("A", 0, -1, 0);
     },
     "0", "1", "0", true},
    {"OnlyDocumentsSynced", [](AccountChecks& t) { t.StoreUSNs("A", 0, -1, 5); }, "0", "0", "1", true},
    {"OnlyToDosSynced", [](AccountChecks& t) { t.StoreUSNs("A", -1, 2, 0); }, "0", "0", "1", true},
};

INSTANTIATE_TEST_SUITE_P(AccountStores, StoreChecks, ::testing::ValuesIn(kStoreCases),
                         [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------------------------------
// Which account the store belongs to

TEST_F(AccountChecks, LoginCheckAnswersTwoOnlyForAnotherRealAccount) {
  struct Case {
    std::string login;
    std::string clean, dirty;
  };
  // Exact byte comparison: case and blanks count.
  const std::vector<Case> noOwner = {{"A", "0", "1"}, {"a", "0", "1"}, {"", "0", "1"}, {"B", "0", "1"}};
  const std::vector<Case> ownerA = {
      {"A", "0", "1"}, {"a", "2", "2"}, {"", "2", "2"}, {"B", "2", "2"}, {"A ", "2", "2"}};
  auto check = [&](const std::vector<Case>& cases, const char* owner, bool dirty) {
    for (const auto& c : cases) {
      std::string sent = LoginCheck(c.login);
      EXPECT_EQ(sent, Common("IS_HAS_LOCAL_DIRTY_DATA_COMMON", dirty ? c.dirty : c.clean, sent))
          << "owner '" << owner << "' login '" << c.login << "' dirty " << dirty;
    }
  };
  AddNote("synced", 4, 0);
  check(noOwner, "", false);  // nobody signed in yet
  Start();                    // a tourist start makes the store the visitor's
  check(noOwner, "visitor", false);
  AddNote("local", -1, 1);
  check(noOwner, "visitor", true);
  ASSERT_NO_FATAL_FAILURE(SignIn("A"));
  check(ownerA, "A", true);  // another account wins over local changes
}

// ------------------------------------------------------------------------------------------
// Clearing and keeping

struct ClearCase {
  const char* name;
  const char* command;
  const char* reply;  // "" for none
  bool rekeyed;
  bool signsOut;
};

void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.name; }

class ClearFlows : public AccountChecks, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearFlows, SyncedDataGoesLocalChangesStayAndUsnsAreZeroBeforeAnyRowGoes) {
  const ClearCase& c = GetParam();
  AddNote("s1", 7, 0);
  AddNote("s2", 8, 0);
  AddNote("m1", 9, 1);      // synced, then changed here
  AddNote("l1", -1, 1);     // never uploaded
  AddDocument("d1", 0);
  StoreUSNs("A", 9, 4, 3);
  StoreUSNs("B", 5, 5, 5);  // another account's row on this device
  Start();
  ASSERT_NO_FATAL_FAILURE(SignIn("A"));
  EXPECT_EQ(Exdata(SyncedCheck()), "1");

  USNs atNoteClear, atDocClear;
  notes->beforeClear = [&] { atNoteClear = StoredUSNs("A"); };
  SetDocHook([&](int id, const std::string&) {
    if (id == DOC_SYNC_CLEAR_FINISH_DATA) atDocClear = StoredUSNs("A");
  });
  const std::size_t docFrom = DocReceived().size();
  notes->ClearCalls();
  ResetToDoRecord();

  if (*c.reply) {
    std::string sent = Ask(std::string("{\"cmd\":\"") + c.command + "\"}", c.reply);
    EXPECT_EQ(sent, Common(c.reply, " ", sent));
  } else {
    manager->Receive(std::string("{\"cmd\":\"") + c.command + "\"}");
  }
  // Queued behind the flow: its answer means the flow has ended.
  std::string sent = SyncedCheck();
  EXPECT_EQ(sent, Common("IS_HAS_SYNCED_DATA_COMMON", "0", sent));

  // The mended order: the USNs were already 0 when the first synced row was deleted.
  EXPECT_EQ(atNoteClear, (USNs{0, 0, 0}));
  EXPECT_EQ(atDocClear, (USNs{0, 0, 0}));
  EXPECT_EQ(StoredUSNs("A"), (USNs{0, 0, 0}));
  EXPECT_EQ(StoredUSNs("B"), (USNs{0, 0, 0}));

  auto rows = Notes();
  ASSERT_EQ(rows.size(), 2u);
  if (c.rekeyed) {
    for (const auto& r : rows) {
      EXPECT_TRUE(r.first != "m1" && r.first != "l1") << r.first;
      EXPECT_EQ(r.first.size(), 32u);
      EXPECT_EQ(r.second, (std::pair<std::int64_t, int>(-1, 1))) << r.first;
    }
  } else {
    EXPECT_EQ(rows.count("m1"), 1u);
    EXPECT_EQ(rows.count("l1"), 1u);
    EXPECT_EQ(rows["m1"], (std::pair<std::int64_t, int>(9, 1)));
  }

  // Workers in list order, clearing before re-keying; then the documents.
  std::vector<std::string> noteCalls = {"ClearFullSync"};
  std::vector<std::string> todoCalls = {"ClearFullSync"};
  if (c.rekeyed) {
    noteCalls.push_back("CleansLocalDirtyData");
    todoCalls.push_back("CleansLocalDirtyData");
  }
  EXPECT_EQ(notes->Calls(), noteCalls);
  EXPECT_EQ(ToDoQueries(), todoCalls);
  std::vector<int> docIds;
  auto received = DocReceived();
  for (std::size_t i = docFrom; i < received.size(); ++i)
    if (received[i].first == USER_LOG_OUT || received[i].first == DOC_SYNC_CLEAR_FINISH_DATA ||
        received[i].first == DOC_SYNC_CLEAN_DIRTY_DATA)
      docIds.push_back(received[i].first);
  std::vector<int> expectedIds;
  if (c.signsOut) expectedIds.push_back(USER_LOG_OUT);
  expectedIds.push_back(DOC_SYNC_CLEAR_FINISH_DATA);
  if (c.rekeyed) expectedIds.push_back(DOC_SYNC_CLEAN_DIRTY_DATA);
  EXPECT_EQ(docIds, expectedIds);

  // After a sign-out the store is the visitor's: no other account owns the kept changes.
  sent = LoginCheck("B");
  EXPECT_EQ(Exdata(sent), c.signsOut ? "1" : "2");
}

const ClearCase kClearCases[] = {
    {"SwitchSyncOff", "CLEAR_SYNCED_LOCAL_DATA_COMMON", "FINISH_CLEAR_SYNCED_DATA_COMMON", false, false},
    {"ChangeAccount", "CHANGE_ACCOUNT_CLEAR_SYNCED_COMMON", "FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON_LOGIN", true, false},
    {"SaveDataAndSync", "SAVE_DATA_AND_SYNC_COMMON", "", true, false},
    {"ConfirmLogout", "CONFIRM_LOGOUT", "FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON", false, true},
};

INSTANTIATE_TEST_SUITE_P(AccountFlows, ClearFlows, ::testing::ValuesIn(kClearCases),
                         [](const ::testing::TestParamInfo<ClearCase>& info) { return std::string(info.param.name); });

TEST_F(AccountChecks, CrashRightAfterTheSyncedNotesWentLeavesNoUsnOverMissingNotes) {
  AddNote("s1", 7, 0);
  AddNote("l1", -1, 1);
  StoreUSNs("A", 7, 2, 3);
  Start();
  ASSERT_NO_FATAL_FAILURE(SignIn("A"));
  // The process "dies" right after the note worker deleted its synced rows: nothing of the flow
  // after that step runs.
  notes->afterClear = [] { throw std::runtime_error("power lost"); };
  manager->Receive(R"({"cmd":"CLEAR_SYNCED_LOCAL_DATA_COMMON"})");
  EXPECT_EQ(Exdata(SyncedCheck()), "0");
  EXPECT_FALSE(host.WaitForText("FINISH_CLEAR_SYNCED_DATA_COMMON", 50));
  EXPECT_EQ(CountId(DOC_SYNC_CLEAR_FINISH_DATA), 0);
  EXPECT_EQ(Notes().count("s1"), 0u);
  // What the next start reads: nothing synchronised, so the next sync downloads everything.
  EXPECT_EQ(StoredUSNs("A"), (USNs{0, 0, 0}));
}

TEST_F(AccountChecks, FirstSyncEndingWhileTheNoteWorkerWaitsLeavesNoUsnBehind) {
  AddNote("s1", 7, 0);
  StoreUSNs("A", 0, 0, 0);
  Start();
  ASSERT_NO_FATAL_FAILURE(SignIn("A"));
  // The first sync finishes during the note worker's wait and stores its USN.
  notes->beforeClear = [] { UserDBModule().SetValue("A", "noteUSN", "11", false); };
  std::string sent = Ask(R"({"cmd":"CHANGE_ACCOUNT_CLEAR_SYNCED_COMMON"})", "FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON_LOGIN");
  EXPECT_FALSE(sent.empty());
  EXPECT_TRUE(Notes().empty());
  EXPECT_EQ(StoredUSNs("A"), (USNs{0, 0, 0}));
  EXPECT_EQ(Exdata(SyncedCheck()), "0");
}

TEST_F(AccountChecks, ClearAllLocalDataResetsUsnsBeforeTheTablesAreEmptied) {
  AddNote("s1", 7, 0);
  AddDocument("d1", 1);
  StoreUSNs("A", 7, 2, 3);
  Start();
  ASSERT_NO_FATAL_FAILURE(SignIn("A"));
  USNs atClear;
  notes->beforeClear = [&] { atClear = StoredUSNs("A"); };
  std::string sent = Ask(R"({"cmd":"CLEAR_ALL_LOCAL_DATA_COMMON"})", "FINISH_CLEAR_ALL_LOCAL_DATA_COMON_LOGIN");
  EXPECT_EQ(sent, Common("FINISH_CLEAR_ALL_LOCAL_DATA_COMON_LOGIN", " ", sent));
  EXPECT_EQ(atClear, (USNs{0, 0, 0}));
  EXPECT_EQ(StoredUSNs("A"), (USNs{0, 0, 0}));
  EXPECT_EQ(notes->Calls(), std::vector<std::string>{"ClearTableData"});
  EXPECT_EQ(ToDoQueries(), std::vector<std::string>{"ClearTableData"});
  EXPECT_EQ(Exdata(LogoutCheck()), "0");  // the dirty document went with table Document
}

TEST_F(AccountChecks, DocumentEngineFailuresAreLoggedAndTheFlowGoesOn) {
  // Log records of the plug-in go to the notes log, as the plug-in entry sets it up.
  ASSERT_NE(pSysLog, nullptr);
  OpenNoteLog();
  AddNote("s1", 7, 0);
  AddNote("l1", -1, 1);
  StoreUSNs("A", 7, 0, 0);
  Start();
  ASSERT_NO_FATAL_FAILURE(SignIn("A"));
  SetDocResult(DOC_SYNC_CLEAR_FINISH_DATA, false);
  SetDocResult(DOC_SYNC_CLEAN_DIRTY_DATA, false);
  std::string sent = Ask(R"({"cmd":"CHANGE_ACCOUNT_CLEAR_SYNCED_COMMON"})", "FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON_LOGIN");
  EXPECT_EQ(sent, Common("FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON_LOGIN", " ", sent));
  EXPECT_TRUE(LogHas("doc ClearFinishData fail."));
  EXPECT_TRUE(LogHas("pDocWorker CleansLocalDirtyData fail."));
  EXPECT_TRUE(LogHas("user clearing completed"));
  EXPECT_TRUE(LogHas("Note clearing completed"));
  EXPECT_TRUE(LogHas("ToDo clearing completed"));
  EXPECT_EQ(StoredUSNs("A"), (USNs{0, 0, 0}));
  EXPECT_EQ(Notes().size(), 1u);
  EXPECT_EQ(Notes().count("l1"), 0u);  // re-keyed all the same
}

// ------------------------------------------------------------------------------------------
// The final upload before a sign-out

TEST_F(AccountChecks, FinalUploadRepliesZeroOnlyWhenEveryPartSucceeded) {
  user.noteSyncOn = true;
  // Signed in, so the to-do worker's final pass reaches the cloud as this account.
  user.isTourist = false;
  user.openId = "A";
  user.token = "tok-A";
  user.storageDir = storage;
  host.SetUserInfo(user, true);
  cloud.AddAccount(user.openId, user.token);
  Start();
  struct Case {
    bool doc, note, todo;
    const char* exdata;
  };
  const std::vector<Case> cases = {
      {true, true, true, "0"}, {false, true, true, "1"}, {true, false, true, "1"}, {true, true, false, "1"}};
  for (const auto& c : cases) {
    SetDocResult(DOC_LOGOUT_SYNC, c.doc);
    notes->quitSync = c.note;
    // The real to-do worker's pass fails when the cloud refuses its count.
    cloud.ClearFaults();
    if (!c.todo) {
      standin::cloud::CloudFault refused;
      refused.transport.status = 500;
      cloud.SetFault(standin::cloud::paths::kSyncState, refused);
    }
    ResetToDoRecord();
    notes->ClearCalls();
    std::string sent = Ask(R"({"cmd":"SYNC_LOCAL_DIRTY_DATA_COMMON"})", "FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON");
    EXPECT_EQ(sent, Common("FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON", c.exdata, sent))
        << c.doc << c.note << c.todo;
    // Nobody stops early: both workers upload whatever failed before them.
    EXPECT_EQ(notes->Calls(), std::vector<std::string>{"QuitSync"});
    EXPECT_EQ(ToDoQueries(), std::vector<std::string>{"QuitSync"});
  }
  EXPECT_EQ(CountId(DOC_LOGOUT_SYNC), 4);
}

// ------------------------------------------------------------------------------------------
// A whole account switch

TEST_F(AccountChecks, SwitchingAccountsReKeysTheKeptChangesForTheNextAccount) {
  AddNote("s1", 7, 0);
  AddNote("m1", 9, 1);
  AddNote("l1", -1, 1);
  AddDocument("d1", 0);
  StoreUSNs("A", 9, 4, 3);
  Start();
  ASSERT_NO_FATAL_FAILURE(SignIn("A"));

  // The window asks before signing B in; A owns the store.
  std::string sent = LoginCheck("B");
  EXPECT_EQ(sent, Common("IS_HAS_LOCAL_DIRTY_DATA_COMMON", "2", sent));
  sent = Ask(R"({"cmd":"CHANGE_ACCOUNT_CLEAR_SYNCED_COMMON"})", "FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON_LOGIN");
  EXPECT_EQ(sent, Common("FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON_LOGIN", " ", sent));

  auto rows = Notes();
  ASSERT_EQ(rows.size(), 2u);
  std::set<std::string> rekeyed;
  for (const auto& r : rows) {
    rekeyed.insert(r.first);
    EXPECT_EQ(r.second, (std::pair<std::int64_t, int>(-1, 1)));
  }
  EXPECT_EQ(rekeyed.count("m1") + rekeyed.count("l1") + rekeyed.count("s1"), 0u);

  const std::size_t docFrom = DocReceived().size();
  ASSERT_NO_FATAL_FAILURE(SignIn("B", 2));
  auto received = DocReceived();
  std::vector<std::pair<int, std::string>> login(received.begin() + static_cast<std::ptrdiff_t>(docFrom),
                                                  received.end());
  std::vector<std::pair<int, std::string>> expected = {
      {DOC_SET_TOKEN, "tok-B"}, {DOC_SET_OPENID, "B"}, {USER_LOG_IN, "2"}};
  EXPECT_EQ(login, expected);
  EXPECT_EQ(StoredUSNs("B"), (USNs{0, 0, 0}));  // B's row was added at sign-in

  // The kept changes are now B's, waiting for upload.
  sent = LoginCheck("B");
  EXPECT_EQ(sent, Common("IS_HAS_LOCAL_DIRTY_DATA_COMMON", "1", sent));
  sent = SyncedCheck();
  EXPECT_EQ(sent, Common("IS_HAS_SYNCED_DATA_COMMON", "0", sent));
  EXPECT_EQ(Exdata(LoginCheck("A")), "2");
  EXPECT_EQ(Notes(), rows);  // the checks only read
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
