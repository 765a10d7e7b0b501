// Reading the plug-ins' JSON command texts: what parses, and which member values are taken.
#include <gtest/gtest.h>

#include <json/json.h>

#include <string>
#include <vector>

#include "base/Sync/CommandReader.h"

namespace {
namespace OLMAR_UNITY_ID {

using SystemTool::CommandReader;

// Parsing takes any JSON value, so an array or a bare 3 passes; whether the value is an object
// matters only when members are read. The pad text is over the limit because its braces and key
// come on top of kMaxTextSize letters.
TEST(CommandReader, ParseRefusesWhatIsNoJsonTooLargeOrTooDeep) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"cmd":"X"})", true},
      {"[1,2]", true},
      {"3", true},
      {"", false},
      {"not json", false},
      {R"({"cmd":)", false},
      {std::string(100000, '[') + std::string(100000, ']'), false},
      {R"({"pad":")" + std::string(CommandReader::kMaxTextSize, 'a') + "\"}", false},
  };
  for (const auto& c : cases) {
    Json::Value root;
    EXPECT_EQ(CommandReader::Parse(c.first, root), c.second) << c.first.substr(0, 40);
  }
}

TEST(CommandReader, MembersAreTakenOnlyWithTheirTypeFromAnObject) {
  Json::Value root;
  ASSERT_TRUE(CommandReader::Parse(
      R"({"s":"text","i":7,"big":5000000000,"b":true,"f":1.5,"n":null,"o":{"note":2},"si":"7"})", root));
  struct Case {
    const char* key;
    bool isString, isInt;
  };
  // 5000000000 is a whole number but does not fit an int, so GetInt refuses it instead of cutting
  // it. Nothing is converted either: "7" counts only as a string, and true is not read as 1.
  const std::vector<Case> cases = {{"s", true, false},  {"i", false, true},  {"big", false, false},
                                   {"b", false, false}, {"f", false, false}, {"n", false, false},
                                   {"o", false, false}, {"si", true, false}, {"missing", false, false}};
  for (const auto& c : cases) {
    // Both outputs start with a marker value, so a refused read that still wrote to its output
    // would show up below.
    std::string text = "unchanged";
    int number = -5;
    EXPECT_EQ(CommandReader::GetString(root, c.key, text), c.isString) << c.key;
    EXPECT_EQ(CommandReader::GetInt(root, c.key, number), c.isInt) << c.key;
    if (!c.isString) {
      EXPECT_EQ(text, "unchanged") << c.key;
    }
    if (!c.isInt) {
      EXPECT_EQ(number, -5) << c.key;
    }
  }
  // Member returns a pointer to the nested value, so the same getters work one level down. The
  // ASSERT ends the test before a null pointer could be dereferenced.
  const Json::Value* nested = CommandReader::Member(root, "o");
  ASSERT_NE(nested, nullptr);
  int page = 0;
  EXPECT_TRUE(CommandReader::GetInt(*nested, "note", page));
  EXPECT_EQ(page, 2);

  // Anything that is not an object has no members, and asking never throws.
  for (const char* text : {"[1,2]", "3", "\"cmd\"", "null", "true"}) {
    Json::Value other;
    ASSERT_TRUE(CommandReader::Parse(text, other)) << text;
    std::string cmd;
    EXPECT_EQ(CommandReader::Member(other, "cmd"), nullptr) << text;
    EXPECT_FALSE(CommandReader::GetString(other, "cmd", cmd)) << text;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
