// Text helpers of the backup library, the settings file accessor, and the UUID helper checked
// against python3's uuid module.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "backup/SDK/Common/CommonFunc.h"
#include "base/Uuid.h"
#include "tests/backup/SDK/VaultTestSupport.h"

namespace {
namespace OLMAR_UNITY_ID {

using Pieces = std::list<std::string>;

TEST(StringSplit, WholeSeparatorAndEmptyPiecesDropped) {
  struct Case {
    std::string text;
    const char* sep;
    Pieces out;
  } cases[] = {
      {"1,,2,", ",", {"1", "2"}},
      {",1,2", ",", {"1", "2"}},
      {"12", ",", {"12"}},
      {"", ",", {}},
      {",,,", ",", {}},
      {"a::b:c::", "::", {"a", "b:c"}},  // the whole separator must match
      {"\xE6\x97\xA5,\xC3\xA9", ",", {"\xE6\x97\xA5", "\xC3\xA9"}},
      {"a,b", "", {"a,b"}},  // an empty separator gives the text as one piece
      {"", "", {}},
  };
  for (const auto& c : cases) {
    Pieces out{"old", "content"};
    TBackup::StringSplit(c.text, c.sep, out);
    EXPECT_EQ(out, c.out) << c.text << " at " << c.sep;
  }
}

TEST(TransStrForSql, DoublesSingleQuotesOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"O'Brien", "O''Brien"},
      {"plain", "plain"},
      {"", ""},
      {"''", "''''"},
      {"x'); DROP TABLE t;--", "x''); DROP TABLE t;--"},
      {"\xE5\x8C\x97'\xE4\xBA\xAC\"", "\xE5\x8C\x97''\xE4\xBA\xAC\""},  // UTF-8 and double quotes unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(TBackup::TransStrForSql(c.in), c.out);
}

TEST(Settings, TheFileIsEcfBesideTheExecutable) {
  // Reading it is shown by the stand-in host, which runs with an "ecf" of its test beside it.
  EXPECT_EQ(TBackup::GetIniPath(), testsupport::BinDir() + "ecf");
  EXPECT_NE(TBackup::GetIniInstance(), nullptr);
}

// The file the build writes beside the tests names no folder: those keys are optional and their
// absence prints nothing.
TEST(Settings, OptionalKeysAreReadQuietly) {
  int pageSize = 0;
  bool flag = false;
  std::string name = "kept";
  int number = 7;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(TBackup::ReadSetting("PageSize", pageSize));
  EXPECT_TRUE(TBackup::ReadSetting("outputHttpResOnDebug", flag));
  EXPECT_FALSE(TBackup::ReadSetting("photoName", name));
  EXPECT_FALSE(TBackup::ReadSetting("virtualVideo", number));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(pageSize, 50);
  EXPECT_TRUE(flag);
  EXPECT_EQ(name, "kept");
  EXPECT_EQ(number, 7);
}

TEST(Uuid, RandomValuesAreVersion4AndPythonAgrees) {
  REQUIRE_PROGRAM("python3");
  std::ostringstream texts;
  for (int i = 0; i < 20; ++i) {
    const std::string s = SystemTool::Uuid::ToString(SystemTool::Uuid::GenerateByRandom());
    ASSERT_EQ(s.size(), 36u);
    EXPECT_EQ(s[14], '4') << s;
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;
    texts << s << "\n";
  }
  // python3 parses each, and its own text form and version must match ours.
  const std::string out = vaulttest::Python(
      "import sys,uuid\n"
      "for l in sys.stdin.read().split():\n"
      "  u=uuid.UUID(l); print('ok' if str(u)==l and u.version==4 and u.variant==uuid.RFC_4122 else 'bad '+l)\n",
      texts.str());
  EXPECT_EQ(out.find("bad"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 20) << out;
}

TEST(Uuid, ParsesWhatPythonWritesInEveryForm) {
  REQUIRE_PROGRAM("python3");
  // One value in python's forms: plain, braces, upper case, hex without dashes.
  const std::string out = vaulttest::Python(
      "import uuid\nu=uuid.UUID('0f8a3c2e-9b41-4d6a-8e1f-23ab45cd67ef')\n"
      "print(str(u)); print('{'+str(u)+'}'); print(str(u).upper()); print(u.hex)\n",
      "");
  std::vector<std::string> forms;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) forms.push_back(l);
  ASSERT_EQ(forms.size(), 4u) << out;
  for (const std::string& f : forms) {
    boost::uuids::uuid v{};
    EXPECT_TRUE(SystemTool::Uuid::GenerateByString(f, v)) << f;
    EXPECT_EQ(SystemTool::Uuid::ToString(v), forms[0]) << f;
  }
}

TEST(Uuid, FormatCheckAndParserRefusals) {
  const std::string plain = "0f8a3c2e-9b41-4d6a-8e1f-23ab45cd67ef";
  struct Check {
    std::string in;
    bool ok;
    std::string after;
  } checks[] = {
      {"{" + plain + "}", true, plain},
      {plain, true, plain},
      {"{" + plain, false, ""},
      {plain + "}", false, ""},
      {"0f8a3c2-e9b41-4d6a-8e1f-23ab45cd67ef", false, ""},  // dash at 7
      {"{}", false, ""},
      {"", false, ""},
      {"x", true, "x"},  // one character passes the check (the parser refuses it)
      {"{a}b}", false, ""},
  };
  for (const auto& c : checks) {
    std::string text = c.in;
    EXPECT_EQ(SystemTool::Uuid::IsFormatOk(text), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(text, c.after) << c.in;
    }
  }
  boost::uuids::uuid keep = SystemTool::Uuid::GenerateByRandom();
  const boost::uuids::uuid before = keep;
  for (const std::string& bad : {std::string(""), std::string("x"), plain + "0", plain.substr(0, 35),
                                std::string("0f8a3c2e-9b41-4d6a-8e1f-23ab45cd67eg"),
                                std::string("0f8a3c2e9b41-4d6a-8e1f-23ab45cd67ef0")}) {
    EXPECT_FALSE(SystemTool::Uuid::GenerateByString(bad, keep)) << bad;
    EXPECT_EQ(keep, before) << bad;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
