// A weavehost child on the document page whose store is copied with the sqlite3 program while
// the pass waits on a request, then put back once the child is gone: the next run, working from
// a store older than the folder and the cloud, ends as an undisturbed run, nothing twice.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/StandinCloud.h"
#include "outside/cloud/SyncStore.h"
#include "tests/Plugins/MemoWeave/support/DocRunState.h"
#include "tests/Plugins/MemoWeave/support/WeavehostRun.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/StaleStore.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
namespace paths = standin::cloud::paths;

const char* const kToken = "doc-stale-token";
constexpr int kRunTimeoutMs = 90000;
const char* const kCreateSync = "/tbusiness/sync/createSync";
const char* const kPassScript =
    "{\"cmd\":\"OPEN_SYNC_BUTTON\",\"taskId\":1}\n"
    "{\"cmd\":\"DOC_TAB_ACTIVE\",\"taskId\":2}\n"
    "wait-report W688|10085 60000\n";

class DocStaleStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud.Start());
    work = testsupport::MakeTempDir("docstale");
    testsupport::WriteFile(work + "/pass.script", kPassScript);
  }
  void TearDown() override {
    cloud.SetRequestLog(nullptr);
    cloud.Stop();
  }

  std::string Db(const std::string& openId) { return work + "/" + openId; }
  void CloudDocument(const std::string& openId, const std::string& guid, const std::string& name,
                     const std::string& bytes, int64_t time) {
    docrun::SeedCloudDocument(cloud, openId, guid, name, bytes, time);
  }
  void LocalNew(const std::string& openId, const std::string& guid, const std::string& name, const std::string& bytes) {
    docrun::FileLocalDocument(Db(openId), guid, name, bytes);
  }
  // A first sync of two cloud documents, then two more in the cloud and a new one here.
  void Prepare(const std::string& openId) {
    cloud.AddAccount(openId, kToken);
    CloudDocument(openId, "sd1", "first.txt", "first bytes", 1767225600000);
    CloudDocument(openId, "sd2", "second's.txt", "second bytes", 1767225700000);
    ASSERT_EQ(Run(openId, "first"), 0);
    CloudDocument(openId, "sd3", "third.txt", std::string(3000, 't'), 1767225800000);
    CloudDocument(openId, "sd4", "fourth.txt", std::string(5000, 'f'), 1767225900000);
    LocalNew(openId, "sn1", "mine.txt", "written here");
  }
  int Run(const std::string& openId, const std::string& tag) {
    testsupport::ChildToFile child;
    const std::string out = work + "/" + openId + "-" + tag + ".out";
    if (!child.Start(weavehostrun::SignedInArgs(work, {openId, kToken}, cloud.BaseUrl(), Db(openId), "/pass.script"),
                     out))
      return -1;
    const int rc = child.Wait(kRunTimeoutMs);
    EXPECT_EQ(rc, 0) << testsupport::ReadFile(out);
    return rc;
  }
  // Rows, files in the folder and the cloud's documents with their bytes; counts show twins.
  std::string State(const std::string& openId) {
    const std::string db = Db(openId);
    std::string out = weavehostrun::QueryRows(
        db + "/NoteSync.db",
        {"select guid, name, deleted, dirty, localDataStatus, documentSize, mime from Document order by guid;",
         "select substr(b.path, instr(b.path, '/Note/Document/')), b.status, b.fileSize, b.checkSum from Document a "
         "join File b on a.fileID = b.guid order by a.guid;",
         "select count(*), count(distinct guid) from Document;", "select count(*) from File;"});
    return out + docrun::FilesAndCloudDocuments(cloud, openId, db);
  }

  standin::cloud::StandinCloud cloud;
  std::string work;
};

TEST_F(DocStaleStore, ARunFromACopyTakenMidPassEndsAsAnUndisturbedRun) {
  REQUIRE_PROGRAM("sqlite3");
  REQUIRE_PROGRAM("md5sum");
  Prepare("calm");
  ASSERT_EQ(Run("calm", "pass"), 0);
  const std::string calm = State("calm");
  ASSERT_NE(calm.find("cloud sn1 mine.txt deleted=1 size=12 file=12B:written here;\n"), std::string::npos) << calm;
  ASSERT_NE(calm.find("file sd4/fourth.txt 5000B"), std::string::npos) << calm;

  struct Case {
    const char* openId;
    const char* what;
    std::string path;
    int skip;  // the copy is taken at the request after this many of its path
  };
  const std::vector<Case> cases = {
      {"stale-first-download", "at the first file's download: nothing of the pass filed", paths::kDownload, 0},
      {"stale-second-download", "at the second file's download: the first file on disk, its row older",
       paths::kDownload, 1},
      {"stale-create", "after the cloud stored the new document, before its answer", kCreateSync, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(c.openId);
    const std::string db = Db(c.openId) + "/NoteSync.db";
    const std::string copy = work + "/" + c.openId + "-copy.db";
    const std::string mark = std::string(" openId=") + c.openId + " ";
    // The hook runs once the stand-in handled the request and before its answer leaves: the copy
    // holds what the child had committed up to that request.
    testsupport::CopyAtRequest copyAt(db, copy, c.skip, [&](const std::string& line) {
      const std::size_t at = line.find(" " + c.path);
      const std::size_t end = at + 1 + c.path.size();
      return at != std::string::npos && end < line.size() && (line[end] == ' ' || line[end] == '?') &&
             line.find(mark) != std::string::npos;
    });
    cloud.SetRequestLog(std::ref(copyAt));
    ASSERT_EQ(Run(c.openId, "pass"), 0);
    cloud.SetRequestLog(nullptr);
    ASSERT_TRUE(copyAt.Copied());
    EXPECT_EQ(State(c.openId), calm);
    ASSERT_TRUE(testsupport::PutStoreBack(copy, db));
    ASSERT_NE(State(c.openId), calm);
    ASSERT_EQ(Run(c.openId, "again"), 0);
    EXPECT_EQ(State(c.openId), calm);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
