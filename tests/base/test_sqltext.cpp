/*
 * Checks SQL text quoting twice: against a table of expected strings, and by letting the sqlite3
 * program store and return a quoted value.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/SqlText.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

TEST(SqlText, DoublesEverySingleQuote) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"it's", "it''s"},
      {"''", "''''"},
      {"'); drop table NoteBook; --", "''); drop table NoteBook; --"},
      {"\xE4\xBD\xA0'\xE5\xA5\xBD", "\xE4\xBD\xA0''\xE5\xA5\xBD"},
      {"\"double\" stays", "\"double\" stays"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemTool::SqlText::Quote(c.in), c.want) << c.in;
    // Literal is Quote plus the enclosing quotes, so an empty value gives '' and it's gives
    // 'it''s'. Callers of Quote add the outer pair themselves.
    EXPECT_EQ(SystemTool::SqlText::Literal(c.in), "'" + c.want + "'") << c.in;
  }
}

// A real SQLite reads the quoted text back as exactly the original value.
TEST(SqlText, SqliteReadsBackTheOriginal) {
  REQUIRE_PROGRAM("sqlite3");
  const std::string value = "O'Brien's '); drop table t; -- \xE2\x9C\x93";
  std::string db = testsupport::MakeTempDir("sql") + "/q.db";
  std::string sql = "create table t(v text); insert into t values('" + SystemTool::SqlText::Quote(value) +
                    "'); insert into t values(" + SystemTool::SqlText::Literal(value) +
                    "); select v from t; select count(*) from t;";
  std::string out;
  ASSERT_EQ(testsupport::RunProgram({"sqlite3", db, sql}, &out), 0) << out;
  // One line per insert, the Quote form and the Literal form, then the count. Reaching 2 also
  // shows that the "drop table t" inside the value was stored as text and not run.
  EXPECT_EQ(out, value + "\n" + value + "\n2\n");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
