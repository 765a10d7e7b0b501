// The four note tables: their exact layout on a fresh database, upgrades of older databases with
// their rows, the notebook repairs on every start, and start-ups that partly or wholly fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "tests/Plugins/MemoWeave/support/NoteStoreDb.h"
#include "tests/support/TestEnv.h"

using namespace notetest;

using namespace SyncService;
namespace fs = std::filesystem;

namespace {
namespace OLMAR_UNITY_ID {

// Adds one requirement to the base fixture: the sqlite3 program has to be available, because these
// tests build old databases and read results through Cli, not through the store under test.
class NoteTables : public NoteStoreDb {
 protected:
  void SetUp() override {
    NoteStoreDb::SetUp();
    // A fatal failure inside the base SetUp only returns from that function, so it has to be asked
    // for here, or set-up would carry on with a half-built fixture.
    if (HasFatalFailure()) return;
    REQUIRE_PROGRAM("sqlite3");
  }
};

TEST_F(NoteTables, FreshDatabaseHasTheExactLayout) {
  InitNoteTables();
  const std::map<std::string, std::string> layouts = {
      {"NoteBook",
       "0|id|INTEGER|1||1\n1|guid|TEXT|1||0\n2|deleted|INTEGER|1|1|0\n3|updateSequenceNum|INTEGER|0||0\n"
       "4|createTime|INTEGER|1|0|0\n5|updateTime|INTEGER|1|0|0\n6|name|TEXT|1||0\n"
       "7|defaultNoteBook|INTEGER|1|0|0\n8|iconColor|TEXT|1||0\n9|dirty|INTEGER|1|0|0\n10|ex1|TEXT|0||0\n"
       "11|ex2|TEXT|0||0\n12|ex3|TEXT|0||0\n13|nameNew|TEXT|0|' '|0\n14|parentGuid|TEXT|0|'-1'|0\n"
       "15|sort|REAL|0|0|0\n16|type|INTEGER|0|0|0\n"},
      {"Note",
       "0|id|INTEGER|1||1\n1|guid|TEXT|1||0\n2|deleted|INTEGER|1|1|0\n3|updateSequenceNum|INTEGER|0||0\n"
       "4|createTime|INTEGER|1||0\n5|updateTime|INTEGER|1||0\n6|noteBookGuid|TEXT|1||0\n7|title|TEXT|0||0\n"
       "8|contentDigest|TEXT|0||0\n9|contentNote|TEXT|0||0\n10|originContent|TEXT|0||0\n"
       "11|contentKey|INTEGER|1|-1|0\n12|thumbnail|TEXT|0||0\n13|importantLevel|INTEGER|0||0\n"
       "14|bgColor|TEXT|0||0\n15|alarmTime|INTEGER|0|-1|0\n16|oldAlarmTime|INTEGER|0||0\n"
       "17|encryptType|INTEGER|0||0\n18|type|INTEGER|1||0\n19|pictureMode|INTEGER|0||0\n"
       "20|stickTop|INTEGER|0|0|0\n21|stickTopTime|INTEGER|0|0|0\n22|paperTexture|TEXT|0||0\n"
       "23|pageMargins|TEXT|0||0\n24|symbolCnf|TEXT|0||0\n25|localDataStatus|INTEGER|1|0|0\n"
       "26|dirty|INTEGER|1|0|0\n27|isReady|integr|1|1|0\n28|ex1|TEXT|0||0\n29|ex2|TEXT|0||0\n30|ex3|TEXT|0||0\n"
       "31|contentUpdateTime|INTEGER|0|0|0\n32|attrUpdateTime|INTEGER|0|0|0\n33|hdwContent|TEXT|0|' '|0\n"
       "34|syncProtocolVersion|INTEGER|0|0|0\n35|syncLock|INTEGER|0|0|0\n36|isAiNote|INTEGER|0|0|0\n"
       "37|aiQuery|TEXT|0|' '|0\n"},
      {"Tag",
       "0|id|INTEGER|1||1\n1|guid|TEXT|1||0\n2|deleted|INTEGER|1|1|0\n3|updateSequenceNum|INTEGER|0||0\n"
       "4|createTime|INTEGER|1||0\n5|updateTime|INTEGER|1||0\n6|noteGuid|TEXT|1||0\n7|name|TEXT|1||0\n"
       "8|bgColor|TEXT|1||0\n9|type|INTEGER|1||0\n10|localDataStatus|INTEGER|1|0|0\n11|dirty|INTEGER|1|0|0\n"
       "12|ex1|TEXT|0||0\n13|ex2|TEXT|0||0\n14|ex3|TEXT|0||0\n"},
      {"Resource",
       "0|id|INTEGER|1||1\n1|guid|TEXT|1||0\n2|deleted|INTEGER|1|1|0\n3|updateSequenceNum|INTEGER|0||0\n"
       "4|createTime|INTEGER|1||0\n5|updateTime|INTEGER|1||0\n6|noteGuid|TEXT|1||0\n7|name|TEXT|1||0\n"
       "8|mime|TEXT|1||0\n9|resourceKey|TEXT|0||0\n10|domainAddr|TEXT|0||0\n11|resourceSize|INTEGER|1||0\n"
       "12|resType|INTEGER|1||0\n13|fileID|TEXT|1||0\n14|localDataStatus|INTEGER|1|0|0\n"
       "15|dirty|INTEGER|1|0|0\n16|ex1|TEXT|0||0\n17|ex2|TEXT|0||0\n18|ex3|TEXT|0||0\n19|sort|INTEGER|0|0|0\n"
       "20|syncProtocolVersion|INTEGER|0|0|0\n21|category|INTEGER|0|0|0\n"},
  };
  // The guid index of each table. The loop below reads this map and the next with at(), so a table
  // missing from either throws instead of being compared with an empty name.
  const std::map<std::string, std::string> indexes = {{"NoteBook", "indexNotebookGUID"},
                                                      {"Note", "indexNoteGUID"},
                                                      {"Tag", "indexTagGUID"},
                                                      {"Resource", "indexResourceGUID"}};
  // Beside the guid index, partial indexes over the rows a pass looks for.
  const std::map<std::string, std::string> partial = {
      {"NoteBook", "indexNotebookDirty|0|c|1\n"},
      {"Note", "indexNoteDirty|0|c|1\nindexNoteSyncLock|0|c|1\n"},
      {"Tag", "indexTagDirty|0|c|1\n"},
      {"Resource", "indexResourceDirty|0|c|1\n"}};
  for (const auto& [table, layout] : layouts) {
    EXPECT_EQ(Cli("pragma table_info(" + table + ");"), layout) << table;
    // The fields are name, unique flag, origin and partial flag; "indexNoteDirty|0|c|1" is a
    // non-unique, partial index made by a create index statement. Sorting by partial first puts
    // the guid index (0) ahead of the partial ones (1), which is why the expected text can simply
    // be joined from the two maps.
    EXPECT_EQ(Cli("select name, \"unique\", origin, partial from pragma_index_list('" + table + "') order by partial, "
                  "name;"),
              indexes.at(table) + "|0|c|0\n" + partial.at(table))
        << table;
    // One row means a single-column index: first index position 0, table column 1, which is guid
    // in all four layouts.
    EXPECT_EQ(Cli("pragma index_info(" + indexes.at(table) + ");"), "0|1|guid\n") << table;
  }
  // SQLite adds a row to this table on the first insert into an autoincrement table, so empty
  // output shows that initialisation itself put no rows into such tables.
  EXPECT_EQ(Cli("select seq from sqlite_sequence;"), "");
}

// Older generations as the earlier releases created them, with rows.
TEST_F(NoteTables, OlderDatabasesAreUpgradedAndKeepTheirRows) {
  // NoteBook here ends at ex3 and lacks nameNew, parentGuid, sort and type; Note lacks the seven
  // columns from contentUpdateTime to aiQuery; Resource lacks sort, syncProtocolVersion and
  // category. Tag is left out altogether, so one start has to upgrade three tables and create the
  // fourth. The doubled quote stores the name Work's, so the name repair is also tried on a value
  // with an apostrophe.
  Cli("create table NoteBook(id integer primary key autoincrement not null, guid text not null, deleted integer not "
      "null default 1, updateSequenceNum integer, createTime integer not null default 0, updateTime integer not null "
      "default 0, name text not null, defaultNoteBook integer not null default 0, iconColor text not null, dirty "
      "integer not null default 0, ex1 text, ex2 text, ex3 text);"
      "insert into NoteBook(guid, name, iconColor, updateSequenceNum) values('nb1', 'Work''s', 'red', 4);"
      "create table Note(id integer primary key autoincrement not null, guid text not null, deleted integer not null "
      "default 1, updateSequenceNum integer, createTime integer not null, updateTime integer not null, noteBookGuid "
      "text not null, title text, contentDigest text, contentNote text, originContent text, contentKey integer not "
      "null default -1, thumbnail text, importantLevel integer, bgColor text, alarmTime integer default -1, "
      "oldAlarmTime integer, encryptType integer, type integer not null, pictureMode integer, stickTop integer "
      "default 0, stickTopTime integer default 0, paperTexture text, pageMargins text, symbolCnf text, "
      "localDataStatus integer not null default 0, dirty integer not null default 0, isReady integr not null "
      "default 1, ex1 text, ex2 text, ex3 text);"
      "insert into Note(guid, createTime, updateTime, noteBookGuid, title, type, dirty) "
      "values('n1', 1, 2, 'nb1', 'old note', 1, 1);"
      "create table Resource(id integer primary key autoincrement not null, guid text not null, deleted integer not "
      "null default 1, updateSequenceNum integer, createTime integer not null, updateTime integer not null, noteGuid "
      "text not null, name text not null, mime text not null, resourceKey text, domainAddr text, resourceSize "
      "integer not null, resType integer not null, fileID text not null, localDataStatus integer not null default "
      "0, dirty integer not null default 0, ex1 text, ex2 text, ex3 text);"
      "insert into Resource(guid, createTime, updateTime, noteGuid, name, mime, resourceSize, resType, fileID) "
      "values('r1', 1, 2, 'n1', 'a.png', 'png', 10, 1, 'f1');");
  InitNoteTables();

  auto notebook = RowOf("NoteBook", "nb1");
  EXPECT_EQ(notebook["name"], "Work's");
  EXPECT_EQ(notebook["nameNew"], "Work's");  // repaired from the blank default
  // The added column gives old rows the parent '-1'. That is also what makes the row count as
  // top-level, so that its blank nameNew is filled from name in the same start.
  EXPECT_EQ(notebook["parentGuid"], "-1");
  // The sort column of NoteBook is REAL, so its default 0 is printed as 0.0; the INTEGER column of
  // the same name in Resource prints 0.
  EXPECT_EQ(notebook["sort"], "0.0");
  EXPECT_EQ(notebook["type"], "0");
  EXPECT_EQ(notebook["updateSequenceNum"], "4");

  auto note = RowOf("Note", "n1");
  EXPECT_EQ(note["title"], "old note");
  // The row was inserted with dirty = 1 against a default of 0, so this shows that the upgrade
  // keeps the mark rather than resetting it.
  EXPECT_EQ(note["dirty"], "1");
  EXPECT_EQ(note["hdwContent"], " ");
  EXPECT_EQ(note["aiQuery"], " ");
  for (const char* column : {"contentUpdateTime", "attrUpdateTime", "syncProtocolVersion", "syncLock", "isAiNote"})
    EXPECT_EQ(note[column], "0") << column;

  auto resource = RowOf("Resource", "r1");
  EXPECT_EQ(resource["name"], "a.png");
  // The resource was stored before these columns existed, so the zeros come from the column
  // defaults and not from the insert.
  for (const char* column : {"sort", "syncProtocolVersion", "category"}) EXPECT_EQ(resource[column], "0") << column;

  // No guid index was created for tables that already existed; the new Tag table has its own.
  // Every table gets its partial indexes.
  EXPECT_EQ(Cli("select name from sqlite_master where type = 'index' order by name;"),
            "indexNoteDirty\nindexNoteSyncLock\nindexNotebookDirty\nindexResourceDirty\nindexTagDirty\nindexTagGUID\n");
}

// A Note table of a release that knew everything but aiQuery gets only that column.
TEST_F(NoteTables, NoteTableMissingOnlyTheLastColumnGetsIt) {
  // The table has twelve columns and none of the later ones except aiQuery is missing. Older
  // columns such as title are absent as well, and the upgrade is not expected to supply them: the
  // count below must be 13, that is 12 + 1.
  Cli("create table Note(id integer primary key autoincrement not null, guid text not null, createTime integer, "
      "updateTime integer, noteBookGuid text, type integer, contentUpdateTime integer default 0, attrUpdateTime "
      "integer default 0, hdwContent text default ' ', syncProtocolVersion integer default 0, syncLock integer "
      "default 0, isAiNote integer default 0);"
      "insert into Note(guid) values('n1');");
  NoteDBModule store;
  ASSERT_TRUE(store.InitNoteTable());
  EXPECT_EQ(Cli("select count(*) from pragma_table_info('Note');"), "13\n");
  // quote() prints the value as an SQL literal, which keeps a single blank apart from an empty
  // string and from null.
  EXPECT_EQ(Cli("select quote(aiQuery) from Note;"), "' '\n");
  // Now current: a second start changes nothing.
  const std::string schemaQuery = "select sql from sqlite_master order by name;";
  // The stored create statements include added columns and indexes, so comparing this text before
  // and after the second start would reveal a further alter or create.
  const std::string schema = Cli(schemaQuery);
  ASSERT_TRUE(store.InitNoteTable());
  EXPECT_EQ(Cli(schemaQuery), schema);
}

TEST_F(NoteTables, NotebookRepairsRunOnEveryStart) {
  InitNoteTables();
  // Rows that still carry the blank tree name, as an older release left them.
  Cli("insert into NoteBook(guid, name, iconColor, nameNew, parentGuid) values('top', 'Top', 'red', ' ', '-1');"
      "insert into NoteBook(guid, name, iconColor, nameNew, parentGuid) values('lost', 'Lost', 'red', ' ', ' ');"
      "insert into NoteBook(guid, name, iconColor, nameNew, parentGuid) values('child', 'Child', 'red', ' ', 'top');"
      "insert into NoteBook(guid, name, iconColor, nameNew, parentGuid) values('named', 'A', 'red', 'B', '-1');");
  // The tables are already current after InitNoteTables, so what this second initialisation
  // changes in the rows is the work of the repairs alone.
  NoteDBModule store;
  ASSERT_TRUE(store.InitNoteBookTable());
  // Guid, nameNew and parentGuid after one start. "top" has parent -1 and takes its name; "lost"
  // has a blank parent, which becomes -1, and must get its name in the same call, so the name
  // repair has to cover rows whose parent was only just repaired. "child" lies under another
  // notebook and keeps its blank, and "named" keeps B although its name is A.
  const std::vector<std::vector<std::string>> expected = {
      {"top", "Top", "-1"}, {"lost", "Lost", "-1"}, {"child", " ", "top"}, {"named", "B", "-1"}};
  for (const auto& want : expected) {
    auto row = RowOf("NoteBook", want[0]);
    EXPECT_EQ(row["nameNew"], want[1]) << want[0];
    EXPECT_EQ(row["parentGuid"], want[2]) << want[0];
  }
}

// A view in the way of table Note: its step fails, the tag and resource steps still run.
TEST_F(NoteTables, FailedNoteStepDoesNotStopTheOthers) {
  // Tables and views share one set of names in SQLite, so no table Note can be created beside this
  // view, and a view accepts neither an index nor an added column.
  Cli("create view Note as select 'g' as guid;");
  NoteDBModule store;
  // The four steps are called one by one so that each result is seen separately; only the Note
  // step may report false.
  EXPECT_TRUE(store.InitNoteBookTable());
  EXPECT_FALSE(store.InitNoteTable());
  EXPECT_TRUE(store.InitTagTable());
  EXPECT_TRUE(store.InitResourceTable());
  // sqlite_sequence is left out because SQLite creates it by itself for autoincrement tables. The
  // view must still be there: the failed step may not drop it to make room.
  EXPECT_EQ(Cli("select type || ':' || name from sqlite_master where type in ('table', 'view') and name != "
                "'sqlite_sequence' order by name;"),
            "view:Note\ntable:NoteBook\ntable:Resource\ntable:Tag\n");
  // Nothing of the failed step stays behind: no index, no added column on the view.
  EXPECT_EQ(Cli("select count(*) from sqlite_master where name = 'indexNoteGUID';"), "0\n");
}

// Every operation of the store on a missing database fails with false, never crashes.
void ExpectEveryOperationFails() {
  // Shared by the test without a helper and the one whose helper could not be configured. Each
  // call has to report the failure through its return value, since a crash would end the whole
  // test program.
  NoteDBModule store;
  EXPECT_FALSE(store.InitNoteBookTable());
  EXPECT_FALSE(store.InitNoteTable());
  EXPECT_FALSE(store.InitTagTable());
  EXPECT_FALSE(store.InitResourceTable());
  EXPECT_FALSE(store.ClearNoteBookTable());
  EXPECT_FALSE(store.ClearNoteTable());
  EXPECT_FALSE(store.ClearTagTable());
  EXPECT_FALSE(store.ClearResourceTable());
  auto note = std::make_shared<Note4>();
  note->guid = "g";
  EXPECT_FALSE(store.WriteCloudElementLocally(note));
  EXPECT_FALSE(store.UpdateElementLocalVaule(note, "dirty", "0", false, ""));
  SQLOperatorType op = SQLOperatorType::Insert;
  EXPECT_FALSE(store.Exists(note, op));
  // The same plain delete goes through both ways of running raw SQL, alone in Update and as a list
  // in Transaction.
  std::string sql = "delete from Note;";
  EXPECT_FALSE(store.Update(sql));
  std::vector<std::string> sqls = {sql};
  EXPECT_FALSE(store.Transaction(sqls));
}

TEST(NoteTablesNoDatabase, NoHelperInTheControlBlock) {
  // The control block is a single instance shared by the whole process, so the null helper set
  // here stays in place after this test, until another one is set.
  NoteControlInfo::GetInstance()->SetDatabaseHelper(nullptr);
  ExpectEveryOperationFails();
}

// The DISABLED_ prefix keeps this out of ordinary runs. MissingTableKitGivesFalse starts it by its
// full name in a copy of the program, so a new name here must be repeated in that filter.
TEST(NoteTablesNoDatabase, DISABLED_WithoutTableKitBody) {
  // With the library next to the program the set-up under test would not exist, so the test stops
  // at once instead of reporting on the wrong situation.
  ASSERT_FALSE(fs::exists(testsupport::BinDir() + "libTableKit.dylib")) << "runs only in the copied program";
  const std::string folder = testsupport::MakeTempDir("nomod");
  DatabaseHelper helper;
  EXPECT_FALSE(helper.ConfigDBPath(folder.c_str()));
  NoteControlInfo::GetInstance()->SetDatabaseHelper(&helper);
  ExpectEveryOperationFails();
  // The helper is a local variable, so the shared control block must let go of its address before
  // the test returns. The checks before this line are EXPECTs, which do not leave the function
  // early, so the line is reached after a failed check too.
  NoteControlInfo::GetInstance()->SetDatabaseHelper(nullptr);
  EXPECT_FALSE(fs::exists(folder + "/NoteSync.db"));
}

TEST(NoteTablesNoDatabase, MissingTableKitGivesFalse) {
  char self[4096];
  // readlink does not terminate its result, hence one byte is kept free for the zero written
  // below. The path exists on Linux only.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  // Must come before the terminator is written: on failure n is -1 and would index in front of the
  // array.
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // The program is copied alone into a new directory, so the library that the child test checks
  // for is not beside it.
  const std::string copy = testsupport::MakeTempDir("alone") + "/note_tables_alone";
  fs::copy_file(self, copy);
  fs::permissions(copy, fs::perms::owner_all);
  std::string out;
  // Both flags are needed: the filter selects the one test, and without the first flag a disabled
  // test would be skipped even when selected.
  const int rc = testsupport::RunProgram(
      {copy, "--gtest_also_run_disabled_tests", "--gtest_filter=NoteTablesNoDatabase.DISABLED_WithoutTableKitBody"},
      &out);
  EXPECT_EQ(rc, 0) << out;
  // The exit code is not enough, because a run whose filter matches nothing may also end with 0.
  // The summary has to show that exactly one test ran and passed.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
