// The whole plug-in in a weavehost child signed in to the stand-in cloud on the document page: the
// first sync brings the documents down, and a file edited while it runs goes up; a child killed
// mid-pass and run again ends as an undisturbed one.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/FaultTable.h"
#include "outside/cloud/StandinCloud.h"
#include "outside/cloud/SyncStore.h"
#include "tests/Plugins/MemoWeave/support/DocRunState.h"
#include "tests/Plugins/MemoWeave/support/WeavehostRun.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

const char* const kOpenId = "doc-host-open";
const char* const kToken = "doc-host-token";
constexpr int kRunTimeoutMs = 90000;

class DocEngineHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kOpenId, kToken);
    work = testsupport::MakeTempDir("dochost");
  }
  void TearDown() override { cloud.Stop(); }

  void CloudDocument(const std::string& guid, const std::string& name, const std::string& bytes, int64_t time,
                     const std::string& openId = kOpenId) {
    docrun::SeedCloudDocument(cloud, openId, guid, name, bytes, time);
  }

  standin::cloud::StandinCloud cloud;
  std::string work;
};

TEST_F(DocEngineHost, FirstSyncComesDownAndAnEditGoesUp) {
  REQUIRE_PROGRAM("sqlite3");
  CloudDocument("hd1", "plan.txt", "the plan", 1767225600000);
  CloudDocument("hd2", "list's.txt", "the list", 1767225700000);
  testsupport::WriteFile(work + "/doc.script",
                         "{\"cmd\":\"OPEN_SYNC_BUTTON\",\"taskId\":1}\n"
                         "{\"cmd\":\"DOC_TAB_ACTIVE\",\"taskId\":2}\n"
                         "wait DOWNLOAD_DOCUMENT_SUCCESS 30000\n"
                         "wait UPLOAD_DOCUMENT_SUCCESS 60000\n"
                         "sleep 300\n");
  const std::string db = work + "/db";
  testsupport::ChildToFile child;
  ASSERT_TRUE(child.Start(weavehostrun::SignedInArgs(work, {kOpenId, kToken}, cloud.BaseUrl(), db, "/doc.script"),
                          work + "/run.out"));
  ASSERT_TRUE(WaitUntil([&] {
    return testsupport::ReadFile(work + "/run.out").find("wait DOWNLOAD_DOCUMENT_SUCCESS: ok") != std::string::npos;
  }, kRunTimeoutMs)) << testsupport::ReadFile(work + "/run.out");
  const std::string path = db + "/storage/Note/Document/hd1/plan.txt";
  ASSERT_EQ(testsupport::ReadFile(path), "the plan");
  EXPECT_EQ(testsupport::ReadFile(db + "/storage/Note/Document/hd2/list's.txt"), "the list");
  // The watcher takes the arrived file into its snapshot at its next 3-second tick, which the
  // child does not announce; an edit before it counts as the file's arrival, so on a slow machine
  // the edit is written again after the next tick until a pass starts sending it.
  // Edited in place while the plug-in runs: its watcher notices and a pass sends it.
  const bool sent = WaitUntil([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    if (!cloud.RequestsTo(standin::cloud::paths::kPreUpload).empty()) return true;
    testsupport::WriteFile(path, "the plan, revised");
    return false;
  }, 50000);
  ASSERT_EQ(child.Wait(kRunTimeoutMs), 0) << testsupport::ReadFile(work + "/run.out");
  EXPECT_TRUE(sent);
  const Json::Value up = cloud.Element(kOpenId, standin::cloud::kSyncDocuments, "hd1");
  EXPECT_EQ(cloud.FileBytes(up["documentKey"].asString()), "the plan, revised");
  EXPECT_EQ(weavehostrun::QueryRows(db + "/NoteSync.db",
                                    {"select guid, deleted, dirty, localDataStatus from Document order by guid;"}),
            "hd1|1|0|0\nhd2|1|0|0\n--\n");
}

// The demo's seed as ./run.sh serves it: every document of its account reaches the rows, the one
// in the recycle bin too, and the live ones' files come down.
TEST_F(DocEngineHost, TheDemoSeedsDocumentsAllArrive) {
  REQUIRE_PROGRAM("sqlite3");
  Json::Value seed;
  Json::Reader reader;
  ASSERT_TRUE(reader.parse(testsupport::ReadFile(testsupport::BinDir() + "standin-cloud-demo-seed.json"), seed));
  // Only this cloud's share: the album and calendar clouds are not hosted here.
  for (Json::Value& account : seed["accounts"])
    for (const char* other : {"albums", "items", "calendars", "events"}) account.removeMember(other);
  std::string error;
  ASSERT_TRUE(cloud.LoadSeed(seed, &error)) << error;
  const std::string openId = seed["accounts"][0]["openId"].asString();
  const std::string token = seed["accounts"][0]["token"].asString();
  testsupport::WriteFile(work + "/demo.script",
                         "{\"cmd\":\"OPEN_SYNC_BUTTON\",\"taskId\":1}\n"
                         "{\"cmd\":\"DOC_TAB_ACTIVE\",\"taskId\":2}\n"
                         "wait-report W688|10085 60000\n");
  const std::string db = work + "/demo";
  testsupport::ChildToFile child;
  ASSERT_TRUE(child.Start(weavehostrun::SignedInArgs(work, {openId, token}, cloud.BaseUrl(), db, "/demo.script"),
                          work + "/demo.out"));
  ASSERT_EQ(child.Wait(kRunTimeoutMs), 0) << testsupport::ReadFile(work + "/demo.out");
  EXPECT_EQ(weavehostrun::QueryRows(db + "/NoteSync.db",
                                    {"select guid, deleted, dirty from Document order by guid;"}),
            "doc-ferry|1|0\ndoc-old|0|0\ndoc-plan|1|0\n--\n");
  EXPECT_EQ(testsupport::ReadFile(db + "/storage/Note/Document/doc-plan/Harbour plan.txt"),
            "Day 1: ferry at 9.\nDay 2: lighthouse.\n");
  EXPECT_EQ(testsupport::ReadFile(db + "/storage/Note/Document/doc-ferry/渡轮时刻表 ⛴.txt"), "09:00 12:00 17:30\n");
}

namespace fs = std::filesystem;

// A pass on the document page, over to the window once the pass has reported its end.
const char* const kPassScript =
    "{\"cmd\":\"OPEN_SYNC_BUTTON\",\"taskId\":1}\n"
    "{\"cmd\":\"DOC_TAB_ACTIVE\",\"taskId\":2}\n"
    "wait-report W688|10085 60000\n";
const char* const kCreateSync = "/tbusiness/sync/createSync";
constexpr int kHeldMs = 60000;  // longer than any run: a held answer never arrives before the kill

// One account's store through a first sync, then a pass with two cloud documents to fetch and a
// new local one to send.
class DocRerun : public DocEngineHost {
 protected:
  void SetUp() override {
    DocEngineHost::SetUp();
    testsupport::WriteFile(work + "/first.script", kPassScript);
    testsupport::WriteFile(work + "/pass.script", kPassScript);
  }
  void Prepare(const std::string& openId) {
    cloud.AddAccount(openId, kToken);
    const std::string db = work + "/" + openId;
    CloudDocument("rd1", "first.txt", "first bytes", 1767225600000, openId);
    CloudDocument("rd2", "second's.txt", "second bytes", 1767225700000, openId);
    EXPECT_EQ(Run(openId, "first"), 0);
    CloudDocument("rd3", "third.txt", std::string(3000, 't'), 1767225800000, openId);
    CloudDocument("rd4", "fourth.txt", std::string(5000, 'f'), 1767225900000, openId);
    LocalNew(db, "rn1", "mine.txt", "written here");
  }
  void LocalNew(const std::string& db, const std::string& guid, const std::string& name, const std::string& bytes) {
    docrun::FileLocalDocument(db, guid, name, bytes);
  }
  std::vector<std::string> Argv(const std::string& openId, const std::string& script) {
    return weavehostrun::SignedInArgs(work, {openId, kToken}, cloud.BaseUrl(), work + "/" + openId,
                                      "/" + script + ".script");
  }
  int Run(const std::string& openId, const std::string& script) {
    testsupport::ChildToFile child;
    const std::string out = work + "/" + openId + "-" + script + ".out";
    if (!child.Start(Argv(openId, script), out)) return -1;
    const int rc = child.Wait(kRunTimeoutMs);
    EXPECT_EQ(rc, 0) << testsupport::ReadFile(out);
    return rc;
  }
  // The rows, the files on disk and the cloud's documents of one account, without the counters
  // and times a retried request may move.
  std::string State(const std::string& openId) {
    const std::string db = work + "/" + openId;
    std::string out = weavehostrun::QueryRows(
        db + "/NoteSync.db",
        {"select guid, name, deleted, dirty, localDataStatus, documentSize, mime from Document order by guid;",
         "select substr(b.path, instr(b.path, '/Note/Document/')), b.status, b.fileSize, b.checkSum from Document a "
         "join File b on a.fileID = b.guid order by a.guid;",
         "select count(*) from File;"});
    return out + docrun::FilesAndCloudDocuments(cloud, openId, db);
  }
};

TEST_F(DocRerun, KilledMidPassThenRunAgainEndsAsAnUndisturbedRun) {
  REQUIRE_PROGRAM("sqlite3");
  REQUIRE_PROGRAM("md5sum");
  Prepare("calm");
  ASSERT_EQ(Run("calm", "pass"), 0);
  const std::string calm = State("calm");
  ASSERT_NE(calm.find("cloud rn1 mine.txt"), std::string::npos) << calm;
  ASSERT_NE(calm.find("file rd4/fourth.txt 5000B"), std::string::npos) << calm;

  struct Case {
    const char* openId;
    const char* what;
    std::string path;
    int skip;  // the held request is the one after this many of its path
  };
  const std::vector<Case> cases = {
      {"held-download", "the second file's download answer is held", standin::cloud::paths::kDownload, 1},
      {"held-create", "the new document is stored and its answer held", kCreateSync, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(c.openId);
    standin::cloud::CloudFault hold;
    hold.skipRequests = c.skip;
    hold.transport.delayMs = kHeldMs;
    cloud.SetFault(c.path, hold, 1);
    const std::string mark = std::string(" openId=") + c.openId + " ";
    std::atomic<int> seen{0};
    ASSERT_TRUE(weavehostrun::RunKilledAt(cloud, Argv(c.openId, "pass"), work + "/" + c.openId + "-killed.out",
                                          kRunTimeoutMs, [&](const std::string& line) {
                                            const std::size_t at = line.find(" " + c.path);
                                            const std::size_t end = at + 1 + c.path.size();
                                            return at != std::string::npos && end < line.size() &&
                                                   (line[end] == ' ' || line[end] == '?') &&
                                                   line.find(mark) != std::string::npos && ++seen == c.skip + 1;
                                          }));
    cloud.ClearFaults();
    // The kill left the pass's work half done.
    ASSERT_NE(State(c.openId), calm);
    if (c.path == kCreateSync) {
      ASSERT_FALSE(cloud.Element(c.openId, standin::cloud::kSyncDocuments, "rn1").isNull());
    }
    ASSERT_EQ(Run(c.openId, "pass"), 0);
    EXPECT_EQ(State(c.openId), calm);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
