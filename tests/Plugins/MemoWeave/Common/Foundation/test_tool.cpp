/*
 * Exercises the static helpers of Tool: typed JSON getters, text and GBK conversion, GUIDs, number
 * formatting, file reading and unzipping. Besides literals, the expected values come from real
 * programs: iconv for GBK, printf for doubles, zip and python3 for archives. REQUIRE_PROGRAM names
 * the ones a test depends on, while iconv is only a second opinion. The unzip tests share a
 * fixture that prepares a work folder and an output folder inside it.
 */
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

using SyncService::Tool;
namespace fs = std::filesystem;

namespace {
namespace OLMAR_UNITY_ID {

TEST(ToolJson, TypedGettersTakeOnlyTheirType) {
  // The value decides, not the way it is written: 5.0 passes as an integer, 5.5 only as a double.
  // 10000000000 is too large for int32 but fits int64, and -2147483648 is the lowest int32 and
  // still passes. Strings are not parsed as numbers, and 1 and true do not stand in for each
  // other.
  const Json::Value obj = Parse(
      R"({"i":5,"r":5.0,"f":5.5,"s":"5","b":true,"one":1,"big":10000000000,"neg":-2147483648,"three":3})");
  struct Case {
    const char* key;
    bool isInt, isInt64, isDouble, isBool, isString;
  };
  const Case cases[] = {
      {"i", true, true, true, false, false},      {"r", true, true, true, false, false},
      {"f", false, false, true, false, false},    {"s", false, false, false, false, true},
      {"b", false, false, false, true, false},    {"one", true, true, true, false, false},
      {"big", false, true, true, false, false},   {"neg", true, true, true, false, false},
      {"missing", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    // No member of the object is -7 or "unchanged", so a getter that fails but still writes to its
    // output is caught below.
    int32_t i = -7;
    int64_t l = -7;
    double d = -7;
    bool b = false;
    std::string s = "unchanged";
    EXPECT_EQ(Tool::GetIntJson(&obj, c.key, i), c.isInt) << c.key;
    EXPECT_EQ(Tool::GetInt64Json(&obj, c.key, l), c.isInt64) << c.key;
    EXPECT_EQ(Tool::GetDoubleJson(&obj, c.key, d), c.isDouble) << c.key;
    EXPECT_EQ(Tool::GetBoolJson(&obj, c.key, b), c.isBool) << c.key;
    EXPECT_EQ(Tool::GetStringJson(&obj, c.key, s), c.isString) << c.key;
    if (!c.isInt) {
      EXPECT_EQ(i, -7) << c.key;
    }
    if (!c.isInt64) {
      EXPECT_EQ(l, -7) << c.key;
    }
    if (!c.isString) {
      EXPECT_EQ(s, "unchanged") << c.key;
    }
  }
  int32_t i = 0;
  // Success also has to deliver the converted value: 5.0 arrives as the integer 5, and further
  // down the integer 3 arrives as the double 3.0.
  ASSERT_TRUE(Tool::GetIntJson(&obj, "r", i));
  EXPECT_EQ(i, 5);
  int64_t l = 0;
  ASSERT_TRUE(Tool::GetInt64Json(&obj, "big", l));
  EXPECT_EQ(l, 10000000000LL);
  double d = 0;
  ASSERT_TRUE(Tool::GetDoubleJson(&obj, "three", d));
  EXPECT_DOUBLE_EQ(d, 3.0);
}

// A cloud reply holding an array, a string or a number where an object is expected must give
// false, never an exception.
TEST(ToolJson, NonObjectValuesGiveFalseWithoutThrowing) {
  // JsonCpp throws when a member is looked up in an array, string, number or bool, so the getters
  // must test for an object first. The default Json::Value in the list is JSON null.
  const Json::Value values[] = {Parse("[1,2]"), Parse("\"text\""), Parse("12"), Json::Value(), Parse("true")};
  for (const auto& v : values) {
    std::string s = "x";
    int32_t i = 1;
    int64_t l = 1;
    double d = 1;
    bool b = true;
    EXPECT_NO_THROW({
      EXPECT_FALSE(Tool::GetStringJson(&v, "k", s));
      EXPECT_FALSE(Tool::GetIntJson(&v, "k", i));
      EXPECT_FALSE(Tool::GetInt64Json(&v, "k", l));
      EXPECT_FALSE(Tool::GetDoubleJson(&v, "k", d));
      EXPECT_FALSE(Tool::GetBoolJson(&v, "k", b));
    });
    EXPECT_EQ(s, "x");
  }
  std::string s;
  // A null pointer in place of a value counts as a failed read too.
  EXPECT_FALSE(Tool::GetStringJson(nullptr, "k", s));
}

TEST(ToolText, TrimSandwichReplaceQuoteCount) {
  // Only spaces are trimmed, and only at the ends. A tab or newline stops the trimming: "a\n "
  // loses its last space but keeps the newline.
  const struct {
    std::string in, want;
  } trims[] = {{"  a b  ", "a b"}, {"   ", ""}, {"", ""}, {"\ta ", "\ta"}, {"a\n ", "a\n"}};
  for (const auto& c : trims) {
    std::string t = c.in;
    Tool::TrimString(t);
    EXPECT_EQ(t, c.want) << "[" << c.in << "]";
  }
  std::string s = "abc";
  Tool::SandwichString(s, "'");
  EXPECT_EQ(s, "'abc'");

  // Replaced text is not searched again, so turning each a of "aaa" into "aa" ends with six
  // letters instead of running forever. An empty search text leaves the input as it is.
  const struct {
    std::string text, from, to, want;
  } replaces[] = {{"aaa", "a", "aa", "aaaaaa"}, {"abc", "", "x", "abc"}, {"a\\b\\c", "\\", "/", "a/b/c"},
                  {"xyxy", "xy", "", ""}};
  for (const auto& c : replaces) {
    std::string t = c.text;
    Tool::ReplaceString(t, c.from, c.to);
    EXPECT_EQ(t, c.want) << c.text;
  }

  // Doubles single quotes and adds none around the text. Backslashes stay single, because SQLite
  // gives them no special meaning in a literal.
  EXPECT_EQ(Tool::TransferredStrForSql("it's"), "it''s");
  EXPECT_EQ(Tool::TransferredStrForSql("''"), "''''");
  EXPECT_EQ(Tool::TransferredStrForSql(""), "");
  EXPECT_EQ(Tool::TransferredStrForSql("C:\\f\\\xE4\xB8\xAD"), "C:\\f\\\xE4\xB8\xAD");

  // Overlapping matches count: "aa" is found in "aaa" at 0 and at 1. An empty search text matches
  // before each character and at the end, so "abc" gives 3 + 1 = 4.
  EXPECT_EQ(Tool::StringNumber("aaa", "aa"), 2);
  EXPECT_EQ(Tool::StringNumber("aaa", "b"), 0);
  EXPECT_EQ(Tool::StringNumber("abc", ""), 4);
  EXPECT_EQ(Tool::StringNumber("", "a"), 0);
}

TEST(ToolText, GbkRoundTrip) {
  // Each of the two Chinese characters takes three bytes in UTF-8 and two in GBK, while ASCII is
  // the same in both: 12 bytes become 10.
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87 notes";  // "中文 notes"
  const std::string gbk = Tool::UTF8toGBK(utf8);
  EXPECT_EQ(gbk, std::string("\xD6\xD0\xCE\xC4 notes"));
  EXPECT_EQ(Tool::GBKtoUTF8(gbk), utf8);
  EXPECT_EQ(Tool::GBKtoUTF8(""), "");
  if (!testsupport::FindProgram("iconv").empty()) {
    std::string out;
    ASSERT_EQ(testsupport::RunProgram({"iconv", "-f", "UTF-8", "-t", "GBK"}, &out, utf8), 0);
    EXPECT_EQ(out, gbk);
  }
}

TEST(ToolGuid, Version4Hex32AndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string g = Tool::GetGUID();
    // These two checks are ASSERTs because g[12] and g[16] are read next and need the full length.
    // The GUID has no dashes and uses lower case.
    ASSERT_EQ(g.size(), 32u);
    ASSERT_EQ(g.find_first_not_of("0123456789abcdef"), std::string::npos) << g;
    // In a version 4 UUID without dashes, digit 12 is the version. Digit 16 starts with the
    // variant bits 10, which leaves 8, 9, a or b.
    EXPECT_EQ(g[12], '4') << g;
    EXPECT_NE(std::string("89ab").find(g[16]), std::string::npos) << g;
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(ToolNumber, DoubletoStringMatchesPrintfAndCuts) {
  REQUIRE_PROGRAM("printf");
  // The values sit around the points where %.15g changes form: 1e14 stays plain digits but 1e15
  // gets an exponent, and -0.0001 stays plain but 1e-5 does not. 0.1 + 0.2 comes out as 0.3 with
  // 15 digits.
  const std::vector<double> values = {0.5,  2.0,     1.23456,   1.5e-7,  123456789012345678.0, -0.0001,
                                      1e15, 1e14,    3.14159265358979, 0.1 + 0.2, 1e-5, 12345.678};
  for (double v : values) {
    char arg[64];
    // 17 significant digits identify a double exactly, so nothing is lost by handing it to printf
    // as text.
    std::snprintf(arg, sizeof(arg), "%.17g", v);
    std::string out;
    ASSERT_EQ(testsupport::RunProgram({"printf", "%.15g", arg}, &out), 0);
    // 40 is more characters than any of these results has, so nothing is cut and the whole text is
    // compared.
    EXPECT_EQ(Tool::DoubletoString(v, 40), out) << arg;
  }
  EXPECT_EQ(Tool::DoubletoString(1.23456, 2), "1.23");
  EXPECT_EQ(Tool::DoubletoString(2.0, 3), "2");
  EXPECT_EQ(Tool::DoubletoString(0.5, 15), "0.5");
  // The second argument counts characters of the formatted text after the point, whatever they
  // are. Here 1.5e-07 keeps "5e".
  EXPECT_EQ(Tool::DoubletoString(1.5e-7, 2), "1.5e");
  EXPECT_EQ(Tool::DoubletoString(1.99, 1), "1.9");  // cut, not rounded
}

TEST(ToolFile, ReadText) {
  const std::string dir = testsupport::MakeTempDir("rt");
  // Starts with other content to show that a missing file overwrites it with an empty JSON object.
  // A file that exists but is empty gives an empty string instead.
  std::string out = "x";
  Tool::ReadText(dir + "/missing.json", out);
  EXPECT_EQ(out, "{}");
  testsupport::WriteFile(dir + "/empty", "");
  Tool::ReadText(dir + "/empty", out);
  EXPECT_EQ(out, "");
  // The length is given because the data holds a NUL, where a plain literal would end: 7
  // characters of JSON, the newline, the NUL and "bin" make 12.
  const std::string data("{\"a\":1}\n\0bin", 12);
  testsupport::WriteFile(dir + "/info.json", data);
  Tool::ReadText(dir + "/info.json", out);
  EXPECT_EQ(out, data);
}

// Archives are made by real tools: zip(1) and python3's zipfile.
class ToolUnzip : public ::testing::Test {
 protected:
  void SetUp() override {
    work = testsupport::MakeTempDir("uz");
    // The trailing slash matters to the tests, which append entry names directly to dest.
    dest = work + "/out/";
    fs::create_directories(dest);
  }
  // Builds an archive with python3 from (name, data) pairs, entries in that order.
  std::string PyZip(const std::string& file, const std::vector<std::pair<std::string, std::string>>& entries) {
    // Names and data arrive as arguments and are not pasted into the script, so a name like ../x
    // needs no quoting. Data given this way cannot contain a NUL.
    std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
        "a = sys.argv[2:]\n"
        "for i in range(0, len(a), 2):\n"
        "    z.writestr(zipfile.ZipInfo(a[i]), a[i + 1])\n"
        "z.close()\n";
    std::vector<std::string> argv = {"python3", "-c", script, work + "/" + file};
    for (const auto& e : entries) {
      argv.push_back(e.first);
      argv.push_back(e.second);
    }
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed build is recorded
    // here and the caller goes on.
    EXPECT_EQ(testsupport::RunProgram(argv), 0);
    return work + "/" + file;
  }
  std::string work, dest;
};

TEST_F(ToolUnzip, ZipToolArchiveWithFoldersAndBigFile) {
  REQUIRE_PROGRAM("zip");
  const std::string src = work + "/src";
  fs::create_directories(src + "/d/sub");
  std::string big;
  for (int i = 0; i < 5000; ++i) big += std::to_string(i) + ",";
  testsupport::WriteFile(src + "/d/x.txt", "hello");
  testsupport::WriteFile(src + "/d/sub/big.bin", big);
  testsupport::WriteFile(src + "/empty.txt", "");
  std::string out;
  // zip stores paths as given, so it runs inside src to get entries such as d/x.txt. With -r it
  // also adds entries for the folders.
  ASSERT_EQ(testsupport::RunProgram({"sh", "-c", "cd '" + src + "' && zip -qr ../a.zip d empty.txt"}, &out), 0);
  ASSERT_TRUE(Tool::Unzip(work + "/a.zip", dest));
  EXPECT_TRUE(fs::is_directory(dest + "d"));
  EXPECT_EQ(testsupport::ReadFile(dest + "d/x.txt"), "hello");
  EXPECT_EQ(testsupport::ReadFile(dest + "d/sub/big.bin"), big);
  // An empty file stays a file.
  EXPECT_TRUE(fs::is_regular_file(dest + "empty.txt"));
  EXPECT_EQ(fs::file_size(dest + "empty.txt"), 0u);
}

TEST_F(ToolUnzip, PythonArchivesFolderEntriesAndMissingFolders) {
  REQUIRE_PROGRAM("python3");
  // The slash at the end of "d/" is what marks a folder entry. In the second archive "e" has no
  // data and no slash, so it has to become an empty file.
  const std::string withFolder = PyZip("f.zip", {{"d/", ""}, {"d/x.txt", "x"}});
  ASSERT_TRUE(Tool::Unzip(withFolder, dest));
  EXPECT_TRUE(fs::is_directory(dest + "d"));
  EXPECT_EQ(testsupport::ReadFile(dest + "d/x.txt"), "x");

  // No folder entry for the file's folder: the folder is made anyway.
  const std::string noFolder = PyZip("n.zip", {{"p/q/y.txt", "\xE4\xB8\xAD"}, {"e", ""}});
  const std::string dest2 = work + "/out2/";
  fs::create_directories(dest2);
  ASSERT_TRUE(Tool::Unzip(noFolder, dest2));
  EXPECT_EQ(testsupport::ReadFile(dest2 + "p/q/y.txt"), "\xE4\xB8\xAD");
  EXPECT_TRUE(fs::is_regular_file(dest2 + "e"));
}

TEST_F(ToolUnzip, HostileNamesRefusedNothingWrittenOutside) {
  REQUIRE_PROGRAM("python3");
  // dest is work/out/, so "../x" would land in work/x and "a/../../y" in work/y. A null second
  // field means there is no path under work to look at; the absolute name is checked after the
  // loop.
  const struct {
    const char* name;
    const char* outside;
  } cases[] = {{"../x", "x"}, {"a/../../y", "y"}, {"..", nullptr}, {"/abs_notes_test", nullptr}};
  for (const auto& c : cases) {
    // ok.txt comes before the bad name, so it is already extracted when the call gives up. A false
    // result therefore does not mean that dest is untouched.
    const std::string archive = PyZip("h.zip", {{"ok.txt", "ok"}, {c.name, "evil"}});
    EXPECT_FALSE(Tool::Unzip(archive, dest)) << c.name;
    EXPECT_EQ(testsupport::ReadFile(dest + "ok.txt"), "ok") << c.name;
    if (c.outside) {
      EXPECT_FALSE(fs::exists(work + "/" + c.outside)) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists("/abs_notes_test"));
}

TEST_F(ToolUnzip, BrokenArchivesFail) {
  REQUIRE_PROGRAM("python3");
  EXPECT_FALSE(Tool::Unzip(work + "/missing.zip", dest));
  testsupport::WriteFile(work + "/plain.zip", "this is not a zip archive at all");
  EXPECT_FALSE(Tool::Unzip(work + "/plain.zip", dest));

  std::string big;
  // Stays below 20000 * 5 = 100000 bytes, because PyZip passes it as one argument and Linux limits
  // a single argument to 128 KiB.
  for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7919 % 10007);
  const std::string archive = PyZip("t.zip", {{"a.txt", big}, {"b.txt", big}});
  const std::string bytes = testsupport::ReadFile(archive);
  // A zip file keeps its directory at the end, so the first half has lost it. Nothing may be
  // extracted then, even though data of a.txt is still there.
  testsupport::WriteFile(work + "/trunc.zip", bytes.substr(0, bytes.size() / 2));
  EXPECT_FALSE(Tool::Unzip(work + "/trunc.zip", dest));
  EXPECT_TRUE(fs::is_empty(dest));

  // Intact directory, damaged entry data (stored, so the bytes are found): the entry fails its
  // checksum and the call reports it.
  ASSERT_EQ(testsupport::RunProgram({"python3", "-c",
                                     "import sys, zipfile\n"
                                     "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED)\n"
                                     "z.writestr('ok.txt', 'fine')\n"
                                     "z.writestr('s.txt', 'MARKER' + 'abc' * 1000)\n"
                                     "z.close()\n",
                                     work + "/stored.zip"}),
            0);
  std::string stored = testsupport::ReadFile(work + "/stored.zip");
  const std::string::size_type at = stored.find("MARKERabc");
  ASSERT_NE(at, std::string::npos);
  // MARKER is 6 characters, so offset 20 is 14 into the run of abc, which is a c. Writing Z
  // changes exactly one byte and keeps the length, so only the checksum can tell.
  stored[at + 20] = 'Z';
  testsupport::WriteFile(work + "/bad.zip", stored);
  EXPECT_FALSE(Tool::Unzip(work + "/bad.zip", dest));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
