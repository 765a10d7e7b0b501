// The reminder switch as the factory reads it from the host's user record: only that switch
// counts, it is asked anew at every call, and without a host it is off.
#include <gtest/gtest.h>

#include <string>

#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "Plugins/AgendaWeave/Reminder/ReminderFactroy.h"
#include "base/BaseHeader.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/AgendaWeave/support/CalendarTables.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::ReminderFactroy;

// Leaves the process-wide controller without a host whatever the test's outcome.
struct HostGuard {
  ~HostGuard() { CalendarController::GetInstance().Config(nullptr); }
};

SyncUserInfo SignedIn(bool reminderOn, bool otherSwitches) {
  SyncUserInfo user;
  user.openId = "u-5";
  user.token = "t-5";
  user.isTourist = false;
  user.albumSyncOn = otherSwitches;
  user.calendarSyncOn = otherSwitches;
  user.infoSyncOn = otherSwitches;
  user.noteSyncOn = otherSwitches;
  user.reminderOn = reminderOn;
  return user;
}

class NotifyStatus : public calendartest::CalendarTables {};

TEST_F(NotifyStatus, FollowsOnlyTheReminderSwitchOfTheHostsRecord) {
  struct Case {
    const char* name;
    SyncUserInfo user;
    bool hostAnswers;  // the host's own result for the record
    bool expected;
  };
  SyncUserInfo tourist;
  tourist.reminderOn = true;  // a record without an account still carries the switch
  const Case cases[] = {
      {"switch on, other switches off", SignedIn(true, false), true, true},
      {"switch off, other switches on", SignedIn(false, true), true, false},
      {"switch on for a tourist", tourist, true, true},
      {"host refuses the record", SignedIn(true, true), false, false},
  };
  HostGuard guard;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    weavehost::RecordingController host;
    host.SetUserInfo(c.user, c.hostAnswers);
    CalendarController::GetInstance().Config(&host);
    ReminderFactroy factory(*db, OLMAR_EXCUTABLE_PATH + "config.ini");
    EXPECT_EQ(factory.GetNotifyStatus(), c.expected);
    CalendarController::GetInstance().Config(nullptr);
  }
}

TEST_F(NotifyStatus, AsksTheHostAtEveryCallAndIsOffWithoutAHost) {
  HostGuard guard;
  weavehost::RecordingController host;
  host.SetUserInfo(SignedIn(true, false));
  CalendarController::GetInstance().Config(&host);
  ReminderFactroy factory(*db, OLMAR_EXCUTABLE_PATH + "config.ini");
  EXPECT_TRUE(factory.GetNotifyStatus());

  // The same factory sees the user turn the switch off, then on again.
  host.SetUserInfo(SignedIn(false, false));
  EXPECT_FALSE(factory.GetNotifyStatus());
  host.SetUserInfo(SignedIn(true, false));
  EXPECT_TRUE(factory.GetNotifyStatus());

  CalendarController::GetInstance().Config(nullptr);
  EXPECT_FALSE(factory.GetNotifyStatus());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
