// The compact JSON writer: its options, and the product's three styles pinned byte for byte on
// inputs that tell writers apart.
#include <gtest/gtest.h>

#include <json/json.h>

#include <sstream>
#include <string>

#include "base/IO/JsonDocument.h"
#include "base/IO/JsonWrite.h"
#include "tests/support/JsonWritePins.h"

namespace {
namespace OLMAR_UNITY_ID {

using SystemTool::IO::JsonDocument;
using SystemTool::IO::JsonWriteOptions;
using SystemTool::IO::WriteJson;

using KeyOrder = JsonWriteOptions::KeyOrder;
using HexCase = JsonWriteOptions::HexCase;
using WholeReals = JsonWriteOptions::WholeReals;

// jsoncpp's own compact writer as the plug-ins configured it; commentStyle left at its default
// in the to-do client's copy.
std::string JsoncppCompact(const Json::Value& value, bool dropComments) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  if (dropComments) builder["commentStyle"] = "None";
  return Json::writeString(builder, value);
}

TEST(JsonWritePins, JsoncppCompactWriterGivesThePluginColumn) {
  for (const auto& pin : testsupport::JsonWritePins()) {
    EXPECT_EQ(JsoncppCompact(pin.value, true), pin.plugin) << pin.name;
    EXPECT_EQ(JsoncppCompact(pin.value, false), pin.plugin) << pin.name;
  }
}

TEST(JsonWritePins, DocumentToJsonGivesTheDocumentColumn) {
  for (const auto& pin : testsupport::JsonWritePins()) {
    JsonDocument doc(pin.value);
    EXPECT_EQ(doc.ToJson(), pin.Document()) << pin.name;
  }
}

TEST(JsonWritePins, WriterGivesEachStylesColumn) {
  const JsonWriteOptions backup{KeyOrder::Sorted, HexCase::Upper, WholeReals::WithPoint};
  const JsonWriteOptions document{KeyOrder::AsStored, HexCase::Lower, WholeReals::Bare};
  for (const auto& pin : testsupport::JsonWritePins()) {
    EXPECT_EQ(WriteJson(pin.value), pin.plugin) << pin.name;
    EXPECT_EQ(WriteJson(pin.value, backup), pin.Backup()) << pin.name;
    // A null root is the document's own case (an empty text); the writer says null.
    if (!pin.value.isNull()) {
      EXPECT_EQ(WriteJson(pin.value, document), pin.Document()) << pin.name;
    }
  }
  EXPECT_EQ(WriteJson(Json::Value(), document), "null");
}

TEST(JsonWriteOptions, EachOptionChangesOnlyItsOwnSpelling) {
  Json::Value text(std::string("\x1f\n\x7f\x0b", 4));
  Json::Value reals(Json::arrayValue);
  for (double d : {2.0, -0.0, 1e21, 0.5}) reals.append(d);
  reals.append(3);
  Json::Value members(Json::objectValue);
  members["b"] = 1;
  members["B"] = 2;
  members["ba"] = 3;
  members["\xC3\xA9"] = 4;
  members["a"]["z"] = true;
  members["a"]["y"] = Json::Value(Json::arrayValue);

  const JsonWriteOptions plain;
  JsonWriteOptions upper;
  upper.hexCase = HexCase::Upper;
  JsonWriteOptions bare;
  bare.wholeReals = WholeReals::Bare;
  JsonWriteOptions sorted;
  sorted.keyOrder = KeyOrder::Sorted;
  const Json::Value emptyObject(Json::objectValue);
  JsonWriteOptions spaced;
  spaced.spacing = JsonWriteOptions::Spacing::Spaced;
  spaced.keyOrder = KeyOrder::Sorted;
  const std::string ordered = "{\"B\":2,\"a\":{\"y\":[],\"z\":true},\"b\":1,\"ba\":3,\"\xC3\xA9\":4}";
  struct Case {
    const char* name;
    const JsonWriteOptions& options;
    const Json::Value& value;
    std::string text;
  } cases[] = {
      {"lower hex", plain, text, "\"\\u001f\\n\x7f\\u000b\""},
      {"upper hex", upper, text, "\"\\u001F\\n\x7f\\u000B\""},
      {"reals keep a point", plain, reals, "[2.0,-0.0,1e+21,0.5,3]"},
      {"bare whole reals", bare, reals, "[2,-0,1e+21,0.5,3]"},
      {"upper hex leaves reals", upper, reals, "[2.0,-0.0,1e+21,0.5,3]"},
      {"bare reals leave hex", bare, text, "\"\\u001f\\n\x7f\\u000b\""},
      // jsoncpp keeps members in byte order already, so both orders agree on its values.
      {"stored order", plain, members, ordered},
      {"sorted order", sorted, members, ordered},
      {"spaced", spaced, members,
       "{ \"B\": 2, \"a\": { \"y\": [], \"z\": true }, \"b\": 1, \"ba\": 3, \"\xC3\xA9\": 4 }"},
      {"spaced leaves reals and hex", spaced, reals, "[ 2.0, -0.0, 1e+21, 0.5, 3 ]"},
      {"spaced empty object", spaced, emptyObject, "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(WriteJson(c.value, c.options), c.text) << c.name;
}

TEST(JsonWriteOptions, PluginStyleMatchesJsoncppOnParsedText) {
  // Parsed values carry comments and numbers jsoncpp chose the type of; neither may change a byte.
  const char* texts[] = {
      "// lead\n{\"k\": [1, 2.50, -3e2, 18446744073709551615] /* tail */, \"s\": \"\\u00e9\\u0001\\/\"}",
      "[[[]], {}, {\"\": null}, 1e300, -0, -0.0, 0.1]",
  };
  for (const char* t : texts) {
    Json::Value v;
    Json::CharReaderBuilder reader;
    reader["collectComments"] = true;
    std::string error;
    std::istringstream in(t);
    ASSERT_TRUE(Json::parseFromStream(reader, in, &v, &error)) << t << ": " << error;
    EXPECT_EQ(WriteJson(v), JsoncppCompact(v, true)) << t;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
