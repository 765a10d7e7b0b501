// A record's statement form bound: rendered, it is the very text the formatter writes from the
// same form with each text quoted, and its values are the ones that text spells out.
#include <gtest/gtest.h>

#include <string>

#include "Plugins/MemoWeave/Common/Model/BoundSql.h"
#include "base/SFormat.h"
#include "base/SqlText.h"

using namespace SyncService;
using SystemTool::SqlValue;

namespace {
namespace OLMAR_UNITY_ID {

const std::string kHostile = "it's ? {0} '{1}' \"q\" ;--\n\xe4\xb8\xad";

std::string Lit(const std::string& text) { return SystemTool::SqlText::Literal(text); }

TEST(BoundSql, RendersAsTheFormattedTextAndBindsItsValues) {
  struct Case {
    const char* what;
    SystemTool::SqlStatement bound;
    std::string formatted;  // the form through the formatter, texts quoted
    std::string text;       // the statement's own text
  };
  const int64_t big = 9223372036854775807LL;
  const Case cases[] = {
      {"numbers and texts in their order",
       BoundSql("insert into T(a, b, c) values({1}, {0}, {2});", {SqlArg::Text(kHostile), int32_t{-3}, big}),
       SFormat("insert into T(a, b, c) values({1}, {0}, {2});", Lit(kHostile), -3, big),
       "insert into T(a, b, c) values(?, ?, ?);"},
      {"a value used twice and a number as a quoted text",
       BoundSql("update T set a = {0}, b = '{0}', c = '2' where g = {1};", {int64_t{42}, SqlArg::Text("g'")}),
       SFormat("update T set a = {0}, b = '{0}', c = '2' where g = {1};", int64_t{42}, Lit("g'")),
       "update T set a = ?, b = ?, c = '2' where g = ?;"},
      {"a real number stays written in",
       BoundSql("update T set s = {0}, t = {1} where g = {2};", {0.1234567, -2.0, SqlArg::Text("")}),
       SFormat("update T set s = {0}, t = {1} where g = {2};", 0.1234567, -2.0, Lit("")),
       "update T set s = 0.123457, t = -2.000000 where g = ?;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.bound.Render(), c.formatted);
    EXPECT_EQ(c.bound.text, c.text);
  }
  const auto& first = cases[0].bound.values;
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].kind, SqlValue::Kind::Integer);
  EXPECT_EQ(first[0].number, -3);
  EXPECT_EQ(first[1].kind, SqlValue::Kind::Text);
  EXPECT_EQ(first[1].text, kHostile);  // as it stands: no quote doubled
  EXPECT_EQ(first[2].number, big);
  const auto& second = cases[1].bound.values;
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[1].kind, SqlValue::Kind::Text);
  EXPECT_EQ(second[1].text, "42");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
