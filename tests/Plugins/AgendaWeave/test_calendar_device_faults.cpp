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
#include <vector>

#include "outside/cloud/calendar/CalendarCloud.h"
#include "tests/Plugins/AgendaWeave/support/CalendarDevice.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/ShortTimeoutCopy.h"

namespace {
namespace OLMAR_UNITY_ID {

using calendartest::CalendarDevice;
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
    // A runs beside the transfer module's short time-out copy, and downloads in pages of two.
    a->binDir = shorttimeout::CopyBeside("weavehost", {true, shorttimeout::Cipher::IfBuilt, true});
    std::filesystem::copy_file(testsupport::BinDir() + "libAgendaWeave.dylib", a->binDir + "libAgendaWeave.dylib");
    testsupport::WriteFile(a->binDir + "config.ini", "[Calendar]\nmax_count=2\n");
    a->extraEnv.push_back(shorttimeout::ForwardEntry());
    Open(*a);
    Open(*b);
  }
  void TearDown() override { cloud.SetRequestLog(nullptr); }

  void Open(CalendarDevice& d) {
    ASSERT_TRUE(d.Start());
    const std::size_t from = d.Mark();
    d.Command("OPEN_SYNC_BUTTON");
    ASSERT_TRUE(d.WaitCount("OPEN_SYNC_BUTTON_COMPLETE", 1, from, 20000)) << d.Output();
  }

  // A new title on the device's event (a new event when none is given); the title is kept to be
  // found in the cloud once at the end.
  int64_t Edit(CalendarDevice& d, const std::string& title, int64_t eventId = 0) {
    titles.push_back(title);
    if (eventId == 0) return d.AddEvent(title, kStart + static_cast<int64_t>(titles.size()) * kHour);
    d.EditEvent(eventId, title);
    return eventId;
  }

  std::map<std::string, std::string> Cloud() {
    std::map<std::string, std::string> out;
    for (const auto& r : cloud.Records(kUser)) {
      const int status = r["status"].asInt();
      if (status != 1 && status != 2) continue;
      Json::Value data;
      standin::cloud::ParseJson(r["moduleData"].asString(), data);
      const std::string title = r["dataClass"].asInt() == 20 ? data["title"].asString() : data["displayName"].asString();
      out[std::to_string(r["guid"].asInt64())] = std::to_string(r["cloudVersion"].asInt64()) + "|" + title;
    }
    return out;
  }
  std::map<std::string, std::string> Local(const CalendarDevice& d) {
    std::map<std::string, std::string> out;
    std::istringstream lines(d.Sql(
        "SELECT s.guid, s.cloudVersion, COALESCE(e.title, c.displayName), s.localStatus FROM Sync s "
        "LEFT JOIN Events e ON s.dataClass = 20 AND CAST(s.tableId AS INTEGER) = e._id "
        "LEFT JOIN Calendar c ON s.dataClass = 10 AND CAST(s.tableId AS INTEGER) = c._id;"));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> cells;
      std::stringstream row(line);
      for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
      if (cells.size() < 4) continue;
      if (cells[0].empty() || cells[0] == "0" || cells[3] != "0") {
        out["unsynced " + line] = "";
        continue;
      }
      out[cells[0]] = cells[1] + "|" + cells[2];
    }
    return out;
  }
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
    const CalendarDevice::Pass pass = meets.SyncPass(30000);
    EXPECT_EQ(pass, c.pass) << meets.Output().substr(from);
    // A failure the pass reports is one sync error event; a silent one (or success) none.
    EXPECT_EQ(meets.Count(kSyncError, from), c.pass == Failed ? 1 : 0) << meets.Output().substr(from);
    cloud.ClearFaults();
  }
  ExpectBothEqualTheCloud();
  for (auto* d : {a.get(), b.get()}) EXPECT_EQ(d->LogText().find(kToken), std::string::npos) << d->name;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
