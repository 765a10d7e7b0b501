// The SQLite layer over libTableKit: its error texts without the module, its checked calls against
// a real file, and the column test's LIKE match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/SDK/Common/BaseDB.h"
#include "tests/backup/SDK/VaultDbSupport.h"
#include "tests/backup/SDK/VaultTestSupport.h"

namespace {
namespace OLMAR_UNITY_ID {

using TBackup::BaseDB;
using TBackup::DBRows;
using TBackup::Path;
using vaulttest::Cli;
using vaulttest::Has;

// Each call's outcome is copied into its own bool and string, then compared in one table at the
// end. err is cleared before every call, so text left by one call cannot pass for the message of
// the next.
TEST(BaseDB, ErrorTextsWithoutTheModule) {
  BaseDB db;  // Init never ran: no module
  std::string err;
  // Starts with a row so that the emptiness check after Select proves the output is cleared even
  // when the call fails.
  DBRows rows{{"stale"}};
  std::string sql = "select 1;";
  std::string empty;

  struct Case {
    const char* name;
    bool result;
    const char* text;
  };
  std::vector<Case> cases;
  err.clear();
  // Braces evaluate left to right, so Config fills err before err.c_str() is taken. That pointer
  // does not outlast the next change to err, so the table reads only the result from here and
  // takes the message from the copy in e1.
  cases.push_back({"Config empty", db.Config(Path(), err), err.c_str()});
  std::string e1 = err;
  err.clear();
  const bool configured = db.Config(Path("x/y.db"), err);
  std::string e2 = err;
  err.clear();
  const bool selected = db.Select(sql, rows, err);
  std::string e3 = err;
  EXPECT_TRUE(rows.empty());  // emptied before the module check
  err.clear();
  // Select looks at the SQL text before the module, the reverse of Update: with no module loaded
  // it still answers "Sql is empty!".
  const bool selectedEmpty = db.Select(empty, rows, err);
  std::string e4 = err;
  err.clear();
  const bool updated = db.Update(sql, err);
  std::string e5 = err;
  err.clear();
  const bool updatedEmpty = db.Update(empty, err);
  std::string e6 = err;
  err.clear();
  const bool batch = db.Transaction({"select 1;"}, err);
  std::string e7 = err;
  err.clear();
  // An empty batch succeeds even without a module, yet it writes a message. Callers must therefore
  // judge by the return value and not by whether err has text.
  const bool emptyBatch = db.Transaction({}, err);
  std::string e8 = err;

  struct Row {
    const char* name;
    bool result, expected;
    std::string text, expectedText;
  } table[] = {
      {"Config empty path", cases[0].result, false, e1, "db path is empty"},
      {"Config no module", configured, false, e2, "m_pClient is nullptr, load libTableKit failed"},
      {"Select no module", selected, false, e3, "m_pClient is nullptr, load libTableKit failed"},
      {"Select empty SQL", selectedEmpty, false, e4, "Sql is empty!"},
      {"Update no module", updated, false, e5, "m_pClient is nullptr, load libTableKit failed"},
      // the module check comes first for Update
      {"Update empty SQL no module", updatedEmpty, false, e6, "m_pClient is nullptr, load libTableKit failed"},
      {"Transaction no module", batch, false, e7, "m_pClient is nullptr, load libTableKit failed"},
      {"Transaction empty list", emptyBatch, true, e8, "sql list is empty"},
  };
  for (const auto& r : table) {
    EXPECT_EQ(r.result, r.expected) << r.name;
    EXPECT_EQ(r.text, r.expectedText) << r.name;
  }
  // A start value other than 0 shows whether a failed Count writes to its output.
  int count = 7;
  EXPECT_FALSE(db.Count(sql, count));
  EXPECT_EQ(count, 7);  // untouched
  // Without a module both forms of Exists answer false, so false alone does not prove that a table
  // or row is absent.
  EXPECT_FALSE(db.Exists("Backup"));
  EXPECT_FALSE(db.Exists("k", "t", "v"));
  EXPECT_FALSE(db.IsOpen());
  db.Close();
}

// Gives each test an initialised BaseDB configured on a file in a temporary folder. The ASSERT
// checks in SetUp are fatal, so a test body does not run when the module fails to load or the path
// is refused.
class BaseDBFile : public ::testing::Test {
 protected:
  void SetUp() override {
    vaulttest::LogPath();
    ASSERT_TRUE(db.Init());
    // Nothing in the fixture creates sub/level, so the tests pass only if the library makes the
    // missing folders itself.
    file = testsupport::MakeTempDir("basedb") + "/sub/level/t.db";
    std::string err;
    ASSERT_TRUE(db.Config(Path(file), err)) << err;
  }
  BaseDB db;
  std::string file;
};

TEST_F(BaseDBFile, CreatesTheFileAndRunsCheckedCalls) {
  std::string err;
  ASSERT_TRUE(db.Transaction({"create table t (k TEXT, n INTEGER);", "insert into t values ('a', 1);",
                              "insert into t values ('a', 2);"},
                             err))
      << err;
  EXPECT_TRUE(db.IsOpen());
  // The command-line program reads through its own connection while db is still open, so it sees
  // the two rows only if the batch was committed.
  EXPECT_EQ(Cli(file, "select count(*) from t;"), "2\n");
  EXPECT_TRUE(db.Exists("t"));
  EXPECT_FALSE(db.Exists("missing"));
  EXPECT_TRUE(db.Exists("k", "t", "a"));     // count 2
  EXPECT_FALSE(db.Exists("k", "t", "b"));    // count 0
  EXPECT_FALSE(db.Exists("k", "t", "it's"));  // the quote is doubled, not a broken statement

  DBRows rows;
  ASSERT_TRUE(db.Select("select k, n from t order by n;", rows, err));
  ASSERT_EQ(rows.size(), 2u);
  // Rows come first, then columns in select order, so [1][1] is n of the second row. The INTEGER
  // arrives as text.
  EXPECT_EQ(rows[1][1], "2");
  std::string count = "select count(*) from t;";
  int n = 0;
  ASSERT_TRUE(db.Count(count, n));
  EXPECT_EQ(n, 2);

  std::string bad = "update nowhere set x = 1;";
  EXPECT_FALSE(db.Update(bad, err));
  EXPECT_TRUE(Has(err, "nowhere")) << err;
  rows = {{"x"}};
  EXPECT_FALSE(db.Select("select * from nowhere;", rows, err));
  EXPECT_TRUE(Has(err, "nowhere")) << err;
  db.Close();
  EXPECT_FALSE(db.IsOpen());
}

// The table is created in a batch of its own, so it survives when the second batch fails. That
// batch has one valid insert followed by one into a missing table, and a count of 0 shows that the
// valid insert was undone too.
TEST_F(BaseDBFile, FailedBatchRollsBackAndAppendsThePath) {
  std::string err;
  ASSERT_TRUE(db.Transaction({"create table t (n INTEGER);"}, err));
  EXPECT_FALSE(db.Transaction({"insert into t values (1);", "insert into nowhere values (2);"}, err));
  EXPECT_EQ(Cli(file, "select count(*) from t;"), "0\n");
  // Must stop the test on failure: the sizes are unsigned, and the subtraction below would wrap if
  // err were shorter than the path.
  ASSERT_GT(err.size(), file.size());
  EXPECT_EQ(err.substr(err.size() - file.size()), file);  // no separator
  EXPECT_TRUE(Has(err.substr(0, err.size() - file.size()), "nowhere")) << err;
}

// UpdateKey does not run the ALTER itself. It appends the statement to the list when the column
// seems missing and returns true either way, so the list's size shows what it decided.
TEST_F(BaseDBFile, UpdateKeyMatchesTheCreateTextWithLike) {
  std::string err;
  ASSERT_TRUE(db.Transaction({"create table T1 (Id INTEGER, phone_id INTEGER, FileSize INTEGER);"}, err));
  struct Case {
    const char* column;
    bool added;
  } cases[] = {
      {"phone_id", false},   // present
      {"PHONE_ID", false},   // letters match regardless of case
      {"phone%id", false},   // a wildcard in the name matches as well
      {"phoneXid", true},    // the CREATE text has "_" there, not "X"
      {"phone.id", true},
      {"Size", false},       // part of a longer word
      {"groupID", true},     // missing
      {"table", false},      // anywhere in the statement, keywords included
  };
  for (const auto& c : cases) {
    // The entry already in the list must survive: the size stays 1 when the column is found and
    // becomes 2 when a statement is added.
    std::vector<std::string> sqls{"keep;"};
    EXPECT_TRUE(db.UpdateKey("T1", c.column, "INTEGER", "0", sqls)) << c.column;
    ASSERT_EQ(sqls.size(), c.added ? 2u : 1u) << c.column;
    if (c.added) {
      EXPECT_EQ(sqls[1], std::string("alter table T1 add column ") + c.column + " INTEGER default 0;");
    }
  }
  // an underscore in the asked name matches any one character
  ASSERT_TRUE(db.Transaction({"create table T2 (aXb INTEGER);"}, err));
  std::vector<std::string> sqls;
  // "a_b" matches the aXb in T2's CREATE text, so nothing is appended and the statement for "z"
  // below lands at index 0.
  EXPECT_TRUE(db.UpdateKey("T2", "a_b", "TEXT", "' '", sqls));
  EXPECT_TRUE(sqls.empty());
  // The default is pasted into the statement as given, so a text default has to bring its own
  // quotes: "' '" ends as default ' '.
  EXPECT_TRUE(db.UpdateKey("T2", "z", "TEXT", "' '", sqls));
  ASSERT_EQ(sqls.size(), 1u);
  EXPECT_EQ(sqls[0], "alter table T2 add column z TEXT default ' ';");
  // A null name gives false, while a column that is already present gives true with no statement
  // added.
  EXPECT_FALSE(db.UpdateKey(nullptr, "c", "TEXT", "0", sqls));
  EXPECT_FALSE(db.UpdateKey("T2", nullptr, "TEXT", "0", sqls));
  EXPECT_FALSE(db.Exists(nullptr));
  EXPECT_FALSE(db.Exists(nullptr, "T2", "v"));
  EXPECT_FALSE(db.Exists("k", nullptr, "v"));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
