// The usage-event record: the texts senders write turned into records, and the forwarded form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Plugins/UsageTally/Report.h"
#include "tests/Plugins/UsageTally/support/ReportFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using SyncServiceReport::Report;
using SyncServiceReport::ST_OptLog;

// One row of the intake table. The text goes in and the other fields are the expected outcome.
// When accepted is false, the fields after it are fillers, because the loop stops before comparing
// them.
struct IntakeCase {
  const char* name;
  std::string text;
  bool accepted;
  std::string eventID;
  std::string value;
  // The rule is ten characters in, three zeros added: 1700000000 becomes "1700000000000". Eleven
  // digits such as 17000000001 stay as they are, and even "abcdefghij" gains "000", since the
  // length alone decides.
  std::string createTime;
  // Exactly one bar in the id gives 0, as in "W688|10030". No bar ("A100"), two bars ("W688|1|2")
  // or a missing, empty or non-text id gives 1.
  int pType;
  bool isDayReport;
};

TEST(ReportRecord, JsonToStructTakesWhatSendersWrite) {
  const std::vector<IntakeCase> cases = {
      // Times: seconds become milliseconds by length alone.
      {"10-digit seconds", R"({"eventID":"W688|10030","createTime":1700000000})", true, "W688|10030", "", "1700000000000", 0, false},
      {"13-digit milliseconds", R"({"eventID":"W688|10030","createTime":1700000000123})", true, "W688|10030", "", "1700000000123", 0, false},
      {"11 digits", R"({"createTime":17000000001})", true, "", "", "17000000001", 1, false},
      {"10-character text", R"({"createTime":"abcdefghij"})", true, "", "", "abcdefghij000", 1, false},
      {"whole-valued float", R"({"createTime":1700000000123.0})", true, "", "", "1700000000123", 1, false},
      {"no createTime", R"({"eventID":"W688|1"})", true, "W688|1", "", "", 0, false},
      // pType from the bars of the id, never from the text's own member.
      {"no bar", R"({"eventID":"A100","pType":0})", true, "A100", "", "", 1, false},
      {"two bars", R"({"eventID":"W688|1|2","pType":0})", true, "W688|1|2", "", "", 1, false},
      {"empty id", R"({"eventID":"","pType":0})", true, "", "", "", 1, false},
      {"numeric id", R"({"eventID":10030})", true, "", "", "", 1, false},
      // isDayReport only for the number 1.
      {"day 1", R"({"isDayReport":1})", true, "", "", "", 1, true},
      {"day 1.0", R"({"isDayReport":1.0})", true, "", "", "", 1, true},
      {"day true", R"({"isDayReport":true})", true, "", "", "", 1, false},
      {"day 2", R"({"isDayReport":2})", true, "", "", "", 1, false},
      {"day \"1\"", R"({"isDayReport":"1"})", true, "", "", "", 1, false},
      // Values.
      {"object sorted", R"({"value":{"b":1,"a":"x"}})", true, "", R"({"a":"x","b":1})", "", 1, false},
      {"string value", R"({"value":"plain text"})", true, "", "plain text", "", 1, false},
      {"array value", R"({"value":[1,2]})", true, "", "", "", 1, false},
      {"null value", R"({"value":null})", true, "", "", "", 1, false},
      // Whole texts.
      {"empty object", "{}", true, "", "", "", 1, false},
      {"null", "null", true, "", "", "", 1, false},
      {"empty text", "", false, "", "", "", 1, false},
      {"not JSON", "{\"eventID\":", false, "", "", "", 1, false},
      {"array", "[1,2]", false, "", "", "", 1, false},
      {"number", "42", false, "", "", "", 1, false},
      // What the suite's senders write: the notes plug-in's record with its line end, the
      // calendar's counter with a value object, string or null, and the bridge's spaced form.
      {"notes plug-in",
       "{\"createTime\":1797561953000,\"eventID\":\"W688|10085\",\"isDayReport\":1,\"pType\":0,"
       "\"value\":{\"errorCode\":2120,\"moduleID\":21,\"result\":1}}\n",
       true, "W688|10085", R"({"errorCode":2120,"moduleID":21,"result":1})", "1797561953000", 0, true},
      {"calendar object", R"({"eventID":"W688|10086","value":{"moduleID":22,"result":0},"createTime":1797561953,"isDayReport":1})",
       true, "W688|10086", R"({"moduleID":22,"result":0})", "1797561953000", 0, true},
      {"calendar string", R"({"eventID":"W688|10086","value":"{\"moduleID\":22}","isDayReport":1})", true,
       "W688|10086", R"({"moduleID":22})", "", 0, true},
      {"calendar null", R"({"eventID":"W688|10086","value":null,"isDayReport":1})", true, "W688|10086", "", "", 0, true},
      {"bridge's spaced form",
       "{ \"eventID\" : \"W702|10002\", \"value\" : { \"kind\" : \"pdf\" }, \"createTime\" : \"1797561953000\", "
       "\"pType\" : 1 }",
       true, "W702|10002", R"({"kind":"pdf"})", "1797561953000", 0, false},
  };
  for (const IntakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ST_OptLog record;
    // The record is dirtied on purpose. For "{}" the row expects an empty id and isDayReport
    // false, so JsonToStruct must reset members that the text leaves out instead of keeping old
    // ones.
    record.eventID = "stale";
    record.isDayReport = true;
    EXPECT_EQ(Report::JsonToStruct(c.text, record), c.accepted);
    // What a rejected text leaves in the record is not checked here, so callers should not rely on
    // it.
    if (!c.accepted) continue;
    EXPECT_EQ(record.eventID, c.eventID);
    EXPECT_EQ(record.value, c.value);
    EXPECT_EQ(record.createTime, c.createTime);
    EXPECT_EQ(static_cast<int>(record.pType), c.pType);
    EXPECT_EQ(record.isDayReport, c.isDayReport);
  }
}

TEST(ReportRecord, RejectionsAreLogged) {
  usagetest::OpenReportLog();
  // This must exist before the rejected texts are handed in, as it is later asked for the records
  // they caused.
  const usagetest::LogSince log;
  ST_OptLog record;
  EXPECT_FALSE(Report::JsonToStruct("", record));
  EXPECT_FALSE(Report::JsonToStruct("[1]", record));
  // One error and one warning must turn up between the two rejections. The checks do not tie
  // either level to a particular input.
  EXPECT_TRUE(log.Has("[E]")) << log.Text();
  EXPECT_TRUE(log.Has("[W]")) << log.Text();
}

TEST(ReportRecord, ForwardedFormHasTextMembersSortedByName) {
  // A default record already forwards pType 1, the same result as an id without a bar. isDayReport
  // goes out as the number 0, not as false.
  EXPECT_EQ(ST_OptLog().toJson(), R"({"createTime":"","eventID":"","isDayReport":0,"pType":1,"value":""})");
  ST_OptLog record;
  ASSERT_TRUE(Report::JsonToStruct(
      R"({"eventID":"W688|10085","value":{"result":1,"moduleID":21},"createTime":1797561953000,"isDayReport":1})",
      record));
  // The value object became text at intake, so it is forwarded as a string with escaped quotes,
  // not as a nested object. Its members are sorted too: moduleID comes before result although it
  // was sent after it. The numeric createTime also turns into text.
  EXPECT_EQ(record.toJson(),
            R"({"createTime":"1797561953000","eventID":"W688|10085","isDayReport":1,"pType":0,)"
            R"("value":"{\"moduleID\":21,\"result\":1}"})");
  // This constructor takes no time from the caller and fills createTime itself. Thirteen
  // characters is the length of a present-day count of milliseconds, such as 1700000000000.
  const ST_OptLog stamped("A1|2", "{}", SyncServiceReport::BURY_POINT_PAGE_EVENT);
  EXPECT_EQ(stamped.createTime.size(), 13u);
  EXPECT_FALSE(stamped.isDayReport);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
