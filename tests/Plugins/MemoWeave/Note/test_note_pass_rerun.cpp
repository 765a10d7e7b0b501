// A weavehost child syncing notes against the stand-in cloud, killed once the second chunk was
// served and started again, ends with the same rows as an undisturbed run.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/StandinCloud.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"
#include "tests/Plugins/MemoWeave/support/WeavehostRun.h"


namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::paths;

const char* const kOpenId = "rerun-open";
const char* const kToken = "rerun-token";
constexpr int kNotesType = 0;
constexpr int kTags = 450;  // three chunks
constexpr int kRunTimeoutMs = 60000;

using Child = testsupport::ChildToFile;

class NotePassRerun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kOpenId, kToken);
    cloud.SeedElement(kOpenId, kNotesType, "notes", Parse(R"({"guid":"cloud-note","title":"t"})"));
    work = testsupport::MakeTempDir("rerun");
    testsupport::WriteFile(work + "/sync.script",
                           "{\"cmd\":\"OPEN_SYNC_BUTTON\",\"taskId\":1}\nwait NOTE_DATA_CHANGE 30000\nsleep 200\n");
    testsupport::WriteFile(work + "/first.script",
                           "{\"cmd\":\"OPEN_SYNC_BUTTON\",\"taskId\":1}\nwait END_SYNC_RECYCLE 30000\nsleep 300\n");
  }
  // Tags tied to no note come only by the chunks of a pass, never by a first sync.
  void SeedTags() {
    for (int i = 0; i < kTags; ++i)
      cloud.SeedElement(kOpenId, kNotesType, "tags",
                        Parse(R"({"guid":"tag-)" + std::to_string(i) + R"(","noteGuid":"x","name":"n)" +
                              std::to_string(i) + "\"}"));
  }
  // Takes the account in dbDir through its first sync, so that the next run is a pass.
  void FirstSync(const std::string& dbDir) {
    Child child;
    ASSERT_TRUE(child.Start(Argv(dbDir, "/first.script"), work + "/first.out"));
    ASSERT_EQ(child.Wait(kRunTimeoutMs), 0) << testsupport::ReadFile(work + "/first.out");
    std::string usn;
    ASSERT_EQ(testsupport::RunProgram(testsupport::SqliteArgs(dbDir + "/NoteSync.db",
                                       std::string("select noteUSN from User where userId = '") + kOpenId + "';"),
                                      &usn),
              0);
    ASSERT_EQ(std::atoll(usn.c_str()), cloud.UpdateCount(kOpenId, kNotesType)) << usn;
  }
  void TearDown() override {
    cloud.SetRequestLog(nullptr);
    cloud.Stop();
  }

  std::vector<std::string> Argv(const std::string& dbDir, const std::string& script = "/sync.script") {
    return weavehostrun::SignedInArgs(work, {kOpenId, kToken}, cloud.BaseUrl(), dbDir, script);
  }
  // The note rows of one run, in a fixed order.
  std::string Rows(const std::string& dbDir) {
    return weavehostrun::QueryRows(
        dbDir + "/NoteSync.db",
        {"select guid, noteGuid, name, deleted, updateSequenceNum, dirty, localDataStatus from Tag order by guid;",
         "select guid, deleted, updateSequenceNum, dirty from Note order by guid;",
         "select guid, deleted, dirty from Resource order by guid;"});
  }

  standin::cloud::StandinCloud cloud;
  std::string work;
};

TEST_F(NotePassRerun, KilledAfterTheSecondChunkThenRunAgainEndsWithTheSameRows) {
  const std::string undisturbed = testsupport::MakeTempDir("calm");
  const std::string killed = testsupport::MakeTempDir("killed");
  FirstSync(undisturbed);
  FirstSync(killed);
  SeedTags();
  {
    Child child;
    ASSERT_TRUE(child.Start(Argv(undisturbed), work + "/calm.out"));
    EXPECT_EQ(child.Wait(kRunTimeoutMs), 0) << testsupport::ReadFile(work + "/calm.out");
  }
  const std::string calmRows = Rows(undisturbed);
  ASSERT_NE(calmRows.find("tag-449"), std::string::npos) << calmRows;

  cloud.ClearRequests();
  // The answer to the second chunk is on its way: the process dies before it files anything.
  ASSERT_TRUE(weavehostrun::RunKilledAt(cloud, Argv(killed), work + "/killed.out", kRunTimeoutMs,
                                        [&](const std::string& line) {
                                          return line.find(paths::kSyncChunk) != std::string::npos &&
                                                 cloud.RequestsTo(paths::kSyncChunk).size() == 2;
                                        }));

  Child again;
  ASSERT_TRUE(again.Start(Argv(killed), work + "/again.out"));
  EXPECT_EQ(again.Wait(kRunTimeoutMs), 0) << testsupport::ReadFile(work + "/again.out");
  EXPECT_EQ(Rows(killed), calmRows);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
