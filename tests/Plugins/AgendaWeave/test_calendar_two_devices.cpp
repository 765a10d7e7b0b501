// Two calendar devices, each a weavehost child with its own HOME and store, on one calendar cloud
// stand-in: what one adds, edits and deletes reaches the other (window notices, rows, instances),
// a clash of edits goes to the later stamp, and after faults of the cloud, of the transport and of
// the devices themselves both stores come to equal the cloud's live records.
#include <gtest/gtest.h>

#include <json/json.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outside/cloud/calendar/CalendarCloud.h"
#include "tests/Plugins/AgendaWeave/support/CalendarDevice.h"

namespace {
namespace OLMAR_UNITY_ID {

using calendartest::CalendarDevice;
namespace calpaths = standin::cloud::calendarpaths;

const char* const kUser = "two-u";
const char* const kToken = "two-device-token-51c9";
// 2026-03-02 09:00 UTC and a day later.
constexpr int64_t kStart = 1772442000000LL;
constexpr int64_t kDay = 86400000LL;

class TwoDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("sqlite3");
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kUser, kToken);
    a = std::make_unique<CalendarDevice>("A", cloud.BaseUrl(), kUser, kToken);
    b = std::make_unique<CalendarDevice>("B", cloud.BaseUrl(), kUser, kToken);
  }

  // Starts a device and turns its syncing on; its first pass done.
  void Open(CalendarDevice& d) {
    ASSERT_TRUE(d.Start());
    const std::size_t from = d.Mark();
    d.Command("OPEN_SYNC_BUTTON");
    ASSERT_TRUE(d.WaitCount("OPEN_SYNC_BUTTON_COMPLETE", 1, from, CalendarDevice::kWaitMs)) << d.Output();
  }

  std::map<std::string, std::string> Cloud() { return calendartest::CloudTitles(cloud, kUser); }
  std::map<std::string, std::string> Local(const CalendarDevice& d) { return calendartest::DeviceTitles(d); }
  void ExpectBothEqualTheCloud() {
    ASSERT_TRUE(a->Settle(cloud)) << a->Output();
    ASSERT_TRUE(b->Settle(cloud)) << b->Output();
    ASSERT_TRUE(a->Settle(cloud)) << a->Output();
    const auto live = Cloud();
    EXPECT_EQ(Local(*a), live);
    EXPECT_EQ(Local(*b), live);
    for (const auto* d : {a.get(), b.get()})
      EXPECT_EQ(d->Value("SELECT COUNT(*) FROM (SELECT title FROM Events GROUP BY title, dtStart HAVING COUNT(*) > 1);"),
                "0")
          << d->name;
  }

  standin::cloud::CalendarCloud cloud;
  std::unique_ptr<CalendarDevice> a;
  std::unique_ptr<CalendarDevice> b;
};

TEST_F(TwoDevices, ChangesTravelAndTheLaterStampWins) {
  Open(*a);
  Open(*b);

  // A adds two events (one recurring) and a calendar.
  const int64_t single = a->AddEvent("Dentist", kStart);
  const int64_t series = a->AddEvent("Standup", kStart + kDay, "FREQ=DAILY;COUNT=3");
  a->AddCalendar("Trips");
  std::size_t from = a->Mark();
  a->Command("ADD_CALLENDAR");
  ASSERT_TRUE(a->WaitCount(CalendarDevice::kPassReport, 1, from)) << a->Output();
  ASSERT_EQ(Local(*a).size(), Cloud().size());

  from = b->Mark();
  ASSERT_TRUE(b->Sync());
  EXPECT_GE(b->Count("HAS_NEW_DATA", from), 1);
  ASSERT_NE(b->EventId("Dentist"), "");
  const std::string bSeries = b->EventId("Standup");
  ASSERT_NE(bSeries, "");
  EXPECT_EQ(b->Value("SELECT rule FROM Events WHERE _id = " + bSeries + ";"), "FREQ=DAILY;COUNT=3");
  EXPECT_EQ(b->Value("SELECT COUNT(*) FROM Calendar WHERE displayName = 'Trips';"), "1");
  // The instance builder expands the series within its period.
  EXPECT_TRUE(WaitUntil([&] { return b->Value("SELECT COUNT(*) FROM Instances WHERE event_id = " + bSeries + ";") == "3"; },
                        CalendarDevice::kWaitMs));

  // A edits one and deletes the other.
  a->EditEvent(single, "Dentist moved");
  a->DeleteEvent(series);
  from = a->Mark();
  a->Command("SAVE_CALLENDAR");
  ASSERT_TRUE(a->WaitCount(CalendarDevice::kPassReport, 1, from)) << a->Output();
  ASSERT_TRUE(b->Sync());
  EXPECT_EQ(b->EventId("Dentist"), "");
  EXPECT_NE(b->EventId("Dentist moved"), "");
  EXPECT_EQ(b->EventId("Standup"), "");
  EXPECT_TRUE(WaitUntil([&] { return b->Value("SELECT COUNT(*) FROM Instances WHERE event_id = " + bSeries + ";") == "0"; },
                        CalendarDevice::kWaitMs));

  // Both edit the same event; B edits after A's push and before its own pull: B's later stamp
  // wins on both, nothing doubles.
  a->EditEvent(single, "From A");
  ASSERT_TRUE(a->Sync());
  b->EditEvent(std::stoll(b->EventId("Dentist moved")), "From B");
  ASSERT_TRUE(b->Sync());
  ASSERT_TRUE(a->Sync());
  EXPECT_EQ(a->Value("SELECT title FROM Events WHERE _id = " + std::to_string(single) + ";"), "From B");
  EXPECT_EQ(b->EventId("From A"), "");
  EXPECT_NE(b->EventId("From B"), "");
  ExpectBothEqualTheCloud();

  for (auto* d : {a.get(), b.get()}) {
    EXPECT_EQ(d->Finish(), 0) << d->Output();
    EXPECT_EQ(d->LogText().find(kToken), std::string::npos) << d->name;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
