// Faults at each request of a pass, in a first pass and in a later one: after each, with the fault
// cleared, passes bring the store and the cloud stand-in together with nothing lost or doubled,
// and the stored version never passes a change that was not written.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/Plugins/AgendaWeave/support/PassFixture.h"
#include "tests/Plugins/AgendaWeave/support/WriteLock.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/ShortTimeoutCopy.h"

namespace {
namespace OLMAR_UNITY_ID {

using calendartest::PassFixture;
namespace calpaths = standin::cloud::calendarpaths;

// What a child pass is given through its environment.
const char* const kChildFolder = "CALENDAR_CHILD_FOLDER";
const char* const kChildHost = "CALENDAR_CHILD_HOST";
const char* const kChildUser = "CALENDAR_CHILD_USER";
const char* const kChildToken = "CALENDAR_CHILD_TOKEN";
const char* const kChildTest = "CalendarPassChild.OnePass";
constexpr int kChildTimeoutMs = 60000;
// Events enough for a second pulldata request.
constexpr int kTwoPulls = 3001;
// Long enough for the short time-out copy to give up, short enough to keep the case quick.
constexpr int kSlowMs = shorttimeout::kSlowAnswerMs + 100;
constexpr useconds_t kWriteWaitUs = 900 * 1000;

enum class Mode { First, Later };
enum class Place { Mapping, FirstPull, SecondPull, Push };
enum class Fault {
  Http401,
  Http500,
  Code401,
  Malformed,
  CodeAsText,
  VersionAsNumber,
  CutBody,
  LeftOut,
  Trigger,
  OtherDevice,
  Timeout,
  KilledHoldingPull,
  KilledAtWriteLock,
};

const char* PathOf(Place place) {
  switch (place) {
    case Place::Mapping:
      return calpaths::kPullMapping;
    case Place::Push:
      return calpaths::kPushData;
    default:
      return calpaths::kPullData;
  }
}

// The trigger that makes the writes after this request fail.
std::string TriggerFor(Place place) {
  const char* raise = " BEGIN SELECT RAISE(ABORT, 'refused by test'); END;";
  switch (place) {
    case Place::Mapping:
      return std::string("CREATE TRIGGER matrix_fault BEFORE UPDATE ON Config") + raise;
    case Place::Push:
      return std::string("CREATE TRIGGER matrix_fault BEFORE UPDATE OF guid ON Sync WHEN OLD.guid IS NULL") + raise;
    default:
      return std::string("CREATE TRIGGER matrix_fault BEFORE INSERT ON Events") + raise;
  }
}

struct FaultCase {
  const char* name;
  Fault fault;
};

class PassFaultMatrix : public PassFixture {
 protected:
  using Case = FaultCase;

  // A new store and account with changes on both sides for the pass under test.
  void Prepare(Mode mode, Place place, const std::string& openId) {
    NewWorld(openId);
    if (mode == Mode::Later) {
      CloudEvent("early cloud");
      synced = AddEvent("early local");
      ASSERT_TRUE(Settle());
      EditEvent(synced, "early local, edited");
    }
    const int cloudEvents = place == Place::SecondPull ? kTwoPulls : 3;
    for (int i = 0; i < cloudEvents; ++i) CloudEvent("cloud " + std::to_string(i), 1767225600000LL + i * 60000LL);
    AddEvent("local new");
  }

  // Another device changes one event, deletes one and adds one.
  Json::Value OtherDeviceChanges() {
    std::vector<Json::Value> live = LiveCloud();
    Json::Value lists(Json::objectValue);
    std::vector<Json::Value> events;
    for (const auto& r : live)
      if (r["dataClass"].asInt() == 20) events.push_back(r);
    if (events.size() >= 2) {
      Json::Value changed = events[0];
      Json::Value data;
      standin::cloud::ParseJson(changed["moduleData"].asString(), data);
      data["title"] = "changed elsewhere";
      changed["moduleData"] = standin::cloud::WriteJson(data);
      changed["contentHash"] = "h-changed elsewhere";
      lists["updateList"].append(changed);
      lists["deleteList"].append(events[1]);
    }
    Json::Value added(Json::objectValue);
    added["dataClass"] = 20;
    added["localId"] = "added elsewhere_other_event";
    added["localVersion"] = "1";
    added["contentHash"] = "h-added elsewhere";
    added["moduleData"] = standin::cloud::WriteJson(calendartest::EventData("added elsewhere", 1767398400000LL));
    lists["addList"].append(added);
    return lists;
  }

  void Arm(Place place, Fault fault) {
    standin::cloud::CloudFault f;
    const int skip = place == Place::SecondPull ? 1 : 0;
    f.skipRequests = skip;
    switch (fault) {
      case Fault::Http401:
        f.transport.status = 401;
        break;
      case Fault::Http500:
        f.transport.status = 500;
        break;
      case Fault::Code401:
        f.replaceEnvelope = true;
        f.envelopeCode = 401;
        f.envelopeMsg = "token expired";
        break;
      case Fault::Malformed:
        f.nonObjectRoot = true;
        break;
      case Fault::CodeAsText:
        f.codeAsText = true;
        break;
      case Fault::VersionAsNumber:
        f.maxVersionAsNumber = true;
        break;
      case Fault::CutBody:
        f.transport.closeAfterBytes = 16;
        break;
      case Fault::LeftOut:
        f.leaveOutGuid = -1;
        break;
      case Fault::Trigger:
        Sql(TriggerFor(place));
        return;
      case Fault::OtherDevice:
        cloud.CommitAfter(PathOf(place), skip + 1, user, OtherDeviceChanges());
        return;
      case Fault::Timeout:
        f.transport.delayMs = kSlowMs;
        // Every try of the client times out.
        cloud.SetFault(PathOf(place), f, CalendarHttp::kMaxAttempts);
        return;
      default:
        return;
    }
    cloud.SetFault(PathOf(place), f, 1);
  }

  // Every live cloud record at or below the stored version is in the store, every deleted one
  // is not: the version never passed a change that was not written.
  void ExpectVersionCovered() {
    const std::string stored = StoredVersion();
    const int64_t version = stored.empty() ? 0 : std::stoll(stored);
    std::map<std::string, std::string> perGuid;
    for (const auto& row : Rows("SELECT guid, COUNT(*) FROM Sync WHERE guid > 0 GROUP BY guid;"))
      if (row.size() == 2) perGuid[row[0]] = row[1];
    for (const auto& r : cloud.Records(user)) {
      if (r["cloudVersion"].asInt64() > version) continue;
      const std::string guid = std::to_string(r["guid"].asInt64());
      const bool live = r["status"].asInt() == 1 || r["status"].asInt() == 2;
      EXPECT_EQ(perGuid.count(guid) ? perGuid[guid] : "0", live ? "1" : "0")
          << "guid " << guid << " at version " << r["cloudVersion"].asInt64() << ", stored " << version;
    }
  }

  // A pass of the test binary (or its short time-out copy) in a child process on this store.
  testsupport::ChildToFile StartChild(const std::string& out) {
    ::setenv(kChildFolder, folder.c_str(), 1);
    ::setenv(kChildHost, cloud.BaseUrl().c_str(), 1);
    ::setenv(kChildUser, user.c_str(), 1);
    ::setenv(kChildToken, token.c_str(), 1);
    testsupport::ChildToFile child;
    const bool started = child.Start(
        {testsupport::BinDir() + testsupport::SelfName(), shorttimeout::FilterArgument(kChildTest)}, out);
    for (const char* name : {kChildFolder, kChildHost, kChildUser, kChildToken}) ::unsetenv(name);
    EXPECT_TRUE(started);
    return child;
  }

  std::string RunTimeoutCopy() {
    const std::string copy = shorttimeout::CopyBeside(testsupport::SelfName());
    std::string out;
    shorttimeout::RunCopy(copy, testsupport::SelfName(), kChildTest,
                          {std::string(kChildFolder) + "=" + folder, std::string(kChildHost) + "=" + cloud.BaseUrl(),
                           std::string(kChildUser) + "=" + user, std::string(kChildToken) + "=" + token},
                          &out);
    return out;
  }

  // The child is killed while the cloud holds its second pulldata answer.
  void KillHoldingPull() {
    std::atomic<pid_t> victim{-1};
    std::atomic<bool> killed{false};
    standin::cloud::CloudFault hold;
    hold.skipRequests = 1;
    hold.transport.delayMs = 3000;
    cloud.SetFault(calpaths::kPullData, hold, 1);
    PassFaultMatrix* self = this;
    cloud.SetRequestLog([self, &victim, &killed](const std::string& line) {
      if (line.find(calpaths::kPullData) == std::string::npos || self->cloud.RequestsTo(calpaths::kPullData).size() < 2)
        return;
      for (int wait = 0; wait < 200 && victim.load() <= 0; ++wait) usleep(10000);
      if (victim.load() > 0 && !killed.exchange(true)) kill(victim.load(), SIGKILL);
    });
    const std::string out = folder + "/child.out";
    testsupport::ChildToFile child = StartChild(out);
    victim = child.pid;
    const int status = child.Wait(kChildTimeoutMs);
    cloud.SetRequestLog(nullptr);
    EXPECT_TRUE(killed.load()) << testsupport::ReadFile(out);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << testsupport::ReadFile(out);
  }

  // The child is killed while its write-back waits for a write lock that the test holds.
  void KillAtWriteLock() {
    std::unique_ptr<calendartest::WriteLock> lock;
    std::atomic<bool> pushed{false};
    std::atomic<bool> decided{false};  // the lock is held, or will not be
    const std::string db = DbPath();
    // The push answer waits a little, and leaves only once the lock is held.
    standin::cloud::CloudFault slow;
    slow.transport.delayMs = 300;
    cloud.SetFault(calpaths::kPushData, slow, 1);
    cloud.SetRequestLog([&](const std::string& line) {
      if (line.find(calpaths::kPushData) == std::string::npos || pushed.exchange(true)) return;
      WaitUntil([&] { return decided.load(); }, kChildTimeoutMs);
    });
    const std::string out = folder + "/child.out";
    testsupport::ChildToFile child = StartChild(out);
    // The locking sqlite3 starts on this thread, not the server's: a start reads the environment,
    // which StartChild changes.
    bool locked = WaitUntil([&] { return pushed.load(); }, kChildTimeoutMs);
    if (locked) {
      lock = std::make_unique<calendartest::WriteLock>(db);
      locked = lock->Held();
    }
    decided = true;
    if (!locked) {
      kill(child.pid, SIGKILL);
      child.Wait(kChildTimeoutMs);
      cloud.SetRequestLog(nullptr);
      FAIL() << "the lock was not taken\n" << testsupport::ReadFile(out);
    }
    // Nothing outside the child shows it waiting: the answer leaves after 300 ms and the
    // write-back then waits behind the lock, which is held until the child is gone.
    usleep(kWriteWaitUs);
    kill(child.pid, SIGKILL);
    const int status = child.Wait(kChildTimeoutMs);
    cloud.SetRequestLog(nullptr);
    lock.reset();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << testsupport::ReadFile(out);
  }

  void RunCase(Mode mode, Place place, const Case& c, int number) {
    const bool pullOnly = c.fault == Fault::LeftOut;
    if (pullOnly && (place == Place::Mapping || place == Place::Push)) return;
    if (c.fault == Fault::KilledHoldingPull && place != Place::SecondPull) return;
    if (c.fault == Fault::KilledAtWriteLock && place != Place::Push) return;
    Prepare(mode, place, "fm-" + std::to_string(number));
    if (HasFatalFailure()) return;
    host.Clear();
    cloud.ClearRequests();
    Arm(place, c.fault);
    if (c.fault == Fault::Timeout) {
      const std::string out = RunTimeoutCopy();
      EXPECT_NE(out.find("result "), std::string::npos) << out;
    } else if (c.fault == Fault::KilledHoldingPull) {
      KillHoldingPull();
    } else if (c.fault == Fault::KilledAtWriteLock) {
      KillAtWriteLock();
    } else {
      Pass();
    }
    if (c.fault == Fault::Code401) { EXPECT_EQ(Messages(CallendarMsg::TOKEN_EXPIRE), 1); }
    ExpectVersionCovered();

    cloud.ClearFaults();
    Sql("DROP TRIGGER IF EXISTS matrix_fault;");
    // A later pass of the engine reads the version stored for this user.
    http.firstSyncPending = false;
    ASSERT_TRUE(Settle(8));
    ExpectConverged();
    ExpectVersionCovered();
  }

  void RunMatrix(Mode mode, Place place, const std::vector<Case>& cases) {
    const char* placeNames[] = {"pullmapping", "first pulldata", "second pulldata", "pushdata"};
    int number = (mode == Mode::First ? 0 : 1000) + static_cast<int>(place) * 100;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + placeNames[static_cast<int>(place)]);
      RunCase(mode, place, c, ++number);
    }
  }

  int64_t synced = 0;
};

const std::vector<FaultCase>& InProcessFaults() {
  static const std::vector<FaultCase> cases = {
      {"HTTP 401", Fault::Http401},
      {"HTTP 500", Fault::Http500},
      {"code 401", Fault::Code401},
      {"malformed envelope", Fault::Malformed},
      {"code as text", Fault::CodeAsText},
      {"cloudMaxVersion as a number", Fault::VersionAsNumber},
      {"cut body", Fault::CutBody},
      {"pulled guid left out", Fault::LeftOut},
      {"batch refused by a trigger", Fault::Trigger},
      {"another device between the requests", Fault::OtherDevice},
  };
  return cases;
}

const std::vector<FaultCase>& ChildFaults() {
  static const std::vector<FaultCase> cases = {
      {"time-out", Fault::Timeout},
      {"killed while the second pulldata answer is held", Fault::KilledHoldingPull},
      {"killed while the write-back waits for a lock", Fault::KilledAtWriteLock},
  };
  return cases;
}

TEST_F(PassFaultMatrix, FirstPassAtPullmapping) { RunMatrix(Mode::First, Place::Mapping, InProcessFaults()); }
TEST_F(PassFaultMatrix, FirstPassAtFirstPulldata) { RunMatrix(Mode::First, Place::FirstPull, InProcessFaults()); }
TEST_F(PassFaultMatrix, FirstPassAtSecondPulldata) { RunMatrix(Mode::First, Place::SecondPull, InProcessFaults()); }
TEST_F(PassFaultMatrix, FirstPassAtPushdata) { RunMatrix(Mode::First, Place::Push, InProcessFaults()); }
TEST_F(PassFaultMatrix, LaterPassAtPullmapping) { RunMatrix(Mode::Later, Place::Mapping, InProcessFaults()); }
TEST_F(PassFaultMatrix, LaterPassAtFirstPulldata) { RunMatrix(Mode::Later, Place::FirstPull, InProcessFaults()); }
TEST_F(PassFaultMatrix, LaterPassAtSecondPulldata) { RunMatrix(Mode::Later, Place::SecondPull, InProcessFaults()); }
TEST_F(PassFaultMatrix, LaterPassAtPushdata) { RunMatrix(Mode::Later, Place::Push, InProcessFaults()); }
TEST_F(PassFaultMatrix, FirstPassInAChild) {
  for (Place place : {Place::Mapping, Place::FirstPull, Place::SecondPull, Place::Push})
    RunMatrix(Mode::First, place, ChildFaults());
}
TEST_F(PassFaultMatrix, LaterPassInAChild) {
  for (Place place : {Place::Mapping, Place::FirstPull, Place::SecondPull, Place::Push})
    RunMatrix(Mode::Later, place, ChildFaults());
}

// One pass on the store and cloud a parent test names; skipped when run on its own.
TEST(CalendarPassChild, OnePass) {
  const char* dbFolder = std::getenv(kChildFolder);
  if (!dbFolder) GTEST_SKIP() << "run by the fault matrix only";
  weavehost::RecordingController host;
  host.SetHost(std::getenv(kChildHost));
  SyncUserInfo info;
  info.openId = std::getenv(kChildUser);
  info.token = std::getenv(kChildToken);
  info.isTourist = false;
  info.databaseDir = dbFolder;
  host.SetUserInfo(info);
  CalendarController::GetInstance().Config(&host);
  Calendar::CalendarDb db(testsupport::BinDir() + Calendar::CalendarDb::kModuleFileName);
  db.Config(dbFolder);
  CalendarHttp http(testsupport::BinDir() + CalendarHttp::kTransferModuleFile);
  ASSERT_TRUE(http.Config());
  http.SetUserInfo(info.openId, info.token);
  http.firstSyncPending = false;
  SyncDown down(db, http);
  SyncUp up(db, http);
  SyncDown::RecordList list;
  const bool downOk = down.ExcuteSync(list);
  std::cout << "result down " << downOk << " " << down.resultCode << std::endl;
  if (downOk) {
    up.cloudMaxVersion = down.cloudMaxVersion;
    const bool upOk = up.ExcuteSync(list);
    std::cout << "result up " << upOk << " " << up.resultCode << std::endl;
  }
  CalendarController::GetInstance().Config(nullptr);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
