// The whole plug-in in a weavehost child signed in to the stand-in cloud on the document page: the
// first sync brings the documents down, and a file edited while it runs goes up.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <string>
#include <thread>

#include "outside/cloud/StandinCloud.h"
#include "outside/cloud/SyncStore.h"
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

  void CloudDocument(const std::string& guid, const std::string& name, const std::string& bytes, int64_t time) {
    Json::Value d(Json::objectValue);
    d["guid"] = guid;
    d["name"] = name;
    d["mime"] = "txt";
    d["documentKey"] = cloud.SeedFile(kOpenId, name, bytes, 3, "txt");
    d["domainAddr"] = cloud.FileServiceUrl();
    d["documentSize"] = static_cast<int>(bytes.size());
    d["deleted"] = 1;
    d["createTime"] = static_cast<Json::Int64>(time);
    d["updateTime"] = static_cast<Json::Int64>(time);
    ASSERT_GE(cloud.SeedElement(kOpenId, standin::cloud::kSyncDocuments, "documents", d), 0);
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
                         "wait UPLOAD_DOCUMENT_SUCCESS 30000\n"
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
  // child does not announce; an edit before it counts as the file's arrival.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  // Edited in place while the plug-in runs: its watcher notices and a pass sends it.
  testsupport::WriteFile(path, "the plan, revised");
  ASSERT_EQ(child.Wait(kRunTimeoutMs), 0) << testsupport::ReadFile(work + "/run.out");
  const Json::Value up = cloud.Element(kOpenId, standin::cloud::kSyncDocuments, "hd1");
  EXPECT_EQ(cloud.FileBytes(up["documentKey"].asString()), "the plan, revised");
  EXPECT_EQ(weavehostrun::QueryRows(db + "/NoteSync.db",
                                    {"select guid, deleted, dirty, localDataStatus from Document order by guid;"}),
            "hd1|1|0|0\nhd2|1|0|0\n--\n");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
