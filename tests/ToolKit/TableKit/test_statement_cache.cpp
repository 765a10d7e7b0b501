/*
 * Checks that SQL run with bound values does the same as the SQL text it stands for. Parameterise
 * is tested directly: it lifts literals out of a statement, so that statements of one shape can
 * share a compiled form. The batch tests then write through the loaded TableKit module and let the
 * sqlite3 program run the equivalent texts on a second file, and compare dumps of both. The query
 * test compares bound and rendered reads within one database, and the last test fixes the text
 * that SqlStatement::Render produces, on which those comparisons rest.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ToolKit/TableKit/Src/StatementCache.h"
#include "base/IO/Directory.h"
#include "base/ISqliteDatabase.h"
#include "base/ModuleLoader.h"
#include "tests/support/SqliteCli.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using TableKit::Parameterise;
using TableKit::SqlLiteral;

// Values written as "n:<number>" or "t:<text>".
std::vector<std::string> Describe(const std::vector<SqlLiteral>& values) {
  std::vector<std::string> out;
  // The prefix keeps the text "7" (t:7) apart from the number 7 (n:7), and plain strings make a
  // failed comparison readable.
  for (const SqlLiteral& v : values) out.push_back(v.isText ? "t:" + v.text : "n:" + std::to_string(v.number));
  return out;
}

TEST(StatementCacheTest, ParameteriseTakesOnlyWhatItReadsSurely) {
  struct Case {
    const char* sql;
    bool taken;
    const char* text;
    std::vector<std::string> values;
  };
  // In the first case null stays in the text, the doubled quote is undone to it's, and 007 is
  // bound as 7. The minus sign is not part of the literal: -42 becomes "-?" with the value 42.
  // Digits inside quoted or plain names, as in [a 2] or t1.c, are left alone. The refused cases
  // include SELECT, where a number can be a column position (ORDER BY 1), and texts with comments,
  // markers of their own, blob literals or an unclosed quote.
  const Case cases[] = {
      {"insert into t values(null, 'it''s', -42, 't1', 007);", true, "insert into t values(null, ?, -?, ?, ?);",
       {"t:it's", "n:42", "t:t1", "n:7"}},
      {"UPDATE \"col 1\" SET [a 2] = 'x', `b3` = 3 WHERE t1.c = 4", true,
       "UPDATE \"col 1\" SET [a 2] = ?, `b3` = ? WHERE t1.c = ?", {"t:x", "n:3", "n:4"}},
      // Reals, hexadecimals, exponents and integers beyond 64 bits stay in the text.
      {"DELETE FROM t WHERE a = 1.5 OR b = 0x1F OR c = 2e-3 OR d = .5 OR e = 99999999999999999999 OR f = 'q'",
       true, "DELETE FROM t WHERE a = 1.5 OR b = 0x1F OR c = 2e-3 OR d = .5 OR e = 99999999999999999999 OR f = ?",
       {"t:q"}},
      {"  INSERT OR REPLACE INTO t VALUES('', '--', '/*', '?')", true, "  INSERT OR REPLACE INTO t VALUES(?, ?, ?, ?)",
       {"t:", "t:--", "t:/*", "t:?"}},
      {"SELECT * FROM t WHERE a = 1", false, "", {}},
      {"CREATE TABLE t(a DEFAULT 1)", false, "", {}},
      {"INSERT INTO t SELECT a FROM s ORDER BY 1", false, "", {}},
      {"UPDATE t SET a = 1 -- why", false, "", {}},
      {"UPDATE t SET a = 1 /* why */", false, "", {}},
      {"UPDATE t SET a = ? WHERE b = 1", false, "", {}},
      {"UPDATE t SET a = :a WHERE b = 1", false, "", {}},
      {"UPDATE t SET a = x'00' WHERE b = 1", false, "", {}},
      {"UPDATE t SET a = 'open", false, "", {}},
      {"UPDATE t SET \"a = 1", false, "", {}},
      {"UPDATE t SET a = b", false, "", {}},  // nothing to bind
  };
  for (const Case& c : cases) {
    std::string text;
    std::vector<SqlLiteral> values;
    EXPECT_EQ(Parameterise(c.sql, text, values), c.taken) << c.sql;
    // After a refusal the two outputs are not looked at; only the return value counts.
    if (!c.taken) continue;
    EXPECT_EQ(text, c.text) << c.sql;
    EXPECT_EQ(Describe(values), c.values) << c.sql;
  }
}

using testsupport::Cli;

// A batch through the module leaves the same rows as the same texts run by the sqlite3 program,
// whether a statement went through a reused compiled form or ran as a text.
TEST(StatementCacheTest, BatchWritesWhatTheTextsWrite) {
  REQUIRE_PROGRAM("sqlite3");
  const std::string dir = testsupport::MakeTempDir("stmt-cache");
  SystemTool::ModuleLoader<ISqliteDatabase> loader(SystemTool::IO::Directory::GetExcutableDirectory() +
                                                    "libTableKit.dylib");
  ASSERT_NE(loader.m_module, nullptr) << loader.m_errorText;
  ISqliteDatabase* db = loader.m_module;
  db->SetLogInfo(dir + "/log", "TableKit.log", "", true);
  // The trigger adds a row to s for each insert into t, with a tid made from the new id: row 1
  // gives '1_t'.
  const std::vector<std::string> schema = {
      "CREATE TABLE t(id INTEGER PRIMARY KEY, a, b TEXT, c INTEGER, d REAL);",
      "CREATE TABLE s(id INTEGER PRIMARY KEY, tid TEXT, n);",
      "CREATE TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO s(tid, n) VALUES(new.id || '_t', 0); END;"};
  const std::string viaModule = dir + "/module.db";
  const std::string viaCli = dir + "/cli.db";
  ASSERT_TRUE(db->Configure(viaModule));
  ASSERT_TRUE(db->BatchExcute(schema)) << db->GetErrorMsg();
  Cli(viaCli, schema[0] + schema[1] + schema[2]);

  std::vector<std::string> batch;
  // Two shapes alternate with new values each round, so a compiled form can be used again. Order
  // matters, since each UPDATE reads the row id of the insert just before it: for i = 0 the insert
  // makes row 1, and the UPDATE finds tid '1_t' and sets n to '1_row'.
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    batch.push_back("insert into t values(null, '" + n + "', 'it''s " + n + "', " + n + ", " + n + ");");
    batch.push_back("UPDATE s SET n = last_insert_rowid() || '_row' WHERE tid = '" + std::to_string(i + 1) +
                    "_t';");
  }
  // The column types must act on bound values as on literals: '12' becomes the integer 12 in c,
  // while 'abc' in the next statement stays text there and its '4.5' becomes a real in d. The
  // 20-digit number exceeds 64 bits and has to stay in the text.
  batch.push_back("insert into t values(null, -9223372036854775807, 'x', '12', 3);");
  batch.push_back("insert into t values(null, 99999999999999999999, 1.25, 'abc', '4.5');");
  // Counts rows that earlier statements of the same batch wrote. The four UPDATEs above left four
  // values ending in "_row", so a becomes 4.
  batch.push_back("insert into t(a, b) values((select count(*) from s where n like '%_row'), strftime('%Y', 0));");
  batch.push_back("insert into t(a) values(1); insert into t(a) values(2);");
  // SQLite accepts a quoted string as a table name here, but a marker cannot stand for a table, so
  // this statement can only succeed as its text.
  batch.push_back("insert into 't'(a) values('named by a string');");
  // Column c is an integer column, so the text '2' matches the number 2. The rows from i = 2 and i
  // = 3 go, and the one holding it's 1 stays for the last check.
  batch.push_back("delete from t where c = '2' or b = 'it''s 3';");
  ASSERT_TRUE(db->BatchExcute(batch)) << db->GetErrorMsg();
  std::string all;
  for (const std::string& sql : batch) all += sql + "\n";
  Cli(viaCli, all);

  // quote() and typeof() show the stored type, so that 12 and '12', or NULL and an empty text,
  // cannot pass as equal.
  const std::string dump =
      "SELECT id, quote(a), typeof(a), quote(b), quote(c), typeof(c), quote(d) FROM t ORDER BY id;"
      "SELECT id, tid, quote(n) FROM s ORDER BY id;";
  db->CloseDB();
  EXPECT_EQ(Cli(viaModule, dump), Cli(viaCli, dump));
  // Guards against two dumps that agree only because both are empty.
  EXPECT_NE(Cli(viaModule, dump).find("'it''s 1'"), std::string::npos);
}

// A bound batch leaves the rows its rendered texts leave when the sqlite3 program runs them: texts
// with quotes and a "?", NULLs, the 64-bit limits, a row id taken from an earlier insert, and a
// statement without values run as its text.
TEST(StatementCacheTest, BoundBatchWritesWhatItsTextsWrite) {
  REQUIRE_PROGRAM("sqlite3");
  const std::string dir = testsupport::MakeTempDir("stmt-bound");
  SystemTool::ModuleLoader<ISqliteDatabase> loader(SystemTool::IO::Directory::GetExcutableDirectory() +
                                                    "libTableKit.dylib");
  ASSERT_NE(loader.m_module, nullptr) << loader.m_errorText;
  ISqliteDatabase* db = loader.m_module;
  db->SetLogInfo(dir + "/log", "TableKit.log", "", true);
  const std::string schema =
      "CREATE TABLE t(id INTEGER PRIMARY KEY, a, b TEXT, c INTEGER);"
      "CREATE TABLE p(id INTEGER PRIMARY KEY, tid INTEGER, name TEXT);";
  const std::string viaModule = dir + "/module.db";
  const std::string viaCli = dir + "/cli.db";
  ASSERT_TRUE(db->Configure(viaModule));
  ASSERT_TRUE(db->BatchExcute({schema})) << db->GetErrorMsg();
  Cli(viaCli, schema);

  using SystemTool::SqlStatement;
  std::vector<SqlStatement> batch;
  batch.emplace_back("insert into t values(null, 'kept?', ?, ?);");
  // Only two values for three question marks: the one inside 'kept?' is text, not a marker. The
  // bound text holds a quote and a DELETE, and must arrive in column b as plain data.
  batch.back().Text("it's '); DELETE FROM t; --").Int(INT64_MAX);
  batch.emplace_back("insert into t values(?, ?, ?, ?);");
  // The NULL for the primary key lets SQLite choose the row id, and the text "12" is stored in c
  // as an integer.
  batch.back().Null().Int(INT64_MIN).Null().Text("12");
  // Taken before the statement is added, so it is that statement's zero-based position in the
  // batch, here 2. The row it inserts gets id 3.
  const std::size_t parent = batch.size();
  batch.emplace_back("insert into t(a, b) values(?, ?);");
  batch.back().Text("parent").Text("");
  for (const char* name : {"first", "second"}) {
    batch.emplace_back("insert into p values(null, ?, ?);");
    // Both rows must get the parent's id 3. For "second" the latest insert is already the one into
    // p, so the id has to be looked up by statement, not taken from the last insert. The SELECT is
    // what Render writes in its place, since a plain text cannot refer to an earlier statement.
    batch.back().RowIdOf(parent, "SELECT id FROM t WHERE a = 'parent'").Text(name);
  }
  batch.emplace_back("update t set c = ? where a = ?;");
  batch.back().Int(-5).Text("parent");
  batch.emplace_back("insert into t(a) values('text one'); insert into t(a) values('text two');");
  ASSERT_TRUE(db->BatchExcuteBound(batch)) << db->GetErrorMsg();
  std::string all;
  for (const SqlStatement& statement : batch) all += statement.Render() + "\n";
  Cli(viaCli, all);

  const std::string dump =
      "SELECT id, quote(a), typeof(a), quote(b), quote(c), typeof(c) FROM t ORDER BY id;"
      "SELECT id, tid, name FROM p ORDER BY id;";
  // The module still has its file open here; the sqlite3 program sees the rows because the batch
  // is committed.
  EXPECT_EQ(Cli(viaModule, dump), Cli(viaCli, dump));
  EXPECT_NE(Cli(viaModule, dump).find("'kept?'|text|'it''s ''); DELETE FROM t; --'|9223372036854775807"),
            std::string::npos);
  EXPECT_NE(Cli(viaModule, dump).find("|3|second"), std::string::npos);

  // A row id of no earlier statement, a marker without its value, a text that is no statement:
  // each fails the whole batch with a text that says why, and nothing of it stays.
  struct Case {
    std::vector<SqlStatement> batch;
    const char* error;
  };
  std::vector<Case> cases(3);
  cases[0].batch.emplace_back("insert into p values(null, ?, 'orphan');");
  // Position 0 is this statement itself, and a row id may come only from a statement before it.
  cases[0].batch.back().RowIdOf(0, "0");
  cases[0].error = "row id of no earlier statement";
  // Valid on its own, so it shows the rollback: the next statement has two markers and one value,
  // and this row must vanish with it.
  cases[1].batch.emplace_back("insert into p values(null, 1, 'kept out');");
  cases[1].batch.emplace_back("insert into p values(null, ?, ?);");
  cases[1].batch.back().Int(1);
  cases[1].error = "2 markers for 1 values";
  cases[2].batch.emplace_back("insert into nowhere values(?);");
  cases[2].batch.back().Int(1);
  cases[2].error = "no such table";
  for (Case& c : cases) {
    EXPECT_FALSE(db->BatchExcuteBound(c.batch)) << c.error;
    EXPECT_NE(db->GetErrorMsg().find(c.error), std::string::npos) << db->GetErrorMsg();
  }
  db->CloseDB();
  // Two rows are "first" and "second"; neither 'orphan' nor 'kept out' was left behind.
  EXPECT_EQ(Cli(viaModule, "SELECT count(*) FROM p;"), "2\n");
}

// A bound query reads what its rendered text reads, also when its kept compiled form is asked
// again with other values; values that do not fit its markers fail it with no rows and leave the
// kept form usable.
TEST(StatementCacheTest, BoundQueryReadsWhatItsTextReads) {
  const std::string dir = testsupport::MakeTempDir("stmt-read");
  SystemTool::ModuleLoader<ISqliteDatabase> loader(SystemTool::IO::Directory::GetExcutableDirectory() +
                                                    "libTableKit.dylib");
  ASSERT_NE(loader.m_module, nullptr) << loader.m_errorText;
  ISqliteDatabase* db = loader.m_module;
  db->SetLogInfo(dir + "/log", "TableKit.log", "", true);
  ASSERT_TRUE(db->Configure(dir + "/read.db"));
  ASSERT_TRUE(db->BatchExcute({"CREATE TABLE t(id INTEGER PRIMARY KEY, a, b TEXT);",
                               "insert into t values(1, 'it''s', 'x?');", "insert into t values(2, NULL, '');",
                               "insert into t values(9223372036854775807, -9223372036854775808, 'max');"}))
      << db->GetErrorMsg();

  using SystemTool::SqlStatement;
  using Rows = std::vector<std::vector<std::string>>;
  // All four questions share this exact text, so one kept form gets new values each time, and the
  // second marker changes from text to NULL to integer.
  const char* const query = "select id, a, b from t where id=? or a=? ORDER BY id DESC LIMIT 100 OFFSET 0;";
  std::vector<SqlStatement> asked;
  asked.emplace_back(query);
  asked.back().Int(1).Text("it's");
  asked.emplace_back(query);
  // Comparing with NULL is never true, so only id = 2 can find the row.
  asked.back().Int(2).Null();
  asked.emplace_back(query);
  asked.back().Int(INT64_MAX).Int(INT64_MIN);
  asked.emplace_back(query);
  // Matches no row as data. Read as SQL, it would make the condition true for every row.
  asked.back().Int(5).Text("' or 1=1 --");
  for (const SqlStatement& statement : asked) {
    Rows bound;
    Rows text;
    ASSERT_TRUE(db->SearchRecordBound(statement, bound)) << db->GetErrorMsg();
    ASSERT_TRUE(db->SearchRecord(statement.Render(), text)) << db->GetErrorMsg();
    EXPECT_EQ(bound, text) << statement.Render();
  }
  Rows rows;
  ASSERT_TRUE(db->SearchRecordBound(asked[0], rows));
  // A fixed expectation, because the loop above would also pass if both ways of reading were wrong
  // alike.
  EXPECT_EQ(rows, (Rows{{"1", "it's", "x?"}}));

  std::vector<SqlStatement> refused(3);
  refused[0] = SqlStatement(query);
  // The three refusals are one value for two markers, a row id in a query, which has no earlier
  // statement to take it from, and a table that does not exist.
  refused[0].Int(1);
  refused[1] = SqlStatement(query);
  refused[1].Int(1).RowIdOf(0, "1");
  refused[2] = SqlStatement("select * from nowhere where id=?;");
  refused[2].Int(1);
  for (const SqlStatement& statement : refused) {
    Rows none;
    EXPECT_FALSE(db->SearchRecordBound(statement, none)) << statement.text;
    EXPECT_TRUE(none.empty());
  }
  // Search results are appended, so the row from the earlier question has to go first.
  rows.clear();
  ASSERT_TRUE(db->SearchRecordBound(asked[1], rows)) << db->GetErrorMsg();
  // Row 2 holds NULL in a and an empty text in b, and both read as "". Getting this row also shows
  // that the value 1 from the refused calls did not stay bound.
  EXPECT_EQ(rows, (Rows{{"2", "", ""}}));
}

// The text form writes each value as a literal; a "?" inside a quoted part stays.
TEST(StatementCacheTest, RenderWritesLiterals) {
  SystemTool::SqlStatement statement("insert into t values(?, '?', \"a?\", ?, ?, ?);");
  // Four values for four markers, used in order. The quote in O'Neil is doubled, and the row id
  // becomes its SELECT in parentheses, so that it can stand as a value.
  statement.Int(-3).Text("O'Neil").Null().RowIdOf(0, "SELECT 1");
  EXPECT_EQ(statement.Render(), "insert into t values(-3, '?', \"a?\", 'O''Neil', null, (SELECT 1));");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
