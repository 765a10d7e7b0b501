// The usage-event record: its members, both forms of createTime, and the sender's JSON style.
#include <gtest/gtest.h>

#include <json/json.h>

#include <memory>
#include <string>

#include "base/Sync/UsageEvent.h"

namespace {
namespace OLMAR_UNITY_ID {

using SystemTool::UsageTimeForm;
using SystemTool::WriteUsageEvent;

// Each record is compared as exact text, which fixes the member order and spacing, and is then
// parsed back to check the JSON type of createTime.
TEST(UsageEvent, RecordWithNumberOrTextCreateTime) {
  Json::Value value(Json::objectValue);
  value["result"] = 1;
  value["moduleID"] = 23;
  struct Case {
    UsageTimeForm form;
    std::int64_t createTime;
    const char* text;
  } cases[] = {
      {UsageTimeForm::Number, 1700000000123LL,
       R"({"createTime":1700000000123,"eventID":"W688|10085","isDayReport":1,"pType":0,"value":{"moduleID":23,"result":1}})"},
      {UsageTimeForm::Text, 1700000000123LL,
       R"({"createTime":"1700000000123","eventID":"W688|10085","isDayReport":1,"pType":0,"value":{"moduleID":23,"result":1}})"},
      {UsageTimeForm::Number, 0, R"({"createTime":0,"eventID":"W688|10085","isDayReport":1,"pType":0,"value":{"moduleID":23,"result":1}})"},
      {UsageTimeForm::Text, -5, R"({"createTime":"-5","eventID":"W688|10085","isDayReport":1,"pType":0,"value":{"moduleID":23,"result":1}})"},
  };
  for (const auto& c : cases) {
    // The arguments are the event id, pType, createTime, the value, isDayReport and the form.
    const std::string text = WriteUsageEvent("W688|10085", 0, c.createTime, value, 1, c.form);
    EXPECT_EQ(text, c.text);
    Json::Value back;
    Json::CharReaderBuilder reader;
    std::string error;
    std::unique_ptr<Json::CharReader> parse(reader.newCharReader());
    ASSERT_TRUE(parse->parse(text.data(), text.data() + text.size(), &back, &error)) << error;
    // The form alone decides the type, whatever the number: -5 as Text is the string "-5", while 0
    // as Number stays a bare 0.
    EXPECT_EQ(back["createTime"].isString(), c.form == UsageTimeForm::Text);
  }
}

TEST(UsageEvent, WrittenInTheSendersStyle) {
  // An event id and a value that tell the styles apart: a control character and a whole real.
  Json::Value value(Json::objectValue);
  // Four characters: the three letters and the control character 0x1f, which JSON must escape.
  value["fail_info"] = std::string("bad\x1f", 4);
  // A real without a fraction, written as 2.0 in the default style and as 2 with Bare.
  value["ratio"] = 2.0;
  SystemTool::IO::JsonWriteOptions upperBare;
  upperBare.hexCase = SystemTool::IO::JsonWriteOptions::HexCase::Upper;
  upperBare.wholeReals = SystemTool::IO::JsonWriteOptions::WholeReals::Bare;
  // Without the last two arguments the time is a number, the escape has lower-case hex digits and
  // the whole real keeps its ".0".
  EXPECT_EQ(WriteUsageEvent("W688|10259", 3, 7, value, 0),
            R"({"createTime":7,"eventID":"W688|10259","isDayReport":0,"pType":3,"value":{"fail_info":"bad\u001f","ratio":2.0}})");
  EXPECT_EQ(WriteUsageEvent("W688|10259", 3, 7, value, 0, UsageTimeForm::Number, upperBare),
            R"({"createTime":7,"eventID":"W688|10259","isDayReport":0,"pType":3,"value":{"fail_info":"bad\u001F","ratio":2}})");
  // A value that is not an object is carried as it is.
  EXPECT_EQ(WriteUsageEvent("e\"1", -1, 1, Json::Value(), 1),
            R"({"createTime":1,"eventID":"e\"1","isDayReport":1,"pType":-1,"value":null})");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
