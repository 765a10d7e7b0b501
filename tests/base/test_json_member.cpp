/*
 * Pins how the lenient member readers treat a value of another type, an absent key and a parent
 * that is no object, on jsoncpp values and on the document wrapper alike. Each test parses one
 * literal and reads it by key, mostly with fallbacks the text does not hold, so a fallback can be
 * told from a stored value. The size and text checks at the end show that reading leaves the tree
 * as it was.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "base/IO/JsonMember.h"
#include "base/Sync/ReplyEnvelope.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace SystemTool::JsonMember;

// A text that fails to parse is recorded as a failure, but the caller still goes on with whatever
// root holds.
Json::Value Parsed(const std::string& text) {
  Json::Value root;
  std::string errors;
  EXPECT_TRUE(SystemTool::ReplyEnvelope::Parse(text, root, errors)) << errors;
  return root;
}

TEST(JsonMember, EachTypedReadTakesOnlyItsOwnTypeAndOtherwiseTheFallback) {
  const Json::Value root = Parsed(R"({"t":"x","i":7,"w":7.0,"f":7.5,"big":4294967296,"b":true,"n":null,"o":{"i":1}})");
  // The number rows separate range from fraction: 7.0 reads as 7 through both integer getters, 7.5
  // only through GetDouble, and 4294967296 (2^32) is too wide for GetInt but not for GetInt64.
  struct Case {
    const char* key;
    std::string text;
    int whole;
    std::int64_t wide;
    double real;
    bool flag;
  } cases[] = {
      {"t", "x", -1, -1, -1.0, false},  {"i", "-", 7, 7, 7.0, false},
      {"w", "-", 7, 7, 7.0, false},     {"f", "-", -1, -1, 7.5, false},
      {"big", "-", -1, 4294967296LL, 4294967296.0, false},
      {"b", "-", -1, -1, -1.0, true},   {"n", "-", -1, -1, -1.0, false},
      {"o", "-", -1, -1, -1.0, false},  {"missing", "-", -1, -1, -1.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GetString(root, c.key, "-"), c.text);
    EXPECT_EQ(GetInt(root, c.key, -1), c.whole);
    EXPECT_EQ(GetInt64(root, c.key, -1), c.wide);
    EXPECT_EQ(GetDouble(root, c.key, -1.0), c.real);
    EXPECT_EQ(GetBool(root, c.key, false), c.flag);
  }
  // The defaults without a fallback are the empty and zero values.
  EXPECT_EQ(GetString(root, "i"), "");
  EXPECT_EQ(GetInt(root, "t"), 0);
}

TEST(JsonMember, ReadingBelowWhatIsNoObjectNeitherThrowsNorAddsAMember) {
  const Json::Value root = Parsed(R"({"a":[1],"n":null,"o":{"k":"v"}})");
  EXPECT_TRUE(Member(Member(root, "a"), "k").isNull());
  EXPECT_TRUE(Member(Member(Member(root, "x"), "y"), "z").isNull());
  EXPECT_EQ(GetString(Member(root, "o"), "k"), "v");
  // A member that is there with null is present, one that is absent is not.
  EXPECT_TRUE(Has(root, "n"));
  EXPECT_FALSE(Has(root, "x"));
  EXPECT_FALSE(Has(Member(root, "a"), "0"));
  // jsoncpp's non-const operator[] inserts a null member for a key it does not find; a count still
  // at 3 shows no such insertion.
  EXPECT_EQ(root.size(), 3u);

  SystemTool::IO::JsonDocument doc(root);
  SystemTool::IO::JsonDocument value;
  // Only the returned bool tells a stored null from an absent key; the overload that returns the
  // document gives null for an absent key too.
  EXPECT_TRUE(Member(doc, "n", value));
  EXPECT_TRUE(value.IsNull());
  EXPECT_FALSE(Member(doc, "x", value));
  EXPECT_TRUE(Member(doc, "x").IsNull());
  SystemTool::IO::JsonDocument inner = Member(doc, "o");
  EXPECT_EQ(GetString(inner, "k"), "v");
  EXPECT_EQ(GetInt(inner, "k", 9), 9);
  SystemTool::IO::JsonDocument list = Member(doc, "a");
  EXPECT_EQ(GetString(list, "k", "none"), "none");
  EXPECT_EQ(doc.ToJson(), R"({"a":[1],"n":null,"o":{"k":"v"}})");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
