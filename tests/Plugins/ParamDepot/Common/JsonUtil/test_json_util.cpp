/*
 * Checks JsonUtil, which parses text into a Poco JSON object, writes an object back as text and
 * reads typed members from it. Each test seeds its output variable with a known value or a null
 * pointer, so a failed call can be shown to leave the output alone as well as to return false. The
 * parsing test also opens a log window per case, because a failure has to write its error record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Plugins/ParamDepot/Common/JsonUtil/JsonUtil.h"
#include "tests/Plugins/ParamDepot/support/CfgLog.h"

namespace {
namespace OLMAR_UNITY_ID {

using ServiceConfigNS::JsonUtil;
using ObjectPtr = Poco::SharedPtr<Poco::JSON::Object>;
using ArrayPtr = Poco::SharedPtr<Poco::JSON::Array>;

TEST(JsonUtilTest, StringToOBJCases) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    // Only the start is compared, since the rest of a record may carry the parser's own message.
    // It stays empty for the case that succeeds, where no record may appear at all.
    std::string record;  // the error record's beginning
  };
  const Case cases[] = {
      {"an object", R"({"a":1})", true, ""},
      {"an array at the top", "[1,2]", false, "E Exception:"},
      {"a number at the top", "5", false, "E JSONException : "},
      {"an empty text", "", false, "E string empty"},
      {"a cut object", R"({"a":)", false, "E JSONException : "},
      {"no JSON", "not json", false, "E JSONException : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfgtest::LogWindow log;
    // A recognisable object goes in first. On failure the test compares raw pointers, so even an
    // equal but newly made object would be caught.
    ObjectPtr kept = new Poco::JSON::Object;
    kept->set("kept", 1);
    ObjectPtr obj = kept;
    EXPECT_EQ(JsonUtil::StringToOBJ(c.text, obj), c.ok);
    const std::vector<std::string> problems = log.Problems();
    if (c.ok) {
      EXPECT_TRUE(obj->has("a"));
      EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    } else {
      // The object keeps what it held.
      EXPECT_EQ(obj.get(), kept.get());
      // ASSERT rather than EXPECT, because the next line indexes problems[0] and an empty vector
      // must end the test first.
      ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
      // rfind with position 0 can match only at the start, so this is a prefix test: 0 means the
      // record begins with c.record, npos that it does not.
      EXPECT_EQ(problems[0].rfind(c.record, 0), 0u) << problems[0];
    }
  }
}

TEST(JsonUtilTest, MembersKeepTheirOrderAndAreIndented) {
  ObjectPtr obj;
  // The keys come as c, a, b so that an object that sorted its members would give different text.
  // The pointer starts null, so the call also has to supply the object itself.
  ASSERT_TRUE(JsonUtil::StringToOBJ(R"({"c":1,"a":{"x":"y"},"b":[2]})", obj));
  std::string text = "before";
  ASSERT_TRUE(JsonUtil::OBJToString(obj, text));
  EXPECT_EQ(text,
            "{\n    \"c\": 1,\n    \"a\": {\n        \"x\": \"y\"\n    },\n    \"b\": [\n        2\n    ]\n}");

  ObjectPtr none;
  text = "kept";
  EXPECT_FALSE(JsonUtil::OBJToString(none, text));
  EXPECT_EQ(text, "kept");
}

TEST(JsonUtilTest, GetValReadsOnlyItsType) {
  ObjectPtr obj;
  ASSERT_TRUE(JsonUtil::StringToOBJ(R"({"s":"text","n":5,"o":{"k":"v"},"a":[1,2],"z":null})", obj));
  // A member kept as an object (not a pointer to one) counts too.
  Poco::JSON::Object plain;
  plain.set("k", "w");
  obj->set("p", plain);

  std::string s = "untouched";
  EXPECT_TRUE(JsonUtil::GetVal(obj, "s", s));
  EXPECT_EQ(s, "text");
  // The number is not turned into text, and null, a missing key and the empty key all count as
  // failures. The string is reset on each round so one overwrite cannot hide behind another.
  for (const char* key : {"n", "o", "a", "z", "missing", ""}) {
    s = "untouched";
    EXPECT_FALSE(JsonUtil::GetVal(obj, key, s)) << key;
    EXPECT_EQ(s, "untouched") << key;
  }
  EXPECT_FALSE(JsonUtil::GetVal(ObjectPtr(), "s", s));

  ObjectPtr o;
  EXPECT_TRUE(JsonUtil::GetVal(obj, "o", o));
  EXPECT_EQ(o->getValue<std::string>("k"), "v");
  // The pointer still holds the object read from "o", so finding "w" next shows that it was
  // replaced.
  EXPECT_TRUE(JsonUtil::GetVal(obj, "p", o));
  EXPECT_EQ(o->getValue<std::string>("k"), "w");
  for (const char* key : {"s", "n", "a", "z", "missing", ""}) {
    ObjectPtr untouched;
    EXPECT_FALSE(JsonUtil::GetVal(obj, key, untouched)) << key;
    EXPECT_TRUE(untouched.isNull()) << key;
  }

  ArrayPtr a;
  EXPECT_TRUE(JsonUtil::GetVal(obj, "a", a));
  EXPECT_EQ(a->size(), 2u);
  for (const char* key : {"s", "n", "o", "z", "missing", ""}) {
    ArrayPtr untouched;
    EXPECT_FALSE(JsonUtil::GetVal(obj, key, untouched)) << key;
    EXPECT_TRUE(untouched.isNull()) << key;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
