#pragma once
// A NoteSync.db in a fresh folder, opened through the real libTableKit beside the test binary and
// published in the control block as the plug-in does it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "tests/support/SqliteCli.h"
#include "tests/support/TestEnv.h"

namespace notetest {

class NotesDb : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = testsupport::MakeTempDir("db");
    dbPath = folder + "/NoteSync.db";
    helper = std::make_unique<SyncService::DatabaseHelper>();
    ASSERT_TRUE(helper->ConfigDBPath(folder.c_str()));
    SyncService::NoteControlInfo::GetInstance()->SetDatabaseHelper(helper.get());
  }
  void TearDown() override {
    SyncService::NoteControlInfo::GetInstance()->SetDatabaseHelper(nullptr);
    helper.reset();
  }
  // Runs SQL through the sqlite3 program (an independent reader of the file). It waits for a
  // write of the code under test to end instead of failing on the lock.
  std::string Cli(const std::string& sql) { return testsupport::Cli(dbPath, sql); }
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    EXPECT_TRUE(helper->Select(sql, rows)) << sql;
    return rows;
  }

  std::string folder;
  std::string dbPath;
  std::unique_ptr<SyncService::DatabaseHelper> helper;
};

}  // namespace notetest
