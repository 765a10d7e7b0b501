/*
 * Checks three text helpers through what they return: placeholder substitution with SFormat,
 * cutting a string at separator characters with StringUtil::Split, and the single line of text a
 * BSException renders. The formatting cases are computed while their table is built, so the loop
 * after it only compares strings. Nothing is shared between the tests, and no files are touched.
 */
#include <gtest/gtest.h>

#include <list>
#include <regex>
#include <string>
#include <vector>

#include "base/BSException.h"
#include "base/SFormat.h"
#include "base/Split.h"

namespace {
namespace OLMAR_UNITY_ID {

// Holds a result that is already formatted, because the calls take different argument types and
// counts and could not be stored as plain data.
struct FormatCase {
  const char* name;
  std::string got;
  std::string want;
};

TEST(SFormat, PlaceholderTable) {
  const std::string s = "str";
  const char* cs = "cs";
  // An index is read digit by digit up to the closing brace. In "{12x" the brace and digits are
  // dropped and "x" stays; in "a{b}" no digit follows, so only the brace goes, leaving "ab}". A
  // doubled brace yields one literal brace and what follows is plain text, hence "{{0}" gives
  // "{0}" even with an argument at hand. An index without an argument, however large, yields
  // nothing.
  const FormatCase cases[] = {
      {"two args", SFormat("{0}-{1}", std::string("a"), 7), "a-7"},
      {"empty braces mean 0", SFormat("{}", 5), "5"},
      {"out of order and repeated", SFormat("{1}{0}{1}", "x", "y"), "yxy"},
      {"missing index vanishes", SFormat("a{2}b", 1), "ab"},
      {"doubled brace json", SFormat("{{ \"type\": {0} }", 3), "{ \"type\": 3 }"},
      {"doubled brace alone", SFormat("{{"), "{"},
      {"doubled brace before placeholder", SFormat("{{0}", 9), "{0}"},
      {"brace digits letter", SFormat("{12x"), "x"},
      {"brace non-digit", SFormat("a{b}"), "ab}"},
      {"trailing brace", SFormat("abc{", 1), "abc"},
      {"trailing brace digits", SFormat("abc{12", 1), "abc"},
      {"huge index", SFormat("<{99999999999999999999999}>", 1), "<>"},
      {"negative int", SFormat("{0}", -42), "-42"},
      {"bool", SFormat("{0}{1}", true, false), "10"},
      {"long long", SFormat("{0}", -9223372036854775807LL - 1), "-9223372036854775808"},
      {"unsigned long long", SFormat("{0}", 18446744073709551615ULL), "18446744073709551615"},
      {"unsigned long", SFormat("{0}", 7UL), "7"},
      {"long", SFormat("{0}", -7L), "-7"},
      {"string and c string", SFormat("{0}/{1}", s, cs), "str/cs"},
      {"null c string", SFormat("[{0}]", static_cast<const char*>(nullptr)), "[]"},
      {"double six decimals", SFormat("{0}", 1.5), "1.500000"},
      {"negative double", SFormat("{0}", -0.25), "-0.250000"},
      {"double rounding", SFormat("{0}", 2.0 / 3.0), "0.666667"},
      {"no arguments", SFormat("plain {0} text"), "plain  text"},
      {"index 23 twice",
       SFormat("{23}{0}{23}", 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
               "z"),
       "z0z"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(SFormat, NotesSqlStatement) {
  // The quotes around {0}, {5} and {7} belong to the template, since SFormat adds none; the two
  // bools arrive as 0 and 1.
  std::string sql = SFormat(
      "insert into NoteBook (guid, deleted, updateSequenceNum, createTime, updateTime, name, defaultNoteBook, "
      "iconColor, dirty) values('{0}', {1}, {2}, {3}, {4}, '{5}', {6}, '{7}', 0);",
      std::string("g-1"), false, 12, 1700000000000LL, 1700000000001LL, "Book", true, "#fff");
  EXPECT_EQ(sql,
            "insert into NoteBook (guid, deleted, updateSequenceNum, createTime, updateTime, name, defaultNoteBook, "
            "iconColor, dirty) values('g-1', 0, 12, 1700000000000, 1700000000001, 'Book', 1, '#fff', 0);");
}

TEST(SFormat, FormatNTakesTupleOfReferences) {
  int a = 1;
  std::string b = "two";
  EXPECT_EQ((SFormatN<2>::Format("{1}:{0}", std::tuple<const int&, const std::string&>(a, b))), "two:1");
}

TEST(Split, SeparatorsTrimAndEmptyPieces) {
  std::vector<std::string> v{"old"};
  // The pieces are " a", " b ", "", "c" and "": blanks are trimmed, the gap between two commas
  // counts, and so does the end after the last comma. The old element is replaced, not added to.
  StringUtil::Split(" a, b ,,c,", ",", v);
  EXPECT_EQ(v, (std::vector<std::string>{"a", "b", "", "c", ""}));

  // Empty input gives no pieces at all, unlike a trailing separator, which gives an empty one.
  StringUtil::Split("", ",", v);
  EXPECT_TRUE(v.empty());

  std::list<std::string> l{"old"};
  // Each character of the separator string cuts on its own. A blank is not among them here, so "x
  // y" stays whole.
  StringUtil::Split("k=v;x y|z", "=;|", l);
  EXPECT_EQ(l, (std::list<std::string>{"k", "v", "x y", "z"}));

  StringUtil::Split("line1\nline2\n", "\n", v);
  EXPECT_EQ(v, (std::vector<std::string>{"line1", "line2", ""}));

  StringUtil::Split("no separators here", ",", v);
  EXPECT_EQ(v, (std::vector<std::string>{"no separators here"}));
}

TEST(BSException, OneLineRendering) {
  const std::regex shape(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\]\[STL ERR\] std::exception \[BOOST ERR\] (.*)\n$)");
  SystemTool::BSException withText;
  withText << SystemTool::tag_err_no(2) << SystemTool::tag_err_str("No such file or directory: \"/x\"");
  std::smatch m;
  // The match results point into this string, so it must stay alive and unchanged while m is read.
  std::string line = withText.ErrorMsg();
  ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
  EXPECT_EQ(m[1], "No such file or directory: \"/x\"");
  ASSERT_NE(boost::get_error_info<SystemTool::tag_err_no>(withText), nullptr);
  EXPECT_EQ(*boost::get_error_info<SystemTool::tag_err_no>(withText), 2);

  SystemTool::BSException bare;
  line = bare.ErrorMsg();
  ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
  EXPECT_EQ(m[1], "");

  try {
    throw SystemTool::BSException() << SystemTool::tag_err_str("thrown");
  } catch (const std::exception& e) {
    // what() keeps its general text; the attached text is reached through ErrorMsg after casting
    // back to the derived type.
    EXPECT_STREQ(e.what(), "std::exception");
    auto* bs = dynamic_cast<const SystemTool::BSException*>(&e);
    ASSERT_NE(bs, nullptr);
    EXPECT_NE(bs->ErrorMsg().find("[BOOST ERR] thrown\n"), std::string::npos);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
