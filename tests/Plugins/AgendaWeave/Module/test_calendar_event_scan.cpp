// An event's moduleData read by the on-demand reader gives exactly what the jsoncpp document
// gives to Prase, the title and the property list; whatever it cannot vouch for it leaves.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Plugins/AgendaWeave/Module/CalendarEventScan.h"
#include "Plugins/AgendaWeave/Module/CalendarTableEvents.h"
#include "Plugins/AgendaWeave/Module/CalendarTool.h"
#include "base/IO/JsonDocument.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::CalendarEventScan;
using Calendar::CalendarTableEvents;
using SystemTool::IO::JsonDocument;

// A case the reader accepts is parsed a second time through jsoncpp, and the two results are
// compared. For a case it leaves, only the return value is checked.
TEST(CalendarEventScan, ReadsWhatTheDocumentGives) {
  struct Case {
    std::string data;
    // False means the text is left to the other reading, not that it is bad JSON: "{}" and a
    // repeated key are well formed and still give false.
    bool scanned;
  };
  // No expected values are written here, because the document supplies them. The accepted texts
  // mix number forms on purpose: 1.7e12 and 2.0 are whole numbers in floating form, 4294967296 is
  // one past the unsigned 32-bit range, and 9223372036854775807 is the largest signed 64-bit
  // value.
  const Case cases[] = {
      {R"({"title":"Bob's'); DELETE FROM Events; --","displayName":"D","accountName":"A","color":"-1",)"
       R"("dtStart":1700000000000,"dtEnd":1.7e12,"allDay":true,"lunarEvent":1,"hasAlarm":"1","eventStatus":2.0,)"
       R"("originalSyncId":12345678901234,"dirty":"7x","reminderList":[{"m":15},{"m":1.5}],)"
       R"("extendedProperties":{"b":1,"a":"x"},"extendPropertyList":[{"name":"k","value":"v"},{"name":3},[1],"s"],)"
       R"("unknown":{"deep":[null,true]}})",
       true},
      {R"({"originalSyncId":"guid-text","reminderList":null,"dtStart":"1700000000000","isShowLunar":4294967296,)"
       R"("birthdayState":-2147483648,"originalDtEnd":9223372036854775807,"extendPropertyList":{}})",
       true},
      {R"({"title":"\u00e9t\u00e9 \ud83d\ude00","description":"line\nbreak","reminderList":"[1]",)"
       R"("extendedProperties":5,"dtEnd":-1.5,"allDay":"true","originalSyncId":true})",
       true},
      {R"({"extendPropertyList":[]})", true},
      // Left to the jsoncpp reading.
      {"{}", false},
      {"[]", false},
      {R"({"title":"a","title":"b"})", false},
      {R"({"ti\u0074le":"escaped key"})", false},
      {R"({"title":"nul\u0000inside"})", false},
      {R"({"extendPropertyList":[{"name":"a","name":"b"}]})", false},
      {"{", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    // Both outputs are new for each case, so a column set by an earlier text cannot hide one
    // missed now.
    CalendarTableEvents scanned;
    CalendarEventScan::Extras extras;
    ASSERT_EQ(CalendarEventScan::Read(c.data, scanned, extras), c.scanned);
    if (!c.scanned) continue;
    std::string error;
    JsonDocument doc = JsonDocument::FromJson(c.data, error);
    ASSERT_TRUE(error.empty()) << error;
    CalendarTableEvents expected;
    ASSERT_TRUE(expected.Prase(doc));
    // Every column the row gets, through the one statement both feed.
    EXPECT_EQ(scanned.InsertStatement().Render(), expected.InsertStatement().Render());
    // The title needs its own check because Prase does not fill it from the document.
    EXPECT_EQ(extras.title, Calendar::Tool::Member(doc, "title").ToString());
    JsonDocument list = Calendar::Tool::Member(doc, "extendPropertyList");
    // An empty array counts as a list with no pairs, while an object under the same key does not
    // count as a list.
    EXPECT_EQ(extras.hasPropertyList, list.IsArray());
    std::vector<std::pair<std::string, std::string>> properties;
    // Each element adds a pair, even one that is not an object, so the first case must give four
    // pairs in array order.
    for (unsigned int i = 0; list.IsArray() && i < list.Size(); ++i) {
      JsonDocument element = list[i];
      properties.emplace_back(Calendar::Tool::Member(element, "name").ToString(),
                              Calendar::Tool::Member(element, "value").ToString());
    }
    EXPECT_EQ(extras.properties, properties);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
