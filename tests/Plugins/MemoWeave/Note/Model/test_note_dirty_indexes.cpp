// The partial indexes over the rows a pass looks for: a file of an earlier release gets them at
// start with its rows untouched, the pass's reads use them, and they stay current as rows change.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "tests/Plugins/MemoWeave/support/NoteStoreDb.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

using namespace notetest;
using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

// Made by the earlier release's table set-up, with rows in every state a pass tells apart.
const std::string kOldFile = std::string(MEMOWEAVE_TEST_FIXTURES) + "/note_tables_before_dirty_indexes.sql";

const char* const kPartialIndexes =
    "indexNoteDirty|Note|CREATE INDEX indexNoteDirty on Note (dirty) where dirty = 1\n"
    "indexNoteSyncLock|Note|CREATE INDEX indexNoteSyncLock on Note (id) where syncLock > 0\n"
    "indexNotebookDirty|NoteBook|CREATE INDEX indexNotebookDirty on NoteBook (dirty) where dirty = 1\n"
    "indexResourceDirty|Resource|CREATE INDEX indexResourceDirty on Resource (dirty) where dirty = 1\n"
    "indexTagDirty|Tag|CREATE INDEX indexTagDirty on Tag (dirty) where dirty = 1\n";

const char* const kIndexQuery =
    "select name, tbl_name, sql from sqlite_master where type = 'index' and sql like '% where %' order by name;";

template <typename T>
std::vector<std::string> Guids(const std::list<std::shared_ptr<T>>& records) {
  std::vector<std::string> guids;
  for (const auto& r : records) guids.push_back(r->guid);
  return guids;
}

class NoteDirtyIndexes : public NoteStoreDb {
 protected:
  void SetUp() override {
    NoteStoreDb::SetUp();
    if (HasFatalFailure()) return;
    REQUIRE_PROGRAM("sqlite3");
  }
  void LoadOldFile() {
    const std::string dump = testsupport::ReadFile(kOldFile);
    ASSERT_FALSE(dump.empty()) << kOldFile;
    Cli(dump);
    ASSERT_EQ(Cli("select count(*) from sqlite_master where type = 'index';"), "4\n");
  }
  // Every row of the four tables, to compare before and after the upgrade.
  std::string AllRows() {
    return Cli("select * from NoteBook order by id; select * from Note order by id; select * from Tag order by id; "
               "select * from Resource order by id;");
  }
  // The plan SQLite picks for one of the pass's reads.
  std::string PlanOf(const std::string& sql) { return Cli("explain query plan " + sql); }
};

TEST_F(NoteDirtyIndexes, OlderFileGetsThemAtStartAndKeepsItsRows) {
  ASSERT_NO_FATAL_FAILURE(LoadOldFile());
  const std::string before = AllRows();
  const std::string tablesBefore = Cli("select sql from sqlite_master where type = 'table' order by name;");
  InitNoteTables();
  EXPECT_EQ(Cli(kIndexQuery), kPartialIndexes);
  EXPECT_EQ(AllRows(), before);
  EXPECT_EQ(Cli("select sql from sqlite_master where type = 'table' order by name;"), tablesBefore);
  EXPECT_EQ(Cli("pragma integrity_check;"), "ok\n");

  // A second start finds them and changes nothing.
  const std::string schema = Cli("select sql from sqlite_master order by name;");
  InitNoteTables();
  EXPECT_EQ(Cli("select sql from sqlite_master order by name;"), schema);
}

TEST_F(NoteDirtyIndexes, FreshFileHasThemToo) {
  InitNoteTables();
  EXPECT_EQ(Cli(kIndexQuery), kPartialIndexes);
}

// The reads of a pass's local gathering go through the partial indexes and give the rows a
// whole-table read gives.
TEST_F(NoteDirtyIndexes, PassReadsUseThemAndFindTheSameRows) {
  ASSERT_NO_FATAL_FAILURE(LoadOldFile());
  InitNoteTables();
  struct Case {
    const char* sql;
    const char* index;
  };
  const Case cases[] = {
      {"select guid from NoteBook where dirty = 1;", "indexNotebookDirty"},
      {"select guid from Note where dirty = 1 and localDataStatus != 10;", "indexNoteDirty"},
      {"select guid from Note where syncLock > 0 and localDataStatus != 10;", "indexNoteSyncLock"},
      {"select guid from Tag where dirty = 1;", "indexTagDirty"},
      {"select guid from Resource where dirty = 1 and localDataStatus != 10;", "indexResourceDirty"},
      {"select count(id) from Note where dirty = 1 and guid not like 'defaultnote%';", "indexNoteDirty"},
      {"select count(id) from NoteBook where dirty = 1;", "indexNotebookDirty"},
  };
  for (const Case& c : cases) EXPECT_NE(PlanOf(c.sql).find(c.index), std::string::npos) << c.sql << PlanOf(c.sql);

  NoteDBModule store;
  std::list<std::shared_ptr<Notebook>> notebooks;
  ASSERT_TRUE(store.GetSyncNotebook(notebooks));
  EXPECT_EQ(Guids(notebooks), std::vector<std::string>({"nb-dirty"}));
  std::list<std::shared_ptr<Note>> notes;
  ASSERT_TRUE(store.GetSyncNote(notes));
  EXPECT_EQ(Guids(notes), std::vector<std::string>({"n-edited", "n-locked"}));
  ASSERT_TRUE(store.GetLockandUnlockNote(notes));
  EXPECT_EQ(Guids(notes), std::vector<std::string>({"n-locked", "n-unlocked"}));
  std::list<std::shared_ptr<Tag>> tags;
  ASSERT_TRUE(store.GetSyncTag(tags));
  EXPECT_EQ(Guids(tags), std::vector<std::string>({"t-dirty"}));
  std::list<std::shared_ptr<Resource>> resources;
  ASSERT_TRUE(store.GetSyncResource(resources));
  EXPECT_EQ(Guids(resources), std::vector<std::string>({"r-dirty"}));
  EXPECT_TRUE(store.CheckNoteDirtyDataExists());
  EXPECT_TRUE(store.CheckNoteBookDirtyDataExists());
}

// Rows that turn clean leave the index, rows that turn dirty enter it, by any writer.
TEST_F(NoteDirtyIndexes, FollowRowsThatChange) {
  ASSERT_NO_FATAL_FAILURE(LoadOldFile());
  InitNoteTables();
  Cli("update Note set dirty = 0 where guid = 'n-edited'; update Note set dirty = 1, localDataStatus = 2 where guid "
      "= 'n-clean-2'; update Note set syncLock = 0 where guid = 'n-unlocked'; update NoteBook set dirty = 0;");
  NoteDBModule store;
  std::list<std::shared_ptr<Note>> notes;
  ASSERT_TRUE(store.GetSyncNote(notes));
  EXPECT_EQ(Guids(notes), std::vector<std::string>({"n-clean-2", "n-locked"}));
  ASSERT_TRUE(store.GetLockandUnlockNote(notes));
  EXPECT_EQ(Guids(notes), std::vector<std::string>({"n-locked"}));
  EXPECT_FALSE(store.CheckNoteBookDirtyDataExists());
  EXPECT_EQ(Cli("pragma integrity_check;"), "ok\n");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
