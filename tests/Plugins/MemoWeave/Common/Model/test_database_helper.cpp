/*
 * Tests DatabaseHelper on a real SQLite file: table layout, transactions, bulk write mode, the
 * choice between insert and update, added columns and clearing. Each fixture test starts without
 * the tables it needs and makes them through InitCommonDB or its own create statement. The last
 * two tests cover a start without libTableKit.dylib: one copies this program into a folder of its
 * own and runs the other, normally disabled one there, judging it by exit code and output.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/DocumentDBModule.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Common/Model/UserDBModule.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "tests/Plugins/MemoWeave/support/NotesDb.h"

using namespace notetest;

using namespace SyncService;
namespace fs = std::filesystem;

namespace {
namespace OLMAR_UNITY_ID {

using DatabaseHelperTest = NotesDb;

TEST_F(DatabaseHelperTest, FreshCommonTablesHaveExactLayout) {
  REQUIRE_PROGRAM("sqlite3");
  ASSERT_TRUE(helper->InitCommonDB());
  // Cli asks the sqlite3 program, so the layout is checked apart from the helper that made it.
  // Ordering by cid makes the column order part of the check.
  EXPECT_EQ(Cli("select name from pragma_table_info('File') order by cid;"),
            "id\nguid\nstatus\npath\nfileSize\ncheckSum\ncheckSumVersion\nfileCreateTime\nmetaType\nhasThumb\n"
            "mimeType\nwidth\nheight\nduration\nrotate\nsource\ncategory\nrelateFlag\nrequestFrom\nmetaId\n"
            "uploadUrl\nthumbPath\nthumbCheckSum\nthumbCheckSumVersion\nthumbStyle\nex1\nex2\nex3\n");
  // Each line reads name, type, not-null flag and default, with a dash for no default. ex3 is
  // declared without a type, hence the empty second field.
  EXPECT_EQ(Cli("select name, type, \"notnull\", coalesce(dflt_value,'-') from pragma_table_info('Document') order by cid;"),
            "id|INTEGER|1|-\nguid|TEXT|1|-\ndeleted|INTEGER|1|1\nupdateSequenceNum|INTEGER|0|-\n"
            "createTime|INTEGER|1|-\nupdateTime|INTEGER|1|-\nname|TEXT|1|-\nmime|TEXT|1|-\n"
            "documentKey|TEXT|0|-\ndomainAddr|TEXT|0|-\ndocumentSize|INTEGER|1|-\nfileID|TEXT|1|-\n"
            "localDataStatus|INTEGER|1|0\ndirty|INTEGER|1|0\nisReady|INTEGER|1|1\nex1|TEXT|0|-\nex2|TEXT|0|-\n"
            "ex3||0|-\n");
  EXPECT_EQ(Cli("select name from pragma_index_list('File') order by name;"), "indexFileGUID\nindexFilePath\n");
  EXPECT_EQ(Cli("select name from pragma_index_list('Document') order by name;"),
            "indexDocumentdeleted\nindexDocumentdirty\nindexDocumentfileID\nindexDocumentguid\n");
  // Joins each index with its columns, so an index that has the right name but covers another
  // column is caught as well.
  EXPECT_EQ(Cli("select m.name||':'||group_concat(c.name) from sqlite_master m, pragma_index_info(m.name) c "
                "where m.type='index' and m.tbl_name in ('File','Document') group by m.name order by m.name;"),
            "indexDocumentdeleted:deleted\nindexDocumentdirty:dirty\nindexDocumentfileID:fileID\n"
            "indexDocumentguid:guid\nindexFileGUID:guid\nindexFilePath:path\n");
  // A second start leaves everything as it is.
  EXPECT_TRUE(helper->InitCommonDB());
  EXPECT_TRUE(helper->Existed("File"));
  EXPECT_TRUE(helper->Existed("Document"));
  EXPECT_FALSE(helper->Existed("Nope"));
  // The name has to be treated as plain text. Pasted unescaped into a condition, it would be true
  // for any row.
  EXPECT_FALSE(helper->Existed("File' or '1'='1"));
}

TEST_F(DatabaseHelperTest, TransactionIsAllOrNothing) {
  // An empty list counts as success.
  EXPECT_TRUE(helper->Transaction({}));
  ASSERT_TRUE(helper->Update("create table t(v text);"));
  // The first insert is valid and the second fails, so the count of 0 below shows that the first
  // was rolled back.
  EXPECT_FALSE(helper->Transaction({"insert into t values('a');", "insert into nowhere values(1);"}));
  int count = -1;
  ASSERT_TRUE(helper->Count("select count(*) from t;", count));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(helper->Transaction({"insert into t values('a');", "insert into t values('b');"}));
  ASSERT_TRUE(helper->Count("select count(*) from t;", count));
  EXPECT_EQ(count, 2);
  // A failed Count sets the output to 0 and does not keep the old 9. Only the return value tells
  // this from an empty table.
  count = 9;
  EXPECT_FALSE(helper->Count("select count(*) from missing;", count));
  EXPECT_EQ(count, 0);
  // Select returns this statement's rows only.
  std::vector<std::vector<std::string>> rows = {{"old"}};
  ASSERT_TRUE(helper->Select("select v from t order by v;", rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "a");
  EXPECT_FALSE(helper->Update(""));
  // SQLite refuses VACUUM inside a transaction, so this also shows that none was left open above.
  EXPECT_TRUE(helper->Vacuum());
}

// The note first sync and the document sync write in bulk at the same time: the mode belongs to
// the connection, so one writer's end must not end the other's, and the last end restores it.
TEST_F(DatabaseHelperTest, BulkWritesLastUntilTheLastWriterEnds) {
  ASSERT_TRUE(helper->Update("create table t(v integer);"));
  // Gives the journal mode and the sync level as one text. At rest it is delete/2, the rollback
  // journal with full syncing; in bulk mode it is wal/1, write-ahead logging with normal syncing.
  // The sync level belongs to a connection, so it has to be read on the one the helper writes
  // with.
  const auto mode = [&] {
    return Rows("PRAGMA journal_mode;")[0][0] + "/" + Rows("PRAGMA synchronous;")[0][0];
  };
  const std::string rest = mode();
  EXPECT_EQ(rest, "delete/2");
  // The writers counted at each step are 1, 2, 1 and 0. The mode changes at the first begin and
  // goes back only when the count reaches 0.
  ASSERT_TRUE(helper->BeginBulkWrites());
  EXPECT_EQ(mode(), "wal/1");
  ASSERT_TRUE(helper->BeginBulkWrites());
  helper->EndBulkWrites();
  EXPECT_EQ(mode(), "wal/1") << "the other writer's bulk mode ended";
  helper->EndBulkWrites();
  EXPECT_EQ(mode(), rest);
  helper->EndBulkWrites();  // an end too many changes nothing
  EXPECT_EQ(mode(), rest);

  // Two threads beginning and ending at will, as the two syncs do.
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        // An end is owed only for a begin that worked; an extra one could close the other thread's
        // bulk mode. A skipped turn also loses its row, so the count of 50 below shows that no
        // begin failed.
        if (!helper->BeginBulkWrites()) continue;
        helper->Update("insert into t values(" + std::to_string(w * 100 + i) + ");");
        helper->EndBulkWrites();
      }
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(mode(), rest);
  int count = 0;
  ASSERT_TRUE(helper->Count("select count(*) from t;", count));
  EXPECT_EQ(count, 50);
}

TEST_F(DatabaseHelperTest, ExistsChoosesInsertOrUpdate) {
  // Starts as Insert to make the change visible: when the lookup fails, op becomes Update. Callers
  // have to check the return value before they use op.
  SQLOperatorType op = SQLOperatorType::Insert;
  EXPECT_FALSE(helper->Exists("File", "g", op));  // no table yet
  EXPECT_EQ(op, SQLOperatorType::Update);
  ASSERT_TRUE(helper->InitCommonDB());
  auto file = std::make_shared<File>();
  file->guid = "it's";
  ASSERT_TRUE(helper->Exists(file, op));
  EXPECT_EQ(op, SQLOperatorType::Insert);
  // op from Exists goes straight into GetReplaceSQL, which is the intended pairing: look up first,
  // then build the statement that fits.
  ASSERT_TRUE(helper->Update(file->GetReplaceSQL(op)));
  ASSERT_TRUE(helper->Exists(file, op));
  EXPECT_EQ(op, SQLOperatorType::Update);
  // 1 + 11 = 12 rows now share one guid, as the index on guid is not unique. Any count above zero
  // has to mean Update, also one with two digits.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(helper->Update(file->GetReplaceSQL(SQLOperatorType::Insert)));
  ASSERT_TRUE(helper->Exists("File", "it's", op));  // count "12"
  EXPECT_EQ(op, SQLOperatorType::Update);
  ASSERT_TRUE(helper->Exists("File", "other", op));
  EXPECT_EQ(op, SQLOperatorType::Insert);
}

TEST_F(DatabaseHelperTest, UpdateKeyMatchesColumnTextLoosely) {
  ASSERT_TRUE(helper->Update("create table T(id integer, updateTime integer);"));
  std::vector<std::string> sqls;
  // UpdateKey looks for the name in the text of the table's columns, ignoring case, and not for a
  // whole column name. A name that is part of an existing one, like time in updateTime, counts as
  // present: the call succeeds and adds no statement.
  ASSERT_TRUE(helper->UpdateKey("T", "time", "integer", "0", sqls));  // inside updateTime
  EXPECT_TRUE(sqls.empty());
  ASSERT_TRUE(helper->UpdateKey("T", "UPDATETIME", "integer", "0", sqls));
  EXPECT_TRUE(sqls.empty());
  // The statement is only collected in sqls. The column appears once the caller runs the list, as
  // the Transaction below does.
  ASSERT_TRUE(helper->UpdateKey("T", "flag", "integer", "7", sqls));
  ASSERT_EQ(sqls.size(), 1u);
  EXPECT_EQ(sqls[0], "alter table T add column flag integer default 7;");
  ASSERT_TRUE(helper->Transaction(sqls));
  EXPECT_EQ(Rows("select count(*) from pragma_table_info('T') where name = 'flag';")[0][0], "1");
}

TEST_F(DatabaseHelperTest, DirtyDocumentsAndClearAll) {
  ASSERT_TRUE(helper->InitCommonDB());
  EXPECT_FALSE(helper->GetDirtyDataDocument());
  // This row is dirty but has localDataStatus 10, so it does not count. The next one differs in
  // having 0 there and does count: the dirty flag alone is not enough.
  ASSERT_TRUE(helper->Update(
      "insert into Document (guid, createTime, updateTime, name, mime, documentSize, fileID, dirty, "
      "localDataStatus) values('a', 0, 0, 'n', 'm', 0, ' ', 1, 10);"));
  EXPECT_FALSE(helper->GetDirtyDataDocument());
  ASSERT_TRUE(helper->Update(
      "insert into Document (guid, createTime, updateTime, name, mime, documentSize, fileID, dirty, "
      "localDataStatus) values('b', 0, 0, 'n', 'm', 0, ' ', 1, 0);"));
  EXPECT_TRUE(helper->GetDirtyDataDocument());
  auto file = std::make_shared<File>();
  file->guid = "f";
  ASSERT_TRUE(helper->Update(file->GetReplaceSQL(SQLOperatorType::Insert)));

  // Clearing removes the rows and keeps both tables, so they can be counted and filled again right
  // after.
  ASSERT_TRUE(helper->ClearLocalAllData());
  EXPECT_EQ(Rows("select count(*) from Document;")[0][0], "0");
  EXPECT_EQ(Rows("select count(*) from File;")[0][0], "0");

  // The File statement runs also when the Document one fails.
  ASSERT_TRUE(helper->Update(file->GetReplaceSQL(SQLOperatorType::Insert)));
  ASSERT_TRUE(helper->Update("drop table Document;"));
  // The result is false because one statement failed, although the File rows are gone.
  EXPECT_FALSE(helper->ClearLocalAllData());
  EXPECT_EQ(Rows("select count(*) from File;")[0][0], "0");
}

// Runs in a copy of this test program placed in a folder without libTableKit.dylib.
// Disabled in the normal run; the test below starts it in the copy.
TEST(DatabaseHelperNoModule, DISABLED_Body) {
  // As an ASSERT it ends the test at once when the library is present, before a database is
  // touched.
  ASSERT_FALSE(fs::exists(testsupport::BinDir() + "libTableKit.dylib")) << "runs only in the copied program";
  const std::string folder = testsupport::MakeTempDir("nomod");
  DatabaseHelper helper;
  EXPECT_FALSE(helper.ConfigDBPath(folder.c_str()));
  EXPECT_EQ(helper.GetDBHeadle(), nullptr);
  // The modules created below take no helper argument, so the shared NoteControlInfo instance has
  // to hold this one before they are used.
  NoteControlInfo::GetInstance()->SetDatabaseHelper(&helper);
  std::vector<std::vector<std::string>> rows;
  // The starting values differ from those expected after a failure, which are 0 for count and
  // Update for op.
  int count = 5;
  SQLOperatorType op = SQLOperatorType::Insert;
  EXPECT_FALSE(helper.Select("select 1;", rows));
  EXPECT_FALSE(helper.Update("create table t(v);"));
  EXPECT_FALSE(helper.Transaction({"create table t(v);"}));
  EXPECT_FALSE(helper.Count("select 1;", count));
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(helper.Vacuum());
  std::vector<std::string> sqls;
  EXPECT_FALSE(helper.UpdateKey("User", "dirty", "integer", "0", sqls));
  EXPECT_TRUE(sqls.empty());
  EXPECT_FALSE(helper.Exists("File", "g", op));
  EXPECT_EQ(op, SQLOperatorType::Update);
  auto file = std::make_shared<File>();
  EXPECT_FALSE(helper.Exists(file, op));
  EXPECT_FALSE(helper.Existed("File"));
  EXPECT_FALSE(helper.GetDirtyDataDocument());
  EXPECT_FALSE(helper.ClearLocalAllData());
  // Returns true even though no table could be made, so the result is no proof that the tables
  // exist. AccountHelper::Init further down behaves the same way.
  EXPECT_TRUE(helper.InitCommonDB());

  FileDBModule files;
  EXPECT_FALSE(files.InitDB());
  EXPECT_FALSE(files.WriteCloudElementLocally(file));
  EXPECT_FALSE(files.GetFileByFileGUID("g", file));
  DocumentDBModule documents;
  EXPECT_FALSE(documents.InitDB());
  // Reads that return a number give 0 on failure, the same as for no data.
  EXPECT_EQ(documents.GetDocNumW688_10076(), 0);
  UserDBModule users;
  EXPECT_FALSE(users.InitDB());
  EXPECT_FALSE(users.InsertIfNotExist("u"));
  EXPECT_EQ(users.ReadClientVersion("u"), 0);
  AccountHelper account;
  EXPECT_TRUE(account.Init());
  EXPECT_FALSE(account.SetOpenID("u"));
  EXPECT_FALSE(account.WriteNoteUSN(3));
  account.ReadLocalInfo();
  EXPECT_EQ(account.GetNoteUSN(), 0);
  // Without the module the stored USNs cannot be reset: that is a failure, not a success.
  EXPECT_FALSE(account.ResetLocalInfo());
  EXPECT_FALSE(fs::exists(folder + "/NoteSync.db"));
  // helper is a local object, so the shared instance must let go of it before the test returns.
  // The checks since it was set are all EXPECTs, because a failing ASSERT would return early and
  // leave a dangling pointer behind.
  NoteControlInfo::GetInstance()->SetDatabaseHelper(nullptr);
}

TEST(DatabaseHelperNoModule, MissingModuleFailsWithoutCrash) {
  char self[4096];
  // On Linux this link names the running program. readlink adds no terminator, so one byte is held
  // back for the one written at self[n].
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string alone = testsupport::MakeTempDir("alone");
  const std::string copy = alone + "/notes_db_alone";
  fs::copy_file(self, copy);
  // The owner needs the right to execute the copy in order to start it.
  fs::permissions(copy, fs::perms::owner_all);
  std::string out;
  // The filter picks the single test, and the other flag is needed because gtest skips names that
  // begin with DISABLED_.
  const int rc = testsupport::RunProgram({copy, "--gtest_also_run_disabled_tests", "--gtest_filter=DatabaseHelperNoModule.DISABLED_Body"}, &out);
  EXPECT_EQ(rc, 0) << out;
  // gtest also exits with 0 when the filter matches nothing, so the output has to confirm that one
  // test ran and passed.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
