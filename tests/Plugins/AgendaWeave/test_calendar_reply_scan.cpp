// A pull reply read by the on-demand reader gives exactly the Sync fields and version that the
// jsoncpp reading gives; refusals and odd replies it leaves to that reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Plugins/AgendaWeave/CalendarReplyScan.h"
#include "Plugins/AgendaWeave/Module/CalendarTool.h"
#include "base/IO/JsonDocument.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::CalendarTableSync;
using SystemTool::IO::JsonDocument;

// The fields Parse sets, as one text.
std::string Fields(CalendarTableSync& record) {
  // Insert turns the record into SQL statements and the first one, rendered, carries its values,
  // so two records compare as one text. front() needs Insert to have added at least one statement.
  std::vector<SystemTool::SqlStatement> statements;
  record.Insert(statements);
  return statements.front().Render();
}

// data goes in as raw JSON, so a case can pass any shape. code stands before data here; the case
// with the two swapped is one the scan leaves alone.
std::string Reply(const std::string& data) { return R"({"code":0,"msg":"ok","data":)" + data + "}"; }

TEST(CalendarReplyScan, ReadsWhatTheDocumentGives) {
  // The guid is 2^53 + 1 as text, which a double would round to 9007199254740992, and lastUpdate
  // has an exponent, so a reading through the wrong number type shows in the comparison.
  const std::string item =
      R"({"guid":"9007199254740993","cloudVersion":7,"lastUpdate":1.7e12,"status":"2","dataClass":20,)"
      R"("localId":"1_pc_event","localVersion":1700000000000,"contentHash":"it's","moduleData":"{\"title\":\"x\"}"})";
  struct Case {
    std::string reply;
    bool scanned;
  };
  // Some numbers lie past 32 bits: guid 4294967297 is 2^32 + 1, dataClass 4294967306 is 2^32 + 10,
  // status 2147483648 is 2^31. No expected values are written here, since they come from parsing
  // the same reply below.
  const Case cases[] = {
      {Reply(R"({"cloudMaxVersion":"42","dataList":{"deleteList":[{"guid":3,"status":3}],"addList":[)" + item +
             R"(,{"guid":4294967297,"dataClass":4294967306,"status":true,"moduleData":{"o":1},"extra":[1]}]}})"),
       true},
      {Reply(R"({"dataList":{"updateList":[]},"cloudMaxVersion":" 17abc"})"), true},
      {Reply(R"({"cloudMaxVersion":17})"), true},
      {Reply(R"({"cloudMaxVersion":"5","dataList":{"addList":[{"guid":-1.5,"localId":12.0,"status":2147483648}]}})"),
       true},
      // Left to the jsoncpp reading: a refusal, "code" as text, no data, no version, odd lists.
      {R"({"code":401,"msg":"token","data":{"cloudMaxVersion":"1"}})", false},
      {R"({"code":"0","data":{"cloudMaxVersion":"1"}})", false},
      {R"({"code":0,"data":null})", false},
      {R"({"data":{"cloudMaxVersion":"1"},"code":0})", false},
      {Reply(R"({"dataList":{}})"), false},
      {Reply(R"({"cloudMaxVersion":"1","dataList":{"addList":{}}})"), false},
      {Reply(R"({"cloudMaxVersion":"1","dataList":{"addList":[1]}})"), false},
      {Reply(R"({"cloudMaxVersion":"1","dataList":{"addList":[{"guid":1,"guid":2}]}})"), false},
      {Reply(R"({"cloudMaxVersion":"1","dataList":{"addList":[{"localId":"a\u0000b"}]}})"), false},
      {R"({"code":0,"data":{"cloudMaxVersion":"1"})", false},
  };
  const char* const names[] = {"addList", "updateList", "deleteList"};
  // One scanner serves all the cases, refused ones included, so state left over from one reply
  // would show in the next.
  CalendarReplyScan scan;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    CalendarReplyScan::Reply scanned;
    ASSERT_EQ(scan.Read(c.reply, scanned), c.scanned);
    if (!c.scanned) continue;
    std::string error;
    JsonDocument root = JsonDocument::FromJson(c.reply, error);
    ASSERT_TRUE(error.empty()) << error;
    JsonDocument data = Calendar::Tool::Member(root, "data");
    JsonDocument version = Calendar::Tool::Member(data, "cloudMaxVersion");
    // Only a version given as text counts: "42" gives 42, the bare number 17 gives 0.
    EXPECT_EQ(scanned.version,
              version.IsString() ? Calendar::Tool::LeadingInteger(version.ToString()).value_or(0) : 0);
    JsonDocument lists = Calendar::Tool::Member(data, "dataList");
    // The index ties scanned.lists to names, so both must keep the order add, update, delete.
    for (int l = 0; l < CalendarReplyScan::kLists; ++l) {
      JsonDocument list = Calendar::Tool::Member(lists, names[l]);
      ASSERT_EQ(scanned.lists[l].size(), list.Size()) << names[l];
      for (unsigned int i = 0; i < list.Size(); ++i) {
        JsonDocument element = list[i];
        CalendarTableSync expected;
        expected.Parse(element);
        CalendarReplyScan::Item& got = scanned.lists[l][i];
        EXPECT_EQ(Fields(got.fields), Fields(expected));
        JsonDocument guid = Calendar::Tool::Member(element, "guid");
        // guidText is filled only for a guid that came as text; the numeric guid 3 must leave it
        // empty.
        EXPECT_EQ(got.guidText, guid.IsString() ? guid.ToString() : std::string());
      }
    }
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
