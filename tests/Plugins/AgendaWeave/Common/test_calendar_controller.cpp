// The calendar's window message and usage-event texts byte for byte, and the controller's
// answers with and without the host's controller.
#include <gtest/gtest.h>

#include <string>

#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "outside/weavehost/RecordingController.h"

namespace {
namespace OLMAR_UNITY_ID {

// Compares whole serialised texts, so member order, escaping and the difference between null and
// an empty array all count, and then runs the shared controller with a recording host attached and
// detached. The event builders take the time as an argument, so this fixed value, too large for 32
// bits, must come back digit for digit as createTime.
constexpr int64_t kWhen = 1767225600123LL;

TEST(CalendarMsgPackage, SerialisesItsFieldsWithRecordIdsParsedAndExdataAsText) {
  struct Case {
    const char* name;
    MsgPackage package;
    const char* json;
  };
  MsgPackage defaults;
  defaults.cmd = "HAS_NEW_DATA";
  MsgPackage full;
  full.cmd = "SYNC";
  full.taskId = -7;
  // This text is parsed and appears in the output as a real array, whereas exdata below stays a
  // string with its quotes escaped, even though it holds JSON too.
  full.recordIdTable = R"([{"id":3,"type":2}])";
  full.exdata = R"({"a":"ü"})";
  full.resMsg = "done";
  full.resCode = 103;
  full.moduleId = 2;
  MsgPackage notJson = defaults;
  notJson.recordIdTable = "[1,";
  MsgPackage emptyIds = defaults;
  // Empty text is not the default: an untouched package gives [], while empty or unparsable text
  // gives null.
  emptyIds.recordIdTable = "";
  const Case cases[] = {
      {"defaults", defaults,
       R"({"moduleId":1,"msg":{"cmd":"HAS_NEW_DATA","exdata":"","recordIdTable":[],"resCode":0,"resMsg":"","taskId":0}})"},
      {"every field", full,
       R"({"moduleId":2,"msg":{"cmd":"SYNC","exdata":"{\"a\":\"ü\"}","recordIdTable":[{"id":3,"type":2}],"resCode":103,"resMsg":"done","taskId":-7}})"},
      {"ids not JSON", notJson,
       R"({"moduleId":1,"msg":{"cmd":"HAS_NEW_DATA","exdata":"","recordIdTable":null,"resCode":0,"resMsg":"","taskId":0}})"},
      {"ids empty", emptyIds,
       R"({"moduleId":1,"msg":{"cmd":"HAS_NEW_DATA","exdata":"","recordIdTable":null,"resCode":0,"resMsg":"","taskId":0}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.package.ToJson(), c.json) << c.name;
}

// The count form puts its number into a string, so 5 becomes the text {"num":5} with escaped
// quotes, and it has no isDayReport. The general form parses its value into nested JSON, null when
// that fails, and writes the flag as 1 or 0.
TEST(CalendarUsageEvent, CountAndGeneralFormsCarryTheirOwnMembers) {
  struct Case {
    const char* name;
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"count", Calendar::CountUsageEvent("W688|3|7|12", 5, kWhen),
       R"({"createTime":1767225600123,"eventID":"W688|3|7|12","pType":1,"value":"{\"num\":5}"})"},
      {"general", Calendar::GeneralUsageEvent("W688|10086", R"({"moduleID":1,"result":100})", 0, true, kWhen),
       R"({"createTime":1767225600123,"eventID":"W688|10086","isDayReport":1,"pType":0,"value":{"moduleID":1,"result":100}})"},
      {"general, empty value", Calendar::GeneralUsageEvent("W688|10212", "", 0, false, kWhen),
       R"({"createTime":1767225600123,"eventID":"W688|10212","isDayReport":0,"pType":0,"value":null})"},
      {"general, value not JSON", Calendar::GeneralUsageEvent("W688|10259", "{oops", 3, false, kWhen),
       R"({"createTime":1767225600123,"eventID":"W688|10259","isDayReport":0,"pType":3,"value":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.json) << c.name;
}

TEST(CalendarControllerHost, PassesMessagesReportsAndPeriodsAndRefusesACountBelowOne) {
  weavehost::RecordingController host;
  SyncUserInfo user;
  user.openId = "u-9";
  user.token = "t-9";
  user.isTourist = false;
  host.SetUserInfo(user);
  host.SetHost("https://127.0.0.1:1");
  host.SetLoopTime(300);
  CalendarController& controller = CalendarController::GetInstance();
  // The controller is one instance for the process and is handed the address of a local object, so
  // it has to be detached before this test ends.
  controller.Config(&host);

  EXPECT_TRUE(controller.SendMsg("TOKEN_EXPIRE", "", 0));
  ASSERT_EQ(host.Messages().size(), 1u);
  EXPECT_EQ(host.Messages()[0].text,
            R"({"moduleId":1,"msg":{"cmd":"TOKEN_EXPIRE","exdata":"","recordIdTable":[],"resCode":0,"resMsg":"","taskId":0}})");
  EXPECT_FALSE(host.Messages()[0].flag1);
  // Counts of 0 and -1 are refused before they reach the host, which is why two reports are
  // expected below and not four.
  EXPECT_FALSE(controller.Report(CalendarBuriedPoint::UPLOAD, 0));
  EXPECT_FALSE(controller.Report(CalendarBuriedPoint::UPLOAD, -1));
  EXPECT_TRUE(controller.Report(CalendarBuriedPoint::UPLOAD, 2));
  // The general form accepts an empty value and sends it as null; the lower limit applies to
  // counts.
  EXPECT_TRUE(controller.Report(CalendarBuriedPoint::REMINDER, "", 0, false));
  ASSERT_EQ(host.Reports().size(), 2u);
  EXPECT_NE(host.Reports()[0].find(R"("value":"{\"num\":2}")"), std::string::npos) << host.Reports()[0];
  EXPECT_NE(host.Reports()[1].find(R"("value":null)"), std::string::npos) << host.Reports()[1];
  // The host's 300 comes back multiplied by 1000.
  EXPECT_EQ(controller.GetRealLoopTime(1), 300000);
  EXPECT_EQ(controller.GetUserInfo().openId, "u-9");
  std::string address;
  controller.GetHost(address);
  EXPECT_EQ(address, "https://127.0.0.1:1");

  // From here on each call must give a fixed answer without a host: false for sends and reports, a
  // tourist with an empty openId, and a period of 0.
  controller.Config(nullptr);
  EXPECT_FALSE(controller.SendMsg("TOKEN_EXPIRE", "", 0));
  EXPECT_FALSE(controller.Report(CalendarBuriedPoint::UPLOAD, 3));
  EXPECT_FALSE(controller.Report(CalendarBuriedPoint::COUNT, "{}", 0, true));
  EXPECT_TRUE(controller.GetUserInfo().isTourist);
  EXPECT_TRUE(controller.GetUserInfo().openId.empty());
  // GetHost writes through its argument, so a preset text shows that it leaves the argument alone
  // when there is no host.
  address = "unchanged";
  controller.GetHost(address);
  EXPECT_EQ(address, "unchanged");
  EXPECT_EQ(controller.GetRealLoopTime(1), 0);
  // The totals from before the detachment still stand, so none of the later calls reached the old
  // host.
  EXPECT_EQ(host.Messages().size(), 1u);
  EXPECT_EQ(host.Reports().size(), 2u);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
