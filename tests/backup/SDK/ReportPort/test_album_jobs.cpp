// The album module in-process: its job thread against the stand-in phone, the host callback
// collected, the log and the usage datagrams read back. A slow album list keeps a job running
// long enough for the host's calls to meet it.
#include <gtest/gtest.h>

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backup/SDK/Model/TAlbum/TAlbum.h"
#include "tests/backup/SDK/PhoneSupport.h"
#include "tests/backup/SDK/ReportPort/ReportServer.h"
#include "tests/backup/SDK/VaultTestSupport.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

using Clock = std::chrono::steady_clock;
using TBackup::TAlbum;
using vaulttest::Has;

// Long enough for the test thread to see the job running and act on it, yet the list still
// arrives, so a job left alone ends with result 1.
constexpr int kSlowAlbumListMs = 1500;  // below the 2 s time-out of the test settings

// Guards g_texts and g_onText, which the test thread sets and reads while the module may call
// Collect from its own thread.
std::mutex g_lock;
std::vector<std::string> g_texts;
std::function<void(const std::string&)> g_onText;
// The hook is copied under the lock and called after the lock is released. A hook may call back
// into the module and so reach Collect again, and std::mutex cannot be locked twice by one thread.
void Collect(std::string text) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_texts.push_back(text);
    hook = g_onText;
  }
  if (hook) hook(text);
}

// Polls every 10 ms and tests the condition before the deadline, so a condition that already holds
// gives true whatever ms is. Used where an outcome comes from another thread and has no event to
// wait on.
bool WaitUntil(const std::function<bool()>& done, int ms = 15000) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The search resumes one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa". The piece must not be empty, as an empty one matches at every position.
std::size_t Count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Each test gets its own phone, save folder and log mark. The module is left to the test, because
// several of them check what it does before Configure or without it.
struct AlbumJobs : ::testing::Test {
  void SetUp() override {
    vaulttest::LogPath();
    mark = vaulttest::LogMark();
    phone = vaulttest::StartPhone();
    {
      std::lock_guard<std::mutex> lock(g_lock);
      g_texts.clear();
      g_onText = nullptr;
    }
  }
  void TearDown() override {
    // The module goes first, while the hook and the phone still exist. Taking g_lock before this
    // could deadlock if destruction waits for a thread that is inside Collect.
    module.reset();
    std::lock_guard<std::mutex> lock(g_lock);
    g_onText = nullptr;
  }
  // Device name and save folder are the same for every target, so settings filled for two phones
  // differ in where they point and not in where they save.
  void Fill(DeviceInfo& info, const phonestandin::StandinPhone& target, bool autoBackup = true) {
    info.SetDeviceName("JobPhone");
    vaulttest::PointAt(info, target);
    info.SetSavePath(TBackup::Path(save));
    info.SetAutoBackup(autoBackup);
    info.SetConnectMode(1);
    info.callback = Collect;
  }
  void SlowAlbumList(phonestandin::StandinPhone& target, int ms = kSlowAlbumListMs) {
    standin::Faults slow;
    slow.delayMs = ms;
    target.Server().SetFaults("/pc_back/album_info", slow);
  }
  std::string Log() { return vaulttest::LogSince(mark); }
  // Waits for at least n hits. Tests that need an exact number follow it with Count, often after a
  // pause that gives a surplus line time to appear.
  bool LogCount(const std::string& piece, std::size_t n) {
    return WaitUntil([&] { return Count(Log(), piece) >= n; });
  }
  // The end-of-job events of this test's folder, as results in order.
  std::vector<int> JobResults(std::size_t count, int ms = 15000) {
    // In these tests 1 is a job that ended normally, -1 a cancelled one and 0 a failed database
    // configuration. Callers rely on events from earlier calls not coming back: after
    // JobResults(1) a later JobResults(2) expects just the two new ones.
    std::vector<int> results;
    // The piece leaves the JSON string open after the folder, so paths below save match too, and
    // datagrams about other folders stay out. The count covers matching datagrams of any kind; the
    // event id is filtered afterwards.
    for (const std::string& d : server.Collect("\"local_dire\":\"" + save, count, ms))
      if (Has(d, "W688|10242")) results.push_back(Parse(d)["value"]["reserved_result"].asInt());
    return results;
  }
  // Returns while the job is still waiting for the album list. The settings must outlive the call,
  // hence the fixture's info and not a local one. The return type is void because the ASSERT
  // macros return without a value.
  void StartSlowJob() {
    SlowAlbumList(*phone);
    Fill(info, *phone);
    module = std::make_unique<TAlbum>();
    ASSERT_TRUE(module->Configure(&info));
    ASSERT_TRUE(WaitUntil([&] { return module->IsRunning(); }));
  }

  vaulttest::ReportServer server;
  std::size_t mark = 0;
  std::unique_ptr<phonestandin::StandinPhone> phone;
  std::string save = testsupport::MakeTempDir("jobs");
  DeviceInfo info;
  std::unique_ptr<TAlbum> module;
};

TEST_F(AlbumJobs, FirstConfigureRunsAJobAndReportsItEvenWithTheSwitchOff) {
  Fill(info, *phone, false);
  module = std::make_unique<TAlbum>();
  EXPECT_FALSE(module->StartBackup());  // before Configure the database is not ready
  ASSERT_TRUE(module->Configure(&info));
  EXPECT_TRUE(module->IsDbReady());
  EXPECT_EQ(JobResults(1), std::vector<int>{1});
  // The usage event and the log line are separate outputs, so having the first does not mean the
  // second is written yet.
  ASSERT_TRUE(LogCount("end job", 1)) << Log();
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "db not init"));
  EXPECT_TRUE(Has(log, "create JobPhone"));
  EXPECT_TRUE(Has(log, "config helper"));
  EXPECT_LT(log.find("begin job"), log.find("end job"));
  EXPECT_EQ(phone->Server().RequestsTo("/pc_back/album_info").size(), 1u);
  std::lock_guard<std::mutex> lock(g_lock);
  ASSERT_FALSE(g_texts.empty());
  EXPECT_TRUE(Has(g_texts.back(), "\"name\":\"AlbumBackupInfo\"")) << g_texts.back();
}

// Message 2 goes to the front and the others to the back. For {1, 2, 1, 2} the queue grows as [1],
// [2,1], [2,1,1], [2,2,1,1].
TEST_F(AlbumJobs, ChangesGoAheadOfEverythingButTheChangesAtTheFront) {
  module = std::make_unique<TAlbum>();
  ASSERT_TRUE(module->Stop());  // the job thread ends: what is queued now stays queued
  ASSERT_TRUE(LogCount("listen thread quit", 1));
  const struct {
    std::vector<int> sent;
    std::list<int> queued;
  } cases[] = {
      {{1, 1, 2}, {2, 1, 1}},
      {{2, 1, 2}, {2, 2, 1}},
      {{2, 2, 2}, {2, 2, 2}},
      {{1, 2, 1, 2}, {2, 2, 1, 1}},
      {{0, 2}, {2, 0}},
      {{1, 3, 1}, {1, 3, 1}},  // never merged
  };
  for (const auto& c : cases) {
    module = std::make_unique<TAlbum>();
    module->Stop();
    // Only an empty queue makes the comparison below exact, so anything that Stop itself queued
    // has to be taken first.
    ASSERT_TRUE(WaitUntil([&] { return module->QueuedMessages().empty(); }));
    for (int msg : c.sent) module->Notification(msg);
    EXPECT_EQ(module->QueuedMessages(), c.queued) << ::testing::PrintToString(c.sent);
  }
  EXPECT_TRUE(Has(Log(), "add msg front of queue [2]"));
}

TEST_F(AlbumJobs, StartBackupWhileRunningIsDroppedAndADuplicateJobIsRemovedUnlessCancelled) {
  StartSlowJob();
  EXPECT_TRUE(module->StartBackup());
  // StartBackup returned true although nothing was queued: the result alone does not tell that a
  // new job will follow.
  EXPECT_TRUE(module->QueuedMessages().empty());
  EXPECT_TRUE(Has(Log(), "it is backing up"));

  // One more job queued behind a job that ends normally: taken out, never run.
  module->Notification(TBackup::kMsgBackup);
  EXPECT_EQ(JobResults(1), std::vector<int>{1});
  ASSERT_TRUE(LogCount("remove task [1]", 1)) << Log();
  ASSERT_TRUE(WaitUntil([&] { return !module->IsRunning(); }));
  // That something does not happen cannot be waited for, so the pause gives a wrongly kept job
  // time to log its start.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Count(Log(), "begin job"), 1u);

  // Behind a cancelled job it stays and runs.
  ASSERT_TRUE(module->StartBackup());
  // The delay on the album list is still set, which keeps this second job running long enough to
  // be cancelled.
  ASSERT_TRUE(WaitUntil([&] { return module->IsRunning(); }));
  module->Notification(TBackup::kMsgBackup);
  EXPECT_TRUE(module->StopBackup());
  EXPECT_EQ(JobResults(2), (std::vector<int>{-1, 1}));
  EXPECT_EQ(Count(Log(), "remove task [1]"), 1u);
  // The first job, the cancelled one and the one queued behind it; the removed duplicate adds
  // none.
  EXPECT_EQ(Count(Log(), "begin job"), 3u);
}

TEST_F(AlbumJobs, APortChangeCancelsTheJobAndTheNewSettingsRunANewJob) {
  StartSlowJob();
  // This phone has no delay, so the job that follows the cancelled one ends quickly. Its single
  // album request shows that the new port was used.
  auto second = vaulttest::StartPhone();
  DeviceInfo changed;
  Fill(changed, *second);
  module->ChangeConfigure(&changed);
  EXPECT_EQ(JobResults(2), (std::vector<int>{-1, 1}));
  EXPECT_EQ(second->Server().RequestsTo("/pc_back/album_info").size(), 1u);
  EXPECT_TRUE(Has(Log(), "configuration changes"));
  EXPECT_TRUE(Has(Log(), "port:" + std::to_string(second->Port())));
}

TEST_F(AlbumJobs, TwoQueuedChangesApplyTheLatestOnceAndOneJobFollows) {
  StartSlowJob();
  auto unused = vaulttest::StartPhone();
  auto latest = vaulttest::StartPhone();
  DeviceInfo first, last;
  Fill(first, *unused);
  Fill(last, *latest);
  // Both changes arrive during the slow job. The first one handled applies the latest settings and
  // the second finds none left, which is the "already updated" line awaited below.
  module->ChangeConfigure(&first);
  module->ChangeConfigure(&last);
  EXPECT_EQ(JobResults(2), (std::vector<int>{-1, 1}));
  ASSERT_TRUE(LogCount("empty deviceName, configure already updated!", 1)) << Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(unused->Server().RequestsTo("/pc_back/album_info").size(), 0u);
  EXPECT_EQ(latest->Server().RequestsTo("/pc_back/album_info").size(), 1u);
  EXPECT_EQ(Count(Log(), "begin job"), 2u);
}

TEST_F(AlbumJobs, UnchangedSettingsStartABackupAndAChangeBeforeConfigureIsDropped) {
  module = std::make_unique<TAlbum>();
  Fill(info, *phone);
  module->ChangeConfigure(&info);
  EXPECT_TRUE(Has(Log(), "no configuration yet, change dropped"));
  EXPECT_FALSE(module->IsDbReady());
  EXPECT_TRUE(module->QueuedMessages().empty());

  ASSERT_TRUE(module->Configure(&info));
  EXPECT_EQ(JobResults(1), std::vector<int>{1});
  // The second Configure must meet an idle module, or its backup would be dropped as already
  // running and no second event would come.
  ASSERT_TRUE(WaitUntil([&] { return !module->IsRunning(); }));
  DeviceInfo renamed;
  Fill(renamed, *phone);
  renamed.SetDeviceName("OtherName");  // the name is not compared
  ASSERT_TRUE(module->Configure(&renamed));
  EXPECT_EQ(JobResults(1), std::vector<int>{1});
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "it's already created"));
  EXPECT_TRUE(Has(log, "have no change"));
  EXPECT_TRUE(Has(log, "performing a backup"));
  EXPECT_FALSE(Has(log, "name:OtherName"));
}

TEST_F(AlbumJobs, StopBackupIdleSendsTheCancelEventWithZeroTotals) {
  module = std::make_unique<TAlbum>();
  ASSERT_TRUE(module->StopBackup());
  // The piece has no folder in it, since this module was never configured and has no save path to
  // search for.
  const auto got = server.Collect("W688|10243", 1);
  ASSERT_EQ(got.size(), 1u);
  const Json::Value value = Parse(got[0])["value"];
  for (const char* key : {"state", "pic_num", "pic_size", "video_num", "video_size", "sum_size"})
    EXPECT_EQ(value[key].asInt64(), 0) << key;
}

TEST_F(AlbumJobs, StopCancelsTheRunningJobRunsTheQueuedOneThenQuits) {
  StartSlowJob();
  module->Notification(TBackup::kMsgBackup);
  ASSERT_TRUE(module->Stop());
  EXPECT_EQ(JobResults(2), (std::vector<int>{-1, 1}));
  ASSERT_TRUE(LogCount("listen thread quit", 1)) << Log();
  // The call is accepted even after the thread has quit, so a true result does not promise a job;
  // the count stays at the cancelled job and the queued one.
  EXPECT_TRUE(module->StartBackup());  // queued, never taken
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Count(Log(), "begin job"), 2u);
}

TEST_F(AlbumJobs, AFailedDatabaseConfigurationReportsZeroAndRefusesJobs) {
  const std::string file = save + "/plain-file";
  testsupport::WriteFile(file, "x");
  Fill(info, *phone);
  info.SetSavePath(TBackup::Path(file));  // the device folder cannot be made under a file
  module = std::make_unique<TAlbum>();
  ASSERT_TRUE(module->Configure(&info));
  // The event carries the path that failed, so the search uses the file's path. Result 0 with a
  // reason marks a failure before any job began.
  const auto got = server.Collect("\"local_dire\":\"" + file, 1);
  ASSERT_EQ(got.size(), 1u);
  const Json::Value value = Parse(got[0])["value"];
  EXPECT_EQ(value["reserved_result"].asInt(), 0);
  EXPECT_FALSE(value["fail_reason"].asString().empty());
  EXPECT_FALSE(module->IsDbReady());
  EXPECT_FALSE(module->StartBackup());
  EXPECT_TRUE(Has(Log(), "db not init"));
  EXPECT_TRUE(Has(Log(), "failed to config db"));
  EXPECT_TRUE(module->QueuedMessages().empty());
}

TEST_F(AlbumJobs, DestructionMidJobReturnsWithinOneCancel) {
  SlowAlbumList(*phone, 10000);  // every attempt would wait for the whole time-out
  Fill(info, *phone);
  module = std::make_unique<TAlbum>();
  ASSERT_TRUE(module->Configure(&info));
  ASSERT_TRUE(WaitUntil([&] { return module->IsRunning(); }));
  module->Notification(TBackup::kMsgBackup);
  const auto start = Clock::now();
  module.reset();
  // Uncancelled, the job would take its three 2 s attempts and the queued job would follow.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000));
  EXPECT_EQ(JobResults(1), std::vector<int>{-1});
  EXPECT_EQ(Count(Log(), "begin job"), 1u);
}

TAlbum* g_module = nullptr;
std::atomic<int> g_cancels{0};

TEST_F(AlbumJobs, TheHostMayCancelAndAskFromInsideTheCallback) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_onText = [](const std::string&) {
      // Only the first callback cancels. StopBackup may itself lead to another callback, and
      // without the counter that one would cancel again from within.
      if (g_cancels++ == 0) {
        g_module->StopBackup();
        g_module->GetBackupProcess();
      }
    };
  }
  Fill(info, *phone);
  module = std::make_unique<TAlbum>();
  // Set before Configure, because the job started there calls the hook, which uses this pointer
  // unchecked. For the same reason it is cleared only after the module is gone.
  g_module = module.get();
  ASSERT_TRUE(module->Configure(&info));
  ASSERT_TRUE(WaitUntil([&] { return g_cancels.load() >= 2; })) << "the callback never came back";
  EXPECT_EQ(server.Collect("W688|10243", 1).size(), 1u);
  ASSERT_TRUE(LogCount("end job", 1));
  module.reset();
  g_module = nullptr;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
