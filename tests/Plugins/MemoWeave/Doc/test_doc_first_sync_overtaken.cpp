// A first document sync that a window command overtakes: the plug-in's manager with the real
// document engine (and no note or to-do worker), signed in to the stand-in cloud, starts its first
// pass; the stand-in holds the pass at one of its requests while the window sends one of the
// commands of a sign-in. Whatever the command and the step, once the engine has no pass left to
// run every cloud document has its row and its file, the local document is in the cloud, and the
// stored counter owes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSync.h"
#include "Plugins/MemoWeave/Doc/DocWorker.h"
#include "Plugins/MemoWeave/Framework/IReportWorker.h"
#include "Plugins/MemoWeave/Framework/SubModuleWorker.h"
#include "Plugins/MemoWeave/Framework/SyncManager.h"
#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/FaultTable.h"
#include "outside/cloud/StandinCloud.h"
#include "outside/cloud/SyncStore.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/MemoWeave/support/NoteLog.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
namespace paths = standin::cloud::paths;

const char* const kOpenId = "overtaken-open";
const char* const kToken = "overtaken-token";
const char* const kGetBatch = "/tbusiness/document/getBatch";
const char* const kCreateSync = "/tbusiness/sync/createSync";
constexpr int kBoundMs = 30000;

struct CloudDocument {
  const char* guid;
  const char* name;
  const char* bytes;
  int deleted;  // 1 live, 0 in the cloud's recycle bin
};
// Two live documents and one in the recycle bin, as another device left them.
const CloudDocument kCloudDocuments[] = {
    {"od-plan", "plan.txt", "the harbour plan", 1},
    {"od-list", "list's.txt", "the packing list", 1},
    {"od-old", "old.txt", "last year's plan", 0},
};
// A document made here before the sign-in, never uploaded.
const CloudDocument kLocalDocument = {"od-mine", "mine.txt", "written on this computer", 1};

// The steps of a first pass, each named by the request the stand-in holds.
struct Step {
  const char* name;
  const char* path;
};
const Step kSteps[] = {
    {"CloudCounter", paths::kSyncState},   {"ChangePages", paths::kSyncChunk}, {"RecycleBinRecords", kGetBatch},
    {"FileAddress", paths::kFileInfo},     {"FileBytes", paths::kDownload},    {"UploadSlot", paths::kPreUpload},
    {"UploadRecord", kCreateSync},
};

// A window command of a sign-in, and how the test sees that the plug-in has taken it in.
enum class Landing { Instruction, SignOutPass };
struct Command {
  const char* name;
  Landing landing;
  std::function<std::string(const std::string& storage)> json;
};
const Command kCommands[] = {
    {"SyncLocalDirtyData", Landing::SignOutPass,
     [](const std::string&) { return std::string(R"({"cmd":"SYNC_LOCAL_DIRTY_DATA_COMMON","taskId":3})"); }},
    {"UserLogIn", Landing::Instruction,
     [](const std::string& storage) {
       Json::Value ex(Json::objectValue);
       ex["openId"] = kOpenId;
       ex["token"] = kToken;
       ex["storageDir"] = storage;
       ex["noteSyncOn"] = 1;
       ex["currentRoutePath"]["note"] = 2;  // the document page
       Json::Value cmd(Json::objectValue);
       cmd["cmd"] = "USER_LOG_IN";
       cmd["exdata"] = Json::FastWriter().write(ex);
       return Json::FastWriter().write(cmd);
     }},
    {"OpenSyncButton", Landing::Instruction,
     [](const std::string&) { return std::string(R"({"cmd":"OPEN_SYNC_BUTTON","taskId":4})"); }},
    {"DocTabActive", Landing::Instruction,
     [](const std::string&) { return std::string(R"({"cmd":"DOC_TAB_ACTIVE","taskId":5})"); }},
    {"CheckLocalData", Landing::Instruction,
     [](const std::string&) {
       return std::string(R"({"cmd":"CHECK_LOCAL_DATA_COMMON","taskId":6,"exdata":"{\"type\":1,\"openId\":\"overtaken-open\"}"})");
     }},
};

std::string Md5(const std::string& bytes) {
  std::string out;
  testsupport::RunProgram({"md5sum"}, &out, bytes);
  return out.substr(0, 32);
}

// One signed-in plug-in with its own cloud, store and folders; the stand-in delays the first
// answer to holdPath by holdMs.
class World {
 public:
  World(const char* holdPath, int holdMs) : m_holdMs(holdMs) {
    notetest::OpenNoteLog();
    m_logStart = notetest::LogText().size();
    started = cloud.Start();
    if (!started) return;
    cloud.AddAccount(kOpenId, kToken);
    for (const CloudDocument& d : kCloudDocuments) Seed(d);
    SyncUserInfo user;
    user.openId = kOpenId;
    user.token = kToken;
    user.isTourist = false;
    user.noteSyncOn = true;
    user.databaseDir = testsupport::MakeTempDir("overtaken-db") + "/";
    user.storageDir = storage = testsupport::MakeTempDir("overtaken-storage");
    db = user.databaseDir + "NoteSync.db";
    host.SetUserInfo(user, true);
    host.SetHost(cloud.BaseUrl());
    host.SetLoopTime(3600);  // no timer poll while the test runs
    auto engineOwned = std::make_unique<SyncService::DocWorker>();
    engine = engineOwned.get();
    manager = std::make_unique<SyncService::SyncManager>();
    started = manager->Init(&host, SyncService::SyncManager::Workers(), std::move(engineOwned), nullptr);
    if (!started) return;
    documents = SyncService::NoteControlInfo::GetInstance()->GetDocumentAssets();
    AddLocalDocument();
    standin::cloud::CloudFault hold;
    hold.transport.delayMs = holdMs;
    cloud.SetFault(holdPath, hold, 1);
    manager->Start();  // the plug-in starts signed in
  }
  ~World() {
    manager.reset();
    SyncService::NoteControlInfo::GetInstance()->SetSyncController(nullptr);
    cloud.Stop();
  }

  // The plug-in's log since this world began.
  bool Logged(const std::string& piece) const {
    return notetest::LogText().find(piece, m_logStart) != std::string::npos;
  }
  // Whether the held answer to path (the longest one to that path; the others go at once) was
  // still held at the time given.
  bool HeldAt(const std::string& path, std::chrono::steady_clock::time_point at) const {
    const standin::cloud::ServedSpan* held = nullptr;
    const auto spans = cloud.ServedSpans();
    for (const auto& span : spans)
      if (span.path == path && (!held || span.end - span.start > held->end - held->start)) held = &span;
    if (!held || held->end - held->start < std::chrono::milliseconds(m_holdMs)) return true;  // not answered yet
    return at < held->end;
  }
  // Waits until the window command went through the plug-in's instruction thread: a command
  // queued behind it there has answered.
  bool InstructionsDone() {
    const std::size_t from = host.MessageCount();
    manager->Receive(R"({"cmd":"CHECK_SYNCED_DATA_COMMON","taskId":90})");
    return host.WaitForText("IS_HAS_SYNCED_DATA_COMMON", kBoundMs, nullptr, from);
  }
  bool EngineIdle() const { return engine->m_docSync->queue().Size() == 0 && !engine->m_docSync->IsExistSync(); }

  std::string Sql(const std::string& sql) const {
    std::string out;
    testsupport::RunProgram(testsupport::SqliteArgs(db, sql), &out);
    return out;
  }
  // "guid/name" -> bytes of every file in the documents folder.
  std::map<std::string, std::string> Disk() const {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(documents, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file())
        out[fs::relative(it->path(), documents).string()] = testsupport::ReadFile(it->path().string());
    return out;
  }
  std::string CloudBytesOfLocal() const {
    const Json::Value mine = cloud.Element(kOpenId, standin::cloud::kSyncDocuments, kLocalDocument.guid);
    return mine.isObject() ? cloud.FileBytes(mine["documentKey"].asString()) : std::string();
  }
  // Every cloud document's file on disk, the local one in the cloud, and nothing running or
  // waiting in the engine.
  bool Settled() const {
    if (!EngineIdle()) return false;
    const auto disk = Disk();
    for (const CloudDocument& d : kCloudDocuments) {
      auto it = disk.find(std::string(d.guid) + "/" + d.name);
      if (it == disk.end() || it->second != d.bytes) return false;
    }
    return CloudBytesOfLocal() == kLocalDocument.bytes;
  }

  bool started = false;
  standin::cloud::StandinCloud cloud;
  weavehost::RecordingController host;
  std::string db, storage, documents;
  SyncService::DocWorker* engine = nullptr;
  std::unique_ptr<SyncService::SyncManager> manager;

 private:
  void Seed(const CloudDocument& c) {
    Json::Value d(Json::objectValue);
    d["guid"] = c.guid;
    d["name"] = c.name;
    d["mime"] = "txt";
    d["documentKey"] = cloud.SeedFile(kOpenId, c.name, c.bytes, 3, "txt");
    d["domainAddr"] = cloud.FileServiceUrl();
    d["documentSize"] = static_cast<int>(std::string(c.bytes).size());
    d["deleted"] = c.deleted;
    // Changed three days ago: a recycle-bin copy older than a year is not synced.
    const int64_t changed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                (std::chrono::system_clock::now() - std::chrono::hours(72)).time_since_epoch())
                                .count() +
                            1000 * (&c - kCloudDocuments);
    d["createTime"] = static_cast<Json::Int64>(changed);
    d["updateTime"] = static_cast<Json::Int64>(changed);
    EXPECT_GE(cloud.SeedElement(kOpenId, standin::cloud::kSyncDocuments, "documents", d), 0);
  }
  void AddLocalDocument() {
    const CloudDocument& l = kLocalDocument;
    const std::string bytes = l.bytes;
    const std::string path = documents + l.guid + "/" + l.name;
    fs::create_directories(documents + l.guid);
    testsupport::WriteFile(path, bytes);
    Sql(std::string("insert into Document (guid, deleted, updateSequenceNum, createTime, updateTime, name, mime, "
                    "documentSize, fileID, dirty) values ('") +
        l.guid + "', 1, -1, 1, 2, '" + l.name + "', 'txt', " + std::to_string(bytes.size()) + ", 'f-" + l.guid +
        "', 1); insert into File (guid, status, path, fileSize, checkSum, fileCreateTime, metaType, mimeType) "
        "values ('f-" + l.guid + "', 1, '" + path + "', " + std::to_string(bytes.size()) + ", '" + Md5(bytes) +
        "', 0, 3, 'txt');");
  }

  int m_holdMs = 0;
  std::size_t m_logStart = 0;
};

struct Case {
  Step step;
  Command command;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.step.name << "_" << c.command.name; }

class DocFirstSyncOvertaken : public ::testing::TestWithParam<Case> {};

TEST_P(DocFirstSyncOvertaken, EveryCloudDocumentEndsLocal) {
  REQUIRE_PROGRAM("sqlite3");
  REQUIRE_PROGRAM("md5sum");
  const Case& c = GetParam();
  // The command must reach the plug-in while the stand-in holds the step; a loaded machine that
  // is too slow for that gets a longer hold.
  for (int holdMs : {400, 2000, 8000}) {
    SCOPED_TRACE("hold " + std::to_string(holdMs) + " ms");
    World w(c.step.path, holdMs);
    ASSERT_TRUE(w.started);
    // The window turns sync on: the plug-in's first document pass begins.
    w.manager->Receive(R"({"cmd":"OPEN_SYNC_BUTTON","taskId":1})");
    ASSERT_TRUE(WaitUntil([&] { return !w.cloud.RequestsTo(c.step.path).empty(); }, kBoundMs))
        << "the first pass never reached " << c.step.path;
    const std::size_t replies = w.host.MessageCount();
    w.manager->Receive(c.command.json(w.storage));
    if (c.command.landing == Landing::Instruction) {
      ASSERT_TRUE(w.InstructionsDone());
    } else {
      ASSERT_TRUE(WaitUntil([&] { return w.Logged("Process sync msg:[202]"); }, kBoundMs));
    }
    const auto landed = std::chrono::steady_clock::now();
    // The window's sync-now waits for its answer; what the engine owes then follows at once.
    if (c.command.landing == Landing::SignOutPass) {
      EXPECT_TRUE(w.host.WaitForText("FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON", kBoundMs, nullptr, replies));
    }
    ASSERT_TRUE(WaitUntil([&] { return w.Settled(); }, kBoundMs))
        << "files: " << [&] {
             std::string s;
             for (const auto& f : w.Disk()) s += f.first + " ";
             return s;
           }()
        << "\nrows:\n" << w.Sql("select guid, deleted, localDataStatus from Document order by guid;");
    EXPECT_EQ(w.Sql("select guid, deleted from Document where guid != 'od-mine' order by guid;"),
              "od-list|1\nod-old|0\nod-plan|1\n");
    EXPECT_EQ(w.Sql(std::string("select documentUSN from User where userId = '") + kOpenId + "';"),
              std::to_string(w.cloud.UpdateCount(kOpenId, standin::cloud::kSyncDocuments)) + "\n");
    if (w.HeldAt(c.step.path, landed)) return;
  }
  FAIL() << "the command never reached the plug-in while " << c.step.path << " was held";
}

std::vector<Case> Cases() {
  std::vector<Case> out;
  for (const Step& s : kSteps)
    for (const Command& c : kCommands) out.push_back({s, c});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Steps, DocFirstSyncOvertaken, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.step.name) + "_" + info.param.command.name;
                         });

}  // namespace OLMAR_UNITY_ID
}  // namespace
