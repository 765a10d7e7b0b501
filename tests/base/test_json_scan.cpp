// The on-demand reader against jsoncpp's typed getters over the same texts: whatever the reader
// vouches for (Set or Kept) must be what jsoncpp gives; what it cannot vouch for is Unsure.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <string>

#include "base/IO/JsonKeyTable.h"
#include "base/IO/JsonScan.h"
#include "base/Sync/ReplyEnvelope.h"

using SystemTool::IO::JsonKeyTable;
using SystemTool::IO::JsonScan;
using SystemTool::ReplyEnvelope;
using Read = JsonScan::Read;

namespace {
namespace OLMAR_UNITY_ID {

struct Typed {
  Read int32, int64, real, flag, text;
};

// Reads the member "v" of {"v": value} each way with the reader.
bool ScanAll(const std::string& value, Typed& out, std::int32_t& i32, std::int64_t& i64, double& d, bool& b,
             std::string& s) {
  const std::string text = "{\"v\":" + value + "}";
  Read* slots[] = {&out.int32, &out.int64, &out.real, &out.flag, &out.text};
  for (int kind = 0; kind < 5; ++kind) {
    JsonScan scan;
    JsonScan::Document doc;
    JsonScan::Object root;
    if (!scan.Open(text, doc) || !JsonScan::Root(doc, root)) {
      *slots[kind] = Read::Unsure;
      continue;
    }
    const JsonKeyTable keys{"v"};
    Read read = Read::Unsure;
    const bool clean = JsonScan::Members(root, keys, [&](int, JsonScan::Value& v) {
      switch (kind) {
        case 0: read = JsonScan::Int32(v, i32); break;
        case 1: read = JsonScan::Int64(v, i64); break;
        case 2: read = JsonScan::Double(v, d); break;
        case 3: read = JsonScan::Bool(v, b); break;
        default: read = JsonScan::String(v, s); break;
      }
      return read != Read::Unsure;
    });
    *slots[kind] = clean ? read : Read::Unsure;
  }
  return true;
}

// Values the reader must vouch for, and values it must leave to jsoncpp.
TEST(JsonScan, TypedReadsAgreeWithJsoncpp) {
  const char* sure[] = {
      "0",     "-0",       "7",    "-7",         "2147483647", "2147483648", "-2147483648", "-2147483649",
      "5.0",   "5.5",      "1e2",  "-1.5e-3",    "1.7e12",     "9223372036854775807",     "-9223372036854775808",
      "9223372036854775808", "18446744073709551615", "9.3e18", "-9.3e18", "-9.2233720368547758e18",
      "0.1234567890123456", "123456789.123456789", "1.7976931348623157e308", "4.9e-324", "12345678901234567890",
      "true",  "false",    "null", "\"\"",       "\"12\"",     "\"true\"",   "\"\\u00e9\\ud83d\\ude00 \\\" \\\\ \\/\"",
      "\"Gr\xC3\xBC\xC3\x9F" "e\"", "[]", "[1,\"a\",{}]", "{}", "{\"a\":{\"b\":[null]}}",
  };
  const char* unsure[] = {
      "01", "1.", "-", "1e400", "\"\\udc00\"", "\"a\\u0000b\"", "\"\\q\"", "tru", "nul", "[1,]", "{\"a\" 1}",
      "\"\xff\"", "/* c */ 1", "{\"k\\u0061\":1}", "18446744073709551616",
      // reals of more digits than simdjson 3.0 reads right
      "9223372036854775808.0", "0.12345678901234567890123", "1.0000000000000000000001e5",
  };
  for (const char* value : sure) {
    SCOPED_TRACE(value);
    Json::Value root;
    std::string errors;
    ASSERT_TRUE(ReplyEnvelope::Parse(std::string("{\"v\":") + value + "}", root, errors)) << errors;
    const Json::Value& v = root["v"];
    Typed got{};
    std::int32_t i32 = -77;
    std::int64_t i64 = -77;
    double d = -77;
    bool b = false;
    std::string s = "kept";
    ScanAll(value, got, i32, i64, d, b, s);
    EXPECT_EQ(got.int32, v.isInt() ? Read::Set : Read::Kept);
    if (v.isInt()) {
      EXPECT_EQ(i32, v.asInt());
    }
    EXPECT_EQ(got.int64, v.isInt64() ? Read::Set : Read::Kept);
    if (v.isInt64()) {
      EXPECT_EQ(i64, v.asInt64());
    }
    EXPECT_EQ(got.real, v.isDouble() ? Read::Set : Read::Kept);
    if (v.isDouble()) {
      EXPECT_EQ(d, v.asDouble());
    }
    EXPECT_EQ(got.flag, v.isBool() ? Read::Set : Read::Kept);
    if (v.isBool()) {
      EXPECT_EQ(b, v.asBool());
    }
    EXPECT_EQ(got.text, v.isString() ? Read::Set : Read::Kept);
    EXPECT_EQ(s, v.isString() ? v.asString() : std::string("kept"));
  }
  for (const char* value : unsure) {
    SCOPED_TRACE(value);
    Typed got{};
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    double d = 0;
    bool b = false;
    std::string s;
    ScanAll(value, got, i32, i64, d, b, s);
    EXPECT_EQ(got.int32, Read::Unsure);
    EXPECT_EQ(got.int64, Read::Unsure);
    EXPECT_EQ(got.real, Read::Unsure);
    EXPECT_EQ(got.flag, Read::Unsure);
    EXPECT_EQ(got.text, Read::Unsure);
  }
}

// Members: known keys once each, escaped keys and repeats give up, others go to their handler.
TEST(JsonScan, MembersRepeatsAndEscapedKeys) {
  const JsonKeyTable keys{"a", "bb"};
  struct Row {
    const char* text;
    bool clean;
    int known;
    int other;
  } rows[] = {
      {R"({"a":1,"bb":2,"c":3})", true, 2, 1},
      {R"({"c":1,"c":2})", true, 0, 2},  // repeats of keys nobody maps do not matter
      {R"({"a":1,"a":2})", false, 1, 0},
      {R"({"\u0061":1})", false, 0, 0},
      {R"({"x\"y":1})", false, 0, 0},
      {R"({"a":1,"c":[1,})", false, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    JsonScan scan;
    JsonScan::Document doc;
    JsonScan::Object root;
    ASSERT_TRUE(scan.Open(row.text, doc) && JsonScan::Root(doc, root));
    int known = 0, other = 0;
    const bool clean = JsonScan::Members(
        root, keys, [&](int, JsonScan::Value& v) { return ++known, JsonScan::Check(v); },
        [&](std::string_view, JsonScan::Value& v) { return ++other, JsonScan::Check(v); });
    EXPECT_EQ(clean, row.clean);
    EXPECT_EQ(known, row.known);
    EXPECT_EQ(other, row.other);
  }
}

// The envelope: only an accepted reply with a payload, read cleanly to its end, is Set.
TEST(JsonScan, EnvelopeTakesOnlyCleanAcceptedReplies) {
  struct Row {
    const char* text;
    Read expected;
  } rows[] = {
      {R"({"code":0,"msg":"ok","data":{"x":1}})", Read::Set},
      {R"({"msg":"ok","code":0.0,"data":[1],"extra":{"y":null}})", Read::Set},
      {R"({"code":0,"data":{"x":1}} trailing)", Read::Unsure},  // jsoncpp ignores it: left to jsoncpp
      {R"({"data":{"x":1},"code":0})", Read::Unsure},
      {R"({"code":1,"msg":"no","data":{"x":1}})", Read::Unsure},
      {R"({"code":"0","data":{"x":1}})", Read::Unsure},
      {R"({"code":0,"data":null})", Read::Unsure},
      {R"({"code":0})", Read::Unsure},
      {R"({"code":0,"code":0,"data":{}})", Read::Unsure},
      {R"({"code":0,"data":{},"msg":01})", Read::Unsure},
      {R"([{"code":0,"data":{}}])", Read::Unsure},
      {"", Read::Unsure},
      {R"({"code":0,"data":{"x":1})", Read::Unsure},
  };
  JsonScan scan;  // one reader for every reply, as a client keeps it
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    bool sawData = false;
    EXPECT_EQ(scan.Envelope(row.text, [&](JsonScan::Value& v) { return sawData = true, JsonScan::Check(v); }),
              row.expected);
    if (row.expected == Read::Set) {
      EXPECT_TRUE(sawData);
    }
  }
}

// A reply past the kept size is read whole, and the reader still reads the next one after
// letting its buffers go.
TEST(JsonScan, ReaderGoesOnAfterALargeReply) {
  JsonScan scan;
  const std::string big(JsonScan::kKeptTextBytes + 4096, 'x');
  std::string read;
  EXPECT_EQ(scan.Envelope(R"({"code":0,"data":")" + big + "\"}",
                          [&](JsonScan::Value& v) { return JsonScan::String(v, read) == Read::Set; }),
            Read::Set);
  EXPECT_EQ(read, big);
  EXPECT_EQ(scan.Envelope(R"({"code":0,"data":"small"})",
                          [&](JsonScan::Value& v) { return JsonScan::String(v, read) == Read::Set; }),
            Read::Set);
  EXPECT_EQ(read, "small");
}

TEST(JsonKeyTable, FindsByLengthAndRefusesTooMany) {
  const JsonKeyTable keys{"guid", "name", "title", "updateSequenceNum"};
  EXPECT_EQ(keys.Find("guid"), 0);
  EXPECT_EQ(keys.Find("name"), 1);
  EXPECT_EQ(keys.Find("updateSequenceNum"), 3);
  EXPECT_EQ(keys.Find("nam"), JsonKeyTable::kUnknown);
  EXPECT_EQ(keys.Find(std::string(100, 'x')), JsonKeyTable::kUnknown);
  EXPECT_EQ(keys.Find(""), JsonKeyTable::kUnknown);
  std::vector<const char*> many(JsonKeyTable::kMaxKeys + 1, "k");
  EXPECT_THROW(JsonKeyTable{many}, std::invalid_argument);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
