// The notes store read by another process while a weavehost child's first full sync holds it open
// and writes in its write-ahead window: every read answers, in the window's journal; once the
// sync has ended the store is one file in its rollback journal.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/StandinCloud.h"
#include "tests/Plugins/MemoWeave/support/WeavehostRun.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
namespace paths = standin::cloud::paths;

const char* const kOpenId = "window-open";
const char* const kToken = "window-token";
constexpr int kNotesType = 0;
constexpr int kNotes = 300;  // two pages
constexpr int kReadAtContents[] = {60, 200};
constexpr int kRunTimeoutMs = 120000;

TEST(NoteStoreWindow, AReaderBesideTheFirstSyncAndOneFileAfterIt) {
  REQUIRE_PROGRAM("sqlite3");
  standin::cloud::StandinCloud cloud;
  ASSERT_TRUE(cloud.Start());
  cloud.AddAccount(kOpenId, kToken);
  cloud.SeedElement(kOpenId, kNotesType, "noteBooks", Parse(R"({"guid":"nb","name":"book","deleted":1})"));
  for (int i = 0; i < kNotes; ++i) {
    const std::string guid = "note-" + std::to_string(i);
    cloud.SeedElement(kOpenId, kNotesType, "notes",
                      Parse(R"({"guid":")" + guid + R"(","title":"t","noteBookGuid":"nb","content":"<p>)" + guid +
                            R"(</p>","deleted":1})"));
  }
  const std::string work = testsupport::MakeTempDir("note-window");
  const std::string dbDir = testsupport::MakeTempDir("note-window-db");
  const std::string db = dbDir + "/NoteSync.db";
  testsupport::WriteFile(work + "/sync.script",
                         "{\"cmd\":\"OPEN_SYNC_BUTTON\",\"taskId\":1}\nwait END_SYNC_RECYCLE 90000\nsleep 300\n");

  // The content answers wait while the reader runs: the child holds the file open, its writer
  // commits the pages taken so far.
  std::vector<std::string> reads;
  std::vector<int> readStatus;
  std::atomic<int> contents{0};
  cloud.SetRequestLog([&](const std::string& line) {
    if (line.find(paths::kContent) == std::string::npos) return;
    const int n = ++contents;
    for (int at : kReadAtContents) {
      if (n != at) continue;
      std::string out;
      readStatus.push_back(
          testsupport::RunProgram(testsupport::SqliteArgs(db, "pragma journal_mode; select count(*) from Note;"), &out));
      reads.push_back(out);
    }
  });
  testsupport::ChildToFile child;
  ASSERT_TRUE(child.Start(weavehostrun::SignedInArgs(work, {kOpenId, kToken}, cloud.BaseUrl(), dbDir, "/sync.script"),
                          work + "/run.out"));
  EXPECT_EQ(child.Wait(kRunTimeoutMs), 0) << testsupport::ReadFile(work + "/run.out");
  cloud.SetRequestLog(nullptr);

  ASSERT_EQ(reads.size(), std::size(kReadAtContents)) << testsupport::ReadFile(work + "/run.out");
  int last = -1;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(reads[i]);
    EXPECT_EQ(readStatus[i], 0);
    ASSERT_EQ(reads[i].rfind("wal\n", 0), 0u);
    const int count = std::stoi(reads[i].substr(4));
    EXPECT_GE(count, last);
    last = count;
  }
  std::string rest;
  EXPECT_EQ(testsupport::RunProgram(
                testsupport::SqliteArgs(db, "pragma journal_mode; pragma integrity_check; select count(*) from Note;"),
                &rest),
            0);
  EXPECT_EQ(rest, "delete\nok\n" + std::to_string(kNotes) + "\n");
  EXPECT_FALSE(fs::exists(db + "-wal"));
  EXPECT_FALSE(fs::exists(db + "-shm"));
  cloud.Stop();
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
