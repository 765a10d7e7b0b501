/*
 * Checks how ReplyEnvelope judges a service's JSON reply and what it tells a log about one. Check
 * parses the text into the caller's root, reads "code" under the chosen reading, then looks at
 * "data" if asked, and the first step that fails decides the fault. The large table runs each
 * reply through the five readings, and the smaller tests cover the data check, the refusal
 * message, CodeRead, very deep nesting and ForLog.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "base/Sync/ReplyEnvelope.h"

namespace {
namespace OLMAR_UNITY_ID {

using SystemTool::ReplyEnvelope;
using Fault = ReplyEnvelope::Fault;
using Reading = ReplyEnvelope::CodeReading;

// What one reading must yield for a row. A code of 0 goes with None as well as with faults where
// no code was read, so the code means something only together with the fault.
struct Expect {
  Fault fault;
  std::int64_t code;
};

// One reply, read under each of the five readings of "code".
struct Row {
  const char* name;
  std::string reply;
  Expect int32;
  // Differs from int32 in one row: 4294967296 is 2^32, too large for 32 bits, so Int32 gives
  // CodeNotInteger while Int64 refuses with the full number.
  Expect int64;
  // An absent code counts as 0, and so does one that is null, text, boolean, fractional or beyond
  // 32 bits. Such a reply is then accepted if its data is an object.
  Expect missingAsZero;
  // The strict counterpart: a code that is absent or does not fit a 32-bit integer becomes a
  // refusal with code -1, so the caller sees Refused instead of NoCode or CodeNotInteger.
  Expect unreadableAsUnusable;
  // Like missingAsZero for a code that is there but unreadable, yet an absent one stays NoCode.
  // The "missing code" row is the only one that tells the two apart.
  Expect presentAsZero;
};

TEST(ReplyEnvelope, EachCodeReadingTakesTheCodeItsServiceSends) {
  const Row rows[] = {
      {"accepted", R"({"code":0,"data":{}})", {Fault::None, 0}, {Fault::None, 0}, {Fault::None, 0}, {Fault::None, 0},
       {Fault::None, 0}},
      {"refused", R"({"code":1001,"msg":"no","data":{}})", {Fault::Refused, 1001}, {Fault::Refused, 1001},
       {Fault::Refused, 1001}, {Fault::Refused, 1001}, {Fault::Refused, 1001}},
      {"missing code", R"({"data":{}})", {Fault::NoCode, 0}, {Fault::NoCode, 0}, {Fault::None, 0},
       {Fault::Refused, -1}, {Fault::NoCode, 0}},
      {"null code", R"({"code":null,"data":{}})", {Fault::CodeNotInteger, 0}, {Fault::CodeNotInteger, 0},
       {Fault::None, 0}, {Fault::Refused, -1}, {Fault::None, 0}},
      {"0.0 is a whole number", R"({"code":0.0,"data":{}})", {Fault::None, 0}, {Fault::None, 0}, {Fault::None, 0},
       {Fault::None, 0}, {Fault::None, 0}},
      {"7.0 is a whole number", R"({"code":7.0,"data":{}})", {Fault::Refused, 7}, {Fault::Refused, 7},
       {Fault::Refused, 7}, {Fault::Refused, 7}, {Fault::Refused, 7}},
      {"1.5 is not", R"({"code":1.5,"data":{}})", {Fault::CodeNotInteger, 0}, {Fault::CodeNotInteger, 0},
       {Fault::None, 0}, {Fault::Refused, -1}, {Fault::None, 0}},
      {"a code as text", R"({"code":"0","data":{}})", {Fault::CodeNotInteger, 0}, {Fault::CodeNotInteger, 0},
       {Fault::None, 0}, {Fault::Refused, -1}, {Fault::None, 0}},
      {"a code as boolean", R"({"code":false,"data":{}})", {Fault::CodeNotInteger, 0}, {Fault::CodeNotInteger, 0},
       {Fault::None, 0}, {Fault::Refused, -1}, {Fault::None, 0}},
      {"beyond 32 bits", R"({"code":4294967296,"data":{}})", {Fault::CodeNotInteger, 0},
       {Fault::Refused, 4294967296LL}, {Fault::None, 0}, {Fault::Refused, -1}, {Fault::None, 0}},
      {"not JSON", "<html>502</html>", {Fault::NotJson, 0}, {Fault::NotJson, 0}, {Fault::NotJson, 0},
       {Fault::NotJson, 0}, {Fault::NotJson, 0}},
      {"empty reply", "", {Fault::NotJson, 0}, {Fault::NotJson, 0}, {Fault::NotJson, 0}, {Fault::NotJson, 0},
       {Fault::NotJson, 0}},
      {"an array, no envelope", R"([{"code":0}])", {Fault::NotObject, 0}, {Fault::NotObject, 0},
       {Fault::NotObject, 0}, {Fault::NotObject, 0}, {Fault::NotObject, 0}},
      {"a number, no envelope", "0", {Fault::NotObject, 0}, {Fault::NotObject, 0}, {Fault::NotObject, 0},
       {Fault::NotObject, 0}, {Fault::NotObject, 0}},
      {"accepted without data", R"({"code":0})", {Fault::NoData, 0}, {Fault::NoData, 0}, {Fault::NoData, 0},
       {Fault::NoData, 0}, {Fault::NoData, 0}},
      {"data that is no object", R"({"code":0,"data":[1]})", {Fault::NoData, 0}, {Fault::NoData, 0},
       {Fault::NoData, 0}, {Fault::NoData, 0}, {Fault::NoData, 0}},
  };
  for (const auto& row : rows) {
    const std::pair<Reading, Expect> readings[] = {{Reading::Int32, row.int32},
                                                   {Reading::Int64, row.int64},
                                                   {Reading::MissingAsZero, row.missingAsZero},
                                                   {Reading::UnreadableAsUnusable, row.unreadableAsUnusable},
                                                   {Reading::PresentAsZero, row.presentAsZero}};
    for (const auto& reading : readings) {
      // The trace shows the reading as its enum number, so a failure inside the nested loops names
      // both the row and the reading.
      SCOPED_TRACE(std::string(row.name) + " reading " + std::to_string(static_cast<int>(reading.first)));
      Json::Value root;
      const ReplyEnvelope::Result result = ReplyEnvelope::Check(row.reply, {reading.first, true}, root);
      EXPECT_EQ(result.fault, reading.second.fault);
      EXPECT_EQ(result.code, reading.second.code);
      EXPECT_EQ(result.Ok(), reading.second.fault == Fault::None);
    }
  }
}

TEST(ReplyEnvelope, DataIsCheckedOnlyWhenAskedAndOnlyForAnAcceptedCode) {
  Json::Value root;
  EXPECT_TRUE(ReplyEnvelope::Check(R"({"code":0})", {Reading::Int32, false}, root).Ok());
  // A refusal is told as one even when its data is missing too.
  EXPECT_EQ(ReplyEnvelope::Check(R"({"code":5})", {Reading::Int32, true}, root).fault, Fault::Refused);
  // What parsed stays with the caller, also on a fault.
  EXPECT_EQ(ReplyEnvelope::Check(R"({"code":0,"data":7})", {Reading::Int32, true}, root).fault, Fault::NoData);
  // Reads the root filled by the call just above: the 7 that caused NoData is still there for the
  // caller to inspect.
  EXPECT_EQ(root["data"].asInt(), 7);
}

TEST(ReplyEnvelope, ARefusalCarriesItsMessageOnlyWhenItIsText) {
  struct Case {
    std::string reply;
    // Needed beside msg because an empty text and a msg of 12 both leave msg empty; only this flag
    // separates them.
    bool hasMsg;
    std::string msg;
  } cases[] = {
      {R"({"code":3,"msg":"quota"})", true, "quota"},
      {R"({"code":3,"msg":""})", true, ""},
      {R"({"code":3,"msg":12})", false, ""},
      {R"({"code":3})", false, ""},
      {R"({"code":0,"msg":"fine","data":{}})", false, ""},  // an accepted reply's msg is not read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    Json::Value root;
    const ReplyEnvelope::Result result = ReplyEnvelope::Check(c.reply, {Reading::Int32, true}, root);
    EXPECT_EQ(result.hasMsg, c.hasMsg);
    EXPECT_EQ(result.msg, c.msg);
  }
}

// CodeRead depends on the code alone, not on the outcome: it is true for a refusal with 9 and for
// a 0 that ends in NoData, but false for "9" as text and for a reply that does not parse.
TEST(ReplyEnvelope, CodeReadTellsWhetherTheCodeIsTheClouds) {
  Json::Value root;
  EXPECT_TRUE(ReplyEnvelope::Check(R"({"code":9})", {Reading::Int32, true}, root).CodeRead());
  EXPECT_TRUE(ReplyEnvelope::Check(R"({"code":0})", {Reading::Int32, true}, root).CodeRead());  // no data
  EXPECT_FALSE(ReplyEnvelope::Check(R"({"code":"9"})", {Reading::Int32, true}, root).CodeRead());
  EXPECT_FALSE(ReplyEnvelope::Check("{", {Reading::Int32, true}, root).CodeRead());
}

TEST(ReplyEnvelope, ANestingTooDeepIsNoJsonNotAnException) {
  // Far deeper than JsonCpp's nesting limit, where its reader throws; Check has to turn that into
  // NotJson with a parse error, and ForLog falls back to the length, 200000 bytes.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Json::Value root;
  ReplyEnvelope::Result result;
  ASSERT_NO_THROW(result = ReplyEnvelope::Check(deep, {}, root));
  EXPECT_EQ(result.fault, Fault::NotJson);
  EXPECT_FALSE(result.parseErrors.empty());
  EXPECT_EQ(ReplyEnvelope::ForLog(deep), "200000B");
}

TEST(ReplyEnvelope, ForLogTellsCodeMsgAndLengthButNeverTheBody) {
  // Sits in the data, in text that is not JSON and in a bare array, the places from which nothing
  // may reach the log line.
  const std::string secret = "MARKER-private";
  struct Case {
    std::string reply;
    std::string told;  // followed by the reply's length
  } cases[] = {
      {R"({"code":401,"msg":"expired","data":{"t":"MARKER-private"}})", "code:401 msg:expired "},
      {R"({"code":0.0,"data":"MARKER-private"})", "code:0 "},
      {R"({"code":"1","msg":7,"data":"MARKER-private"})", ""},
      {"MARKER-private not json", ""},
      {R"(["MARKER-private"])", ""},
      {"{\"code\":1,\"msg\":\"" + std::string(300, 'm') + "\"}", "code:1 msg:" + std::string(200, 'm') + " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const std::string logged = ReplyEnvelope::ForLog(c.reply);
    // The length is that of the entire reply, even when msg is cut: the last row logs 200 of its
    // 300 m's but ends in 319B (17 bytes before them, 2 after).
    EXPECT_EQ(logged, c.told + std::to_string(c.reply.size()) + "B");
    EXPECT_EQ(logged.find(secret), std::string::npos);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
