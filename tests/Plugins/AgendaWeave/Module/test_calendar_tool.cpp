// The value rule every calendar statement writes by, and the three JSON getters, as one table of
// awkward values each.
#include <gtest/gtest.h>

#include <string>

#include <boost/optional/optional_io.hpp>

#include "Plugins/AgendaWeave/Module/CalendarTool.h"
#include "base/IO/JsonDocument.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::Tool::CheckSQLValue;
using Calendar::Tool::OptInt;
using Calendar::Tool::OptInt64;
using Calendar::Tool::OptText;

// One stream takes all six calls, so the expected text also shows the separators: a call with
// false as its last argument is followed by a comma and a space, the final one with true is not.
TEST(CalendarValueRule, Values) {
  std::ostringstream out;
  CheckSQLValue(out, OptText("it's"), "", false);
  // The length 3 keeps the NUL byte in the string; built from the literal alone it would end after
  // "a". The written value drops the byte and keeps both letters.
  CheckSQLValue(out, OptText(std::string("a\0b", 3)), "", false);
  CheckSQLValue(out, OptInt(-5), "", false);
  CheckSQLValue(out, OptInt64(), "", false);
  // This is -(2^53 + 1), which a double cannot hold, so a detour through floating point would
  // change the last digit. The non-empty column name turns the value into an assignment.
  CheckSQLValue(out, OptInt64(-9007199254740993LL), "title", false);
  CheckSQLValue(out, OptText(), "name", true);
  EXPECT_EQ(out.str(), "'it''s', 'ab', -5, null, title = -9007199254740993, name = null");
}

TEST(CalendarJsonGetters, AwkwardValues) {
  std::string error;
  SystemTool::IO::JsonDocument doc = SystemTool::IO::JsonDocument::FromJson(
      R"({"quote":"it's","nul":"a\u0000b","minus":-5,"digits":"12ab","yes":true,"big":4294967297,)"
      R"("answer":42,"half":1.5,"none":null,"list":[1],"object":{"a":1}})",
      error);
  ASSERT_EQ(error, "");
  struct Case {
    const char* key;
    OptText text;
    OptInt64 int64;
    OptInt int32;
  };
  // Text without leading digits reads as the number 0, which is not the same as none. Booleans,
  // fractions, nulls, lists and objects give none in all three getters, as a missing member does.
  const Case cases[] = {
      {"quote", OptText("it's"), OptInt64(0), OptInt(0)},
      {"nul", OptText(std::string("a\0b", 3)), OptInt64(0), OptInt(0)},
      {"minus", OptText("-5"), OptInt64(-5), OptInt(-5)},
      {"missing", OptText(), OptInt64(), OptInt()},
      {"digits", OptText("12ab"), OptInt64(12), OptInt(12)},
      {"yes", OptText(), OptInt64(), OptInt()},
      {"big", OptText("4294967297"), OptInt64(4294967297LL), OptInt(1)},  // the low 32 bits
      {"answer", OptText("42"), OptInt64(42), OptInt(42)},
      {"half", OptText(), OptInt64(), OptInt()},
      {"none", OptText(), OptInt64(), OptInt()},
      {"list", OptText(), OptInt64(), OptInt()},
      {"object", OptText(), OptInt64(), OptInt()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // A value held before is dropped when the member gives none.
    OptText text("held");
    OptInt64 int64(7);
    OptInt int32(7);
    Calendar::Tool::GetStringJson(doc, c.key, text);
    Calendar::Tool::GetInt64Json(doc, c.key, int64);
    Calendar::Tool::GetInt32Json(doc, c.key, int32);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(int64, c.int64);
    EXPECT_EQ(int32, c.int32);
  }
  // Reading a missing member does not add it.
  EXPECT_FALSE(doc.IsContain("missing"));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
