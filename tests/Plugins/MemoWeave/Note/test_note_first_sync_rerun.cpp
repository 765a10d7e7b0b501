// A weavehost child running a first full sync against the stand-in cloud, killed while the note
// contents of the first or of the second page are fetched and started again, ends with the same
// rows as an undisturbed run.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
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

const char* const kOpenId = "firstsync-open";
const char* const kToken = "firstsync-token";
constexpr int kNotesType = 0;
constexpr int kNotes = 450;  // three pages
constexpr int kKillAtContent = 40;
constexpr int kKillAtSecondPage = 260;
constexpr int kRunTimeoutMs = 120000;

using Child = testsupport::ChildToFile;

class FirstSyncRerun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kOpenId, kToken);
    cloud.SeedElement(kOpenId, kNotesType, "noteBooks", Parse(R"({"guid":"nb","name":"book","deleted":1})"));
    for (int i = 0; i < kNotes; ++i) {
      const std::string guid = "note-" + std::to_string(i);
      cloud.SeedElement(kOpenId, kNotesType, "notes",
                        Parse(R"({"guid":")" + guid + R"(","title":"t","noteBookGuid":"nb","content":"<p>)" + guid +
                              R"(</p>","deleted":1})"));
      cloud.SeedElement(kOpenId, kNotesType, "tags",
                        Parse(R"({"guid":"tag-)" + std::to_string(i) + R"(","noteGuid":")" + guid +
                              R"(","name":"x","deleted":1})"));
    }
    cloud.SeedElement(kOpenId, kNotesType, "notes", Parse(R"({"guid":"binned","title":"b","deleted":0})"));
    work = testsupport::MakeTempDir("firstsync-rerun");
    testsupport::WriteFile(work + "/sync.script",
                           "{\"cmd\":\"OPEN_SYNC_BUTTON\",\"taskId\":1}\nwait END_SYNC_RECYCLE 90000\nsleep 300\n");
  }
  void TearDown() override {
    cloud.SetRequestLog(nullptr);
    cloud.Stop();
  }

  std::vector<std::string> Argv(const std::string& dbDir) {
    return weavehostrun::SignedInArgs(work, {kOpenId, kToken}, cloud.BaseUrl(), dbDir, "/sync.script");
  }
  std::string Rows(const std::string& dbDir) {
    return weavehostrun::QueryRows(dbDir + "/NoteSync.db",
                                   {"select guid, noteGuid, deleted, updateSequenceNum, dirty from Tag order by guid;",
                                    "select guid, deleted, updateSequenceNum, dirty, contentNote from Note order by guid;",
                                    "select guid, deleted from NoteBook order by guid;",
                                    "select count(*), count(distinct guid) from Note;",
                                    "select cast(ex2 as integer) from User where userId = 'firstsync-open';"});
  }

  // A finished first sync leaves the file in its rollback journal, with no log beside it, as
  // code that knows no write-ahead log expects it.
  void ExpectRollbackJournal(const std::string& dbDir) {
    std::string mode;
    EXPECT_EQ(testsupport::RunProgram(testsupport::SqliteArgs(dbDir + "/NoteSync.db", "pragma journal_mode;"), &mode), 0);
    EXPECT_EQ(mode, "delete\n");
    EXPECT_FALSE(std::filesystem::exists(dbDir + "/NoteSync.db-wal"));
  }

  standin::cloud::StandinCloud cloud;
  std::string work;
};

TEST_F(FirstSyncRerun, KilledDuringTheContentsThenRunAgainEndsWithTheSameRows) {
  if (testsupport::FindProgram("sqlite3").empty()) {
    if (testsupport::UnderCI()) FAIL() << "sqlite3 missing under CI";
    GTEST_SKIP() << "sqlite3 not installed";
  }
  const std::string undisturbed = testsupport::MakeTempDir("calm");
  {
    Child child;
    ASSERT_TRUE(child.Start(Argv(undisturbed), work + "/calm.out"));
    EXPECT_EQ(child.Wait(kRunTimeoutMs), 0) << testsupport::ReadFile(work + "/calm.out");
  }
  ExpectRollbackJournal(undisturbed);
  const std::string calmRows = Rows(undisturbed);
  ASSERT_NE(calmRows.find("note-449|1|"), std::string::npos) << calmRows;
  ASSERT_NE(calmRows.find(std::to_string(kNotes + 1) + "|" + std::to_string(kNotes + 1)), std::string::npos)
      << calmRows;

  // The writer takes each page as soon as its tasks are posted: by the 260th content request the
  // first page was taken (and is being or has been committed) while the second is fetched.
  const struct {
    const char* name;
    int killAtContent;
  } points[] = {{"first page's contents", kKillAtContent}, {"second page's contents", kKillAtSecondPage}};
  for (const auto& point : points) {
    SCOPED_TRACE(point.name);
    const std::string killed = testsupport::MakeTempDir("killed");
    std::atomic<int> contents{0};
    ASSERT_TRUE(weavehostrun::RunKilledAt(cloud, Argv(killed), work + "/killed.out", kRunTimeoutMs,
                                          [&](const std::string& line) {
                                            return line.find(paths::kContent) != std::string::npos &&
                                                   ++contents == point.killAtContent;
                                          }));
    // The killed run's commits sit in its write-ahead log (looked at before anything opens the file,
    // as the last connection to close folds the log away); the next run reads through it.
    EXPECT_TRUE(std::filesystem::exists(killed + "/NoteSync.db-wal"));
    // The mark of the interrupted first sync is left in the table.
    std::string mark;
    EXPECT_EQ(testsupport::RunProgram(testsupport::SqliteArgs(killed + "/NoteSync.db",
                                       "select cast(ex2 as integer) > 0 from User where userId = 'firstsync-open';"),
                                      &mark),
              0);
    EXPECT_EQ(mark, "1\n");

    Child again;
    ASSERT_TRUE(again.Start(Argv(killed), work + "/again.out"));
    EXPECT_EQ(again.Wait(kRunTimeoutMs), 0) << testsupport::ReadFile(work + "/again.out");
    ExpectRollbackJournal(killed);
    EXPECT_EQ(Rows(killed), calmRows);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
