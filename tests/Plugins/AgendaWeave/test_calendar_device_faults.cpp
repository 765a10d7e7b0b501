// Two calendar devices against a failing world: the cloud answering 401, 500, a broken or cut
// body, "code" as text or too late (device A runs with a short transfer time-out), a device killed
// during its download pages or while its write-back waits for the database's write lock, and a
// sign-out during a pass. Once the faults are gone and both devices sync until quiet, both stores
// equal the cloud's live records: every edit there once, none lost.
#include <gtest/gtest.h>

#include <json/json.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outside/cloud/calendar/CalendarCloud.h"
#include "Plugins/AgendaWeave/CalendarSyncDown.h"
#include "tests/Plugins/AgendaWeave/support/CalendarDevice.h"
#include "tests/Plugins/AgendaWeave/support/WriteLock.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/ShortTimeoutCopy.h"

namespace {
namespace OLMAR_UNITY_ID {

using calendartest::CalendarDevice;
using calendartest::WriteLock;
namespace calpaths = standin::cloud::calendarpaths;

const char* const kUser = "faults-u";
const char* const kToken = "faults-device-token-93d2";
constexpr int64_t kStart = 1772442000000LL;
constexpr int64_t kHour = 3600000LL;
const char* const kSyncError = "W688|10259";

class DeviceFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("sqlite3");
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kUser, kToken);
    a = std::make_unique<CalendarDevice>("A", cloud.BaseUrl(), kUser, kToken);
    b = std::make_unique<CalendarDevice>("B", cloud.BaseUrl(), kUser, kToken);
    // A runs beside the transfer module's short time-out copy.
    a->binDir = shorttimeout::CopyBeside("weavehost", {true, shorttimeout::Cipher::IfBuilt, true});
    std::filesystem::copy_file(testsupport::BinDir() + "libAgendaWeave.dylib", a->binDir + "libAgendaWeave.dylib");
    a->extraEnv.push_back(shorttimeout::ForwardEntry());
    Open(*a);
    Open(*b);
  }
  void TearDown() override { cloud.SetRequestLog(nullptr); }

  void Open(CalendarDevice& d) {
    ASSERT_TRUE(d.Start());
    const std::size_t from = d.Mark();
    d.Command("OPEN_SYNC_BUTTON");
    ASSERT_TRUE(d.WaitCount("OPEN_SYNC_BUTTON_COMPLETE", 1, from, CalendarDevice::kWaitMs)) << d.Output();
  }

  // A new title on the device's event (a new event when none is given); the title is kept to be
  // found in the cloud once at the end.
  int64_t Edit(CalendarDevice& d, const std::string& title, int64_t eventId = 0) {
    titles.push_back(title);
    if (eventId == 0) return d.AddEvent(title, kStart + static_cast<int64_t>(titles.size()) * kHour);
    d.EditEvent(eventId, title);
    return eventId;
  }

  std::map<std::string, std::string> Cloud() { return calendartest::CloudTitles(cloud, kUser); }
  std::map<std::string, std::string> Local(const CalendarDevice& d) { return calendartest::DeviceTitles(d); }
  void ExpectBothEqualTheCloud() {
    cloud.ClearFaults();
    ASSERT_TRUE(a->Settle(cloud)) << a->Output();
    ASSERT_TRUE(b->Settle(cloud)) << b->Output();
    ASSERT_TRUE(a->Settle(cloud)) << a->Output();
    const auto live = Cloud();
    EXPECT_EQ(Local(*a), live);
    EXPECT_EQ(Local(*b), live);
    std::map<std::string, int> seen;
    for (const auto& kv : live) ++seen[kv.second.substr(kv.second.find('|') + 1)];
    for (const auto& title : titles) EXPECT_EQ(seen[title], 1) << title;
  }

  standin::cloud::CalendarCloud cloud;
  std::unique_ptr<CalendarDevice> a;
  std::unique_ptr<CalendarDevice> b;
  std::vector<std::string> titles;
};

TEST_F(DeviceFaults, CloudAndTransportFaults) {
  struct Case {
    const char* name;
    const char* path;
    standin::cloud::CloudFault fault;
    bool onA;  // the device that edits and meets the fault; the other one edits before
    CalendarDevice::Pass pass;
    int times = 1;  // requests of the path that meet the fault (the client retries some)
  };
  auto transport = [](int status, int delayMs, long long cut, bool malformed) {
    standin::cloud::CloudFault f;
    f.transport.status = status;
    f.transport.delayMs = delayMs;
    f.transport.closeAfterBytes = cut;
    f.transport.malformedBody = malformed;
    return f;
  };
  standin::cloud::CloudFault codeAsText;
  codeAsText.codeAsText = true;
  standin::cloud::CloudFault notObject;
  notObject.nonObjectRoot = true;
  constexpr auto Silent = CalendarDevice::Pass::Silent;
  constexpr auto Failed = CalendarDevice::Pass::Failed;
  constexpr auto Ok = CalendarDevice::Pass::Ok;
  const std::vector<Case> cases = {
      {"401 on the mapping", calpaths::kPullMapping, transport(401, 0, -1, false), false, Silent},
      {"HTTP 500 on the push", calpaths::kPushData, transport(500, 0, -1, false), true, Failed},
      {"a broken body on the data pull", calpaths::kPullData, transport(0, 0, -1, true), false, Failed},
      {"an envelope that is no object", calpaths::kPullMapping, notObject, true, Silent},
      {"\"code\" \"0\" as text on the push reads as success", calpaths::kPushData, codeAsText, false, Ok},
      {"a push answered too late once: the retry goes through", calpaths::kPushData,
       transport(0, shorttimeout::kSlowAnswerMs + 1200, -1, false), true, Ok},
      {"every push answered too late", calpaths::kPushData,
       transport(0, shorttimeout::kSlowAnswerMs + 1200, -1, false), true, Failed, -1},
      {"a cut body on the data pull", calpaths::kPullData, transport(0, 0, 20, false), true, Failed},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CalendarDevice& meets = c.onA ? *a : *b;
    CalendarDevice& other = c.onA ? *b : *a;
    // The other device's edit is there to be pulled; the device that meets the fault has its own
    // edit to push.
    Edit(other, std::string("by ") + other.name + " " + std::to_string(++n));
    ASSERT_TRUE(other.Sync());
    Edit(meets, std::string("by ") + meets.name + " " + std::to_string(++n));
    cloud.SetFault(c.path, c.fault, c.times);
    const std::size_t from = meets.Mark();
    const CalendarDevice::Pass pass = meets.SyncPass();
    EXPECT_EQ(pass, c.pass) << meets.Output().substr(from);
    // A failure the pass reports is one sync error event, which may follow the pass's report;
    // a silent one (or success) none.
    if (c.pass == Failed) meets.WaitCount(kSyncError, 1, from);
    EXPECT_EQ(meets.Count(kSyncError, from), c.pass == Failed ? 1 : 0) << meets.Output().substr(from);
    cloud.ClearFaults();
  }
  ExpectBothEqualTheCloud();
  for (auto* d : {a.get(), b.get()}) EXPECT_EQ(d->LogText().find(kToken), std::string::npos) << d->name;
}

TEST_F(DeviceFaults, KilledDevices) {
  // Killed during its download pages: more new events than one data pull asks for, from another
  // device; A dies as its first page is answered.
  const int events = static_cast<int>(SyncDown::kPullBatch) + 2;
  ASSERT_NO_FATAL_FAILURE(calendartest::SeedCloudEvents(cloud, kUser, events, "_other_event", "page event ", kStart));
  std::atomic<int> pages{0};
  std::atomic<pid_t> victim{a->pid};
  cloud.SetRequestLog([&](const std::string& line) {
    if (line.find(calpaths::kPullData) != std::string::npos && ++pages == 1) ::kill(victim.load(), SIGKILL);
  });
  a->Command("ENTER_CUR_PAGE");
  ASSERT_TRUE(WaitUntil([&] { return pages.load() >= 1; }, CalendarDevice::kWaitMs)) << a->Output();
  a->Kill();
  cloud.SetRequestLog(nullptr);
  Open(*a);
  ASSERT_TRUE(a->Settle(cloud)) << a->Output();
  EXPECT_EQ(a->Value("SELECT COUNT(*) FROM Events WHERE title LIKE 'page event %';"), std::to_string(events));

  // Killed while its write-back waits for the write lock that another program holds: the cloud
  // has taken the push, the device has not written its answer.
  const int64_t waiting = Edit(*a, "pushed, not written back");
  Edit(*a, "edited, not written back", std::stoll(a->EventId("page event 0")));
  {
    // The lock is taken as the cloud answers the push, before the answer leaves.
    std::unique_ptr<WriteLock> lock;
    std::atomic<bool> held{false};
    const std::string db = a->DbPath();
    cloud.SetRequestLog([&](const std::string& line) {
      if (line.find(calpaths::kPushData) == std::string::npos || lock) return;
      lock = std::make_unique<WriteLock>(db);
      held = lock->Held();
    });
    a->Command("SAVE_CALLENDAR");
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }, CalendarDevice::kWaitMs)) << a->Output();
    cloud.SetRequestLog(nullptr);
    // The device's write-back now waits in SQLite's busy handler, which sleeps between retries.
    EXPECT_TRUE(WaitUntil([&] { return a->Sleeping(); }, CalendarDevice::kWaitMs)) << a->Output();
    a->Kill();
    EXPECT_NE(a->Value("SELECT localStatus FROM Sync WHERE dataClass = 20 AND CAST(tableId AS INTEGER) = " +
                       std::to_string(waiting) + ";"),
              "0");
    lock->Release();
  }
  Open(*a);
  ExpectBothEqualTheCloud();
}

TEST_F(DeviceFaults, SignOutDuringAPass) {
  struct Case {
    const char* name;
    std::string command;
    const char* cleared;  // the window message that tells the clearing is done
  };
  const std::vector<Case> cases = {
      {"CONFIRM_LOGOUT", calendartest::TaskText("CONFIRM_LOGOUT"), "FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON"},
      {"USER_LOG_OFF", calendartest::TaskText("USER_LOG_OFF"), "FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 3; ++i) Edit(*a, std::string(c.name) + " " + std::to_string(++n));
    ASSERT_TRUE(a->Sync());
    Edit(*b, std::string(c.name) + " local " + std::to_string(++n));
    // B's pass waits for its data pull while the user signs out.
    standin::cloud::CloudFault slow;
    slow.transport.delayMs = 2500;
    cloud.SetFault(calpaths::kPullData, slow, 1);
    const std::size_t mappings = cloud.RequestsTo(calpaths::kPullMapping).size();
    const std::size_t from = b->Mark();
    b->Command("ENTER_CUR_PAGE");
    ASSERT_TRUE(WaitUntil([&] { return cloud.RequestsTo(calpaths::kPullMapping).size() > mappings; },
                          CalendarDevice::kWaitMs));
    b->Send(c.command);
    ASSERT_TRUE(b->WaitCount(c.cleared, 1, from, CalendarDevice::kWaitMs)) << b->Output().substr(from);
    cloud.ClearFaults();
    // Nothing of the signed-out user stays, and nothing of the pass is written after.
    EXPECT_TRUE(WaitUntil([&] { return b->Value("SELECT COUNT(*) FROM Sync WHERE guid > 0;") == "0"; }, 5000))
        << b->Sql("SELECT guid, localId, localStatus FROM Sync;");
    EXPECT_EQ(b->Value("SELECT COUNT(*) FROM Events e JOIN Sync s ON s.dataClass = 20 AND "
                       "CAST(s.tableId AS INTEGER) = e._id WHERE s.guid > 0;"),
              "0");
    // Signed in again: the device's own unsent event goes up once more.
    const std::size_t again = b->Mark();
    b->Command("USER_LOG_IN", "{\"openId\":\"" + std::string(kUser) + "\",\"token\":\"" + kToken + "\"}");
    ASSERT_TRUE(b->WaitCount("LOG_IN_COMPLETE", 1, again, CalendarDevice::kWaitMs)) << b->Output().substr(again);
    b->Command("OPEN_SYNC_BUTTON");
    ASSERT_TRUE(b->WaitCount("OPEN_SYNC_BUTTON_COMPLETE", 1, again, CalendarDevice::kWaitMs)) << b->Output().substr(again);
  }
  ExpectBothEqualTheCloud();
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
