// The notes pass run again from a store copied with the sqlite3 program while the pass waited on
// a request, put back once the engine had let the store go: it ends with the rows and the cloud
// of an undisturbed run, no note or tag twice on either side, nothing lost.
#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelper.h"
#include "base/SqlText.h"
#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/StandinCloud.h"
#include "tests/Plugins/MemoWeave/support/CopyEngine.h"
#include "tests/Plugins/MemoWeave/support/RecordingWorker.h"
#include "tests/Plugins/MemoWeave/support/StaleStoreFixture.h"
#include "tests/Plugins/MemoWeave/support/WeavehostRun.h"
#include "tests/support/StaleStore.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

using namespace SyncService;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

const char* const kToken = "stale-note-token";
constexpr int kNotesType = 0;
constexpr int kTags = 450;  // three chunks of a pass

// The notes engine over the store in one folder, signed in at the cloud; the store is open from
// construction to destruction only, as the plug-in holds it between its start and its stop.
class NoteEngineRun {
 public:
  NoteEngineRun(const std::string& host, const std::string& folder, const std::string& storage,
                const std::string& openId) {
    EXPECT_TRUE(db.ConfigDBPath(folder.c_str()));
    NoteControlInfo::GetInstance()->SetDatabaseHelper(&db);
    // The tables' module takes the store it finds at its construction.
    engine = std::make_unique<notetest::CopyEngine>();
    EXPECT_TRUE(engine->InitNoteStore());
    engine->control->SetStoragePath(storage);
    EXPECT_TRUE(engine->Connect(host, openId, kToken));
    engine->account.ReadLocalInfo();
    engine->control->SetControl(NoteControlInfo::SyncOn);
    sync = std::make_unique<NoteSyncHelper>(&worker);
    sync->Init(nullptr);
  }
  ~NoteEngineRun() {
    sync.reset();
    engine.reset();
    NoteControlInfo::GetInstance()->SetDatabaseHelper(nullptr);
  }
  int Pass() {
    std::int32_t code = 0;
    sync->Sync(false, code);
    return code;
  }

  DatabaseHelper db;
  std::unique_ptr<notetest::CopyEngine> engine;
  notetest::RecordingWorker worker{notetest::RecordingWorker::Records::Queued, notetest::RecordingWorker::kNoteType,
                                   "recorder"};
  std::unique_ptr<NoteSyncHelper> sync;
};

class NoteStaleStore : public memotest::StaleStoreFixture {
 protected:
  NoteStaleStore() : StaleStoreFixture("notestale") {}
  int Pass(const std::string& openId) {
    NoteEngineRun run(cloud.BaseUrl(), Folder(openId), Folder(openId) + "-storage", openId);
    return run.Pass();
  }

  // A first sync of one cloud note; then three chunks of cloud tags, an edit of that note by
  // another client, and two notes written here: one new, one edited.
  void Prepare(const std::string& openId) {
    cloud.AddAccount(openId, kToken);
    ASSERT_EQ(testsupport::RunProgram({"mkdir", "-p", Folder(openId), Folder(openId) + "-storage"}), 0);
    cloud.SeedElement(openId, kNotesType, "notes",
                      Parse(R"({"guid":"cloud-note","title":"cloud","content":"<p>cloud</p>","noteBookGuid":"nb"})"));
    cloud.SeedElement(openId, kNotesType, "notes",
                      Parse(R"({"guid":"kept-note","title":"kept","content":"<p>kept</p>","noteBookGuid":"nb"})"));
    Pass(openId);
    ASSERT_EQ(Cli(openId, "select count(*) from Note where dirty = 0;"), "2\n");
    for (int i = 0; i < kTags; ++i)
      cloud.SeedElement(openId, kNotesType, "tags",
                        Parse(R"({"guid":"tag-)" + std::to_string(i) + R"(","noteGuid":"x","name":"n)" +
                              std::to_string(i) + "\"}"));
    cloud.SeedElement(openId, kNotesType, "notes",
                      Parse(R"({"guid":"cloud-note","title":"cloud, edited","content":"<p>cloud 2</p>","noteBookGuid":"nb"})"));
    {
      DatabaseHelper db;
      ASSERT_TRUE(db.ConfigDBPath(Folder(openId).c_str()));
      NoteControlInfo::GetInstance()->SetDatabaseHelper(&db);
      NoteDBModule tables;
      auto note = std::dynamic_pointer_cast<Note4>(NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion));
      note->guid = "local-note";
      note->title = "mine";
      note->contentNote = "<p>mine</p>";
      note->noteBookGuid = "nb";
      note->type = 1;
      note->updateSequenceNum = 0;
      EXPECT_TRUE(tables.WriteCloudElementLocally(note));
      NoteControlInfo::GetInstance()->SetDatabaseHelper(nullptr);
    }
    Cli(openId,
        "update Note set dirty = 1, localDataStatus = 1, updateSequenceNum = 0 where guid = 'local-note';"
        "update Note set dirty = 1, localDataStatus = 2, title = 'kept, edited', contentNote = '<p>kept 2</p>' "
        "where guid = 'kept-note';");
  }

  // The rows of the store and the cloud's notes and tags, without sequence numbers (a repeated
  // upload moves the cloud's); the counts show twins; the end of the text ties the sequence
  // numbers of both sides together.
  std::string State(const std::string& openId) {
    std::string out = weavehostrun::QueryRows(
        Store(openId),
        {"select guid, title, contentNote, deleted, dirty, localDataStatus from Note order by guid;",
         "select count(*), count(distinct guid), count(distinct title) from Note;",
         "select count(*), count(distinct guid), sum(dirty), min(updateSequenceNum) > 0 from Tag;"});
    const Json::Value sync = cloud.Snapshot(openId)["sync"][std::to_string(kNotesType)];
    std::map<std::string, std::string> notes;
    for (const Json::Value& n : sync["notes"])
      notes[n["guid"].asString()] = n["title"].asString() + "|" + cloud.NoteContent(openId, n["guid"].asString()) +
                                    "|" + n["deleted"].asString();
    for (const auto& n : notes) out += "cloud note " + n.first + " " + n.second + "\n";
    out += "cloud tags " + std::to_string(sync["tags"].size()) + "\n";
    const std::string usn = Cli(openId, "select noteUSN from User where userId = '" + openId + "';");
    out += std::string("usn matches: ") +
           (std::atoll(usn.c_str()) == cloud.UpdateCount(openId, kNotesType) ? "yes" : usn) + "\n";
    for (const char* guid : {"local-note", "kept-note", "cloud-note"}) {
      const std::string row = Cli(openId, std::string("select updateSequenceNum from Note where guid = '") + guid + "';");
      const int64_t there = cloud.Element(openId, kNotesType, guid)["updateSequenceNum"].asInt64();
      out += std::string(guid) + " usn matches: " + (std::atoll(row.c_str()) == there ? "yes" : row) + "\n";
    }
    return out;
  }
};

TEST_F(NoteStaleStore, ARunFromACopyTakenMidPassEndsAsAnUndisturbedRun) {
  REQUIRE_PROGRAM("sqlite3");
  Prepare("calm");
  Pass("calm");
  const std::string calm = State("calm");
  ASSERT_NE(calm.find("cloud note local-note mine|<p>mine</p>|1\n"), std::string::npos) << calm;
  ASSERT_NE(calm.find("cloud note kept-note kept, edited|<p>kept 2</p>|1\n"), std::string::npos) << calm;
  ASSERT_NE(calm.find("cloud tags 450\n"), std::string::npos) << calm;
  ASSERT_EQ(Cli("calm", "select count(*) from Note where dirty = 1;"), "0\n") << calm;

  // The copy is taken at the request after skip requests to its path of the notes type.
  const std::vector<testsupport::StaleCase> cases = {
      {"stale-chunk", "at the second chunk: the first chunk filed, nothing sent", paths::kSyncChunk, 1},
      {"stale-upload", "once the cloud took the packet of the two notes, before its answer", paths::kCombineSync, 0},
  };
  for (const testsupport::StaleCase& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(c.openId);
    const std::string copy = work + "/" + c.openId + "-copy.db";
    const std::string mark = std::string(" openId=") + c.openId + " ";
    // The hook runs once the stand-in handled the request and before its answer leaves.
    testsupport::CopyAtRequest copyAt(Store(c.openId), copy, c.skip, [&](const std::string& line) {
      if (line.find(std::string(" ") + c.path + " ") == std::string::npos || line.find(mark) == std::string::npos)
        return false;
      const std::vector<standin::cloud::CloudRequest> asked = cloud.RequestsTo(c.path);
      return !asked.empty() && asked.back().json["type"].asInt() == kNotesType;
    });
    cloud.SetRequestLog(std::ref(copyAt));
    Pass(c.openId);
    cloud.SetRequestLog(nullptr);
    ASSERT_TRUE(copyAt.Copied());
    EXPECT_EQ(State(c.openId), calm);
    ASSERT_TRUE(testsupport::PutStoreBack(copy, Store(c.openId)));
    ASSERT_NE(State(c.openId), calm);
    // A refused repeat is repaired by one pass and sent by the next.
    int passes = 0;
    do Pass(c.openId);
    while (++passes < 3 && Cli(c.openId, "select count(*) from Note where dirty = 1;") != "0\n");
    EXPECT_EQ(State(c.openId), calm);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
