// The document engine's way to the host: its gates and its two usage events.
#include <gtest/gtest.h>

#include "Plugins/MemoWeave/Doc/DocCommon/DocSyncController.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocToFrame.h"
#include "tests/Plugins/MemoWeave/support/DocFixture.h"

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

using testsupport::Jq;

// Points the shared DocSyncController at a recording host and reads back what arrives there. The
// gates are worked through as tables of control states and signed-in users, the usage events are
// parsed with jq, and the window messages are counted. Where a test takes the host away with
// Init(nullptr), that step comes after the checks that need one.
class DocSyncControllerTest : public notetest::DocFixture {};

TEST_F(DocSyncControllerTest, GatesFollowTheControlStateAndTheHostsUser) {
  DocSyncController& c = DocSyncController::instance();
  struct Gate {
    NoteControlInfo::Control state;
    bool open;
  } states[] = {{NoteControlInfo::SyncOn, true}, {NoteControlInfo::SyncOff, false}, {NoteControlInfo::Quit, false}};
  for (const auto& g : states) {
    control->SetControl(g.state);
    EXPECT_EQ(c.IsLoginAndSwitchOpen(), g.open) << g.state;
    // A logout pass is let through in all three states, while the two polling passes follow the
    // gate.
    EXPECT_TRUE(c.AllowSync(DOC_LOGOUT_SYNC)) << g.state;
    EXPECT_EQ(c.AllowSync(DOC_POLL_SYNC), g.open) << g.state;
    EXPECT_EQ(c.AllowSync(DOC_MQTT_POLL_SYNC), g.open) << g.state;
  }
  // Inputs first, then the two expected answers. The tourist of the first row has note sync off
  // too, yet only the signed-in user of the third row counts as having closed the switch.
  struct User {
    bool tourist, noteSyncOn, switchClose, isTourist;
  } users[] = {
      {true, false, false, true},
      {false, true, false, false},
      {false, false, true, false},
  };
  for (const auto& u : users) {
    // SignIn takes the sync switch before the tourist flag, the reverse of the struct's order.
    SignIn(u.noteSyncOn, u.tourist);
    EXPECT_EQ(c.IsLoginAndSwitchClose(), u.switchClose) << u.tourist << u.noteSyncOn;
    EXPECT_EQ(c.IsTourist(), u.isTourist) << u.tourist << u.noteSyncOn;
  }
  // A host that fills nothing leaves the tourist default.
  controller.SetUserInfo(SyncUserInfo(), false);
  EXPECT_FALSE(c.IsLoginAndSwitchClose());
  // Without a host: closed, and no tourist to sign out.
  c.Init(nullptr);
  EXPECT_TRUE(c.IsLoginAndSwitchClose());
  EXPECT_FALSE(c.IsTourist());
}

TEST_F(DocSyncControllerTest, UsageRecordsCarryTheirTimeAsTextAndTheirOwnMembers) {
  REQUIRE_PROGRAM("jq");
  DocSyncController& c = DocSyncController::instance();
  c.BuryPoint_W688_10085(true);
  c.BuryPoint_W688_10085(false);
  // With an empty text the event takes its fail_info from the code: 2301 gives "download file md5
  // check failed".
  DocToFrame::ProcessErrorCode(2301, "");
  const std::vector<std::string> reports = controller.Reports();
  ASSERT_EQ(reports.size(), 3u);
  // The type is tested before the pattern because jq's test raises an error on a number. Comparing
  // .value as a whole object also fails on a surplus member.
  const char* const common = "(.createTime | type == \"string\" and test(\"^[0-9]{13}$\")) and .pType == 0";
  EXPECT_TRUE(Jq(reports[0], std::string(common) +
                                 " and .eventID == \"W688|10085\" and .value == {\"result\":1,\"moduleID\":23}"
                                 " and .isDayReport == 1"))
      << reports[0];
  EXPECT_TRUE(Jq(reports[1], ".value.result == 0")) << reports[1];
  EXPECT_TRUE(Jq(reports[2], std::string(common) +
                                 " and .eventID == \"W688|10259\" and .isDayReport == 0 and .value == "
                                 "{\"model\":\"doc\",\"fail_reason\":2301,\"fail_info\":\"download file md5 check failed\"}"))
      << reports[2];
  // Compact, no line end.
  EXPECT_EQ(reports[0].find_first_of(" \n"), std::string::npos);
}

TEST_F(DocSyncControllerTest, NothingReachesAMissingHostOrTheWindowWithAnEmptyText) {
  DocSyncController& c = DocSyncController::instance();
  // The empty text is dropped, so the one message recorded is "x", sent with its last flag set.
  c.SendMsgToUI("", false, false);
  c.SendMsgToUI("x", false, true);
  ASSERT_EQ(controller.Messages().size(), 1u);
  EXPECT_TRUE(controller.Messages()[0].flag2);
  c.Init(nullptr);
  c.SendMsgToUI("y", false, false);
  c.BuryPoint_W688_10085(true);
  DocToFrame::ProcessErrorCode(401, "");
  EXPECT_EQ(controller.Messages().size(), 1u);
  EXPECT_TRUE(controller.Reports().empty());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
