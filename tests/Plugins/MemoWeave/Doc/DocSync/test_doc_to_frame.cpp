// The error step of the document engine: the window notices of 401 and 23000, and one failure
// event for every code but 0.
#include <gtest/gtest.h>

#include "Plugins/MemoWeave/Doc/DocSync/DocToFrame.h"
#include "tests/Plugins/MemoWeave/support/DocFixture.h"

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

// The error step is a static call, so no engine object is needed. The fixture's controller records
// window messages and usage reports separately, and each is checked on its own.
class DocToFrameTest : public notetest::DocFixture {};

TEST_F(DocToFrameTest, ProcessErrorCodeSendsNoticesAndOneFailureEventPerCode) {
  // For failInfo a null pointer and an empty string differ: null expects no event, "" an event
  // with empty text. The table also shows where the text comes from: 2301 without detail gets a
  // fixed sentence, 401 without detail stays empty, and 2360 passes its detail on.
  struct Case {
    int code;
    std::string detail;
    const char* notice;  // window message, null for none
    bool spaceFull;      // its second flag
    const char* exdata;
    const char* failInfo;  // null: no event
  } cases[] = {
      {0, "", nullptr, false, "", nullptr},
      {401, "", "TOKEN_EXPIRE", false, " ", ""},
      {23000, "full", "CLOUD_SPACE_FULL", true, "2", "full"},
      {2301, "", nullptr, false, "", "download file md5 check failed"},
      {2360, "disk I/O error", nullptr, false, "", "disk I/O error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Messages and reports pile up in the controller, so the counts below hold only if each case
    // starts from nothing.
    controller.Clear();
    DocToFrame::ProcessErrorCode(c.code, c.detail);
    const auto messages = controller.Messages();
    if (c.notice) {
      ASSERT_EQ(messages.size(), 1u);
      Json::Value v;
      ASSERT_TRUE(Json::Reader().parse(messages[0].text, v));
      EXPECT_EQ(v["moduleId"].asInt(), 2);
      EXPECT_EQ(v["msg"]["cmd"].asString(), c.notice);
      EXPECT_EQ(v["msg"]["exdata"].asString(), c.exdata);
      EXPECT_EQ(v["msg"]["resMsg"].asString(), " ");
      EXPECT_EQ(v["msg"]["resCode"].asInt(), 0);
      EXPECT_FALSE(messages[0].flag1);
      EXPECT_EQ(messages[0].flag2, c.spaceFull);
    } else {
      EXPECT_TRUE(messages.empty());
    }
    const auto events = UsageEvents("W688|10259");
    if (!c.failInfo) {
      // For code 0 the whole report list must be empty, not just the part with this event id.
      EXPECT_TRUE(controller.Reports().empty());
      continue;
    }
    // The event is expected with or without a window notice, so 2301 and 2360 are reported
    // although the window hears nothing.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["value"]["fail_reason"].asInt(), c.code);
    EXPECT_EQ(events[0]["value"]["fail_info"].asString(), c.failInfo);
    EXPECT_EQ(events[0]["value"]["model"].asString(), "doc");
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
