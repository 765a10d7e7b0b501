/*
 * Runs a FileWatch over a real configuration folder and plays the part of the worker that consumes
 * its messages. A change on disk makes the watcher queue a message in the WorkMsgList singleton;
 * HandleMessages takes it out and passes it to HasNewConfigMsgProc, and Lookup then shows whether
 * the store took over the new document. FileHandle, the store, the queue and the first-download
 * event are singletons shared by all tests, so WatchedFolder resets them in a fixed order before
 * each use. InitFilePath has to run before Start, since it decides which folder is watched.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/ParamDepot/Module/ConfigData/ServiceConfigComData.h"
#include "Plugins/ParamDepot/Module/File/FileHandle.h"
#include "Plugins/ParamDepot/Module/FileWatch/FileWatch.h"
#include "Plugins/ParamDepot/Module/MsgCenter/FirstDownFileHandleEvent.h"
#include "Plugins/ParamDepot/Module/MsgCenter/HasNewConfigMsgProc.h"
#include "tests/Plugins/ParamDepot/support/CfgLog.h"
#include "tests/Plugins/ParamDepot/support/ConfigFolder.h"
#include "tests/Plugins/ParamDepot/support/QueueTap.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
using ServiceConfigNS::FileHandle;
using ServiceConfigNS::FileWatch;
using ServiceConfigNS::ServiceConfigComData;
using ServiceConfigNS::Singleton;

const std::string kReload = ServiceConfigNS::MSG_DEF_HAS_NEW_CONFIG_SERVICECONFIG;
// A pause this long counts as the end of the messages, so every HandleMessages call lasts at least
// 700 ms. A value below the watcher's delay would end the handling too early.
constexpr int kQuietMs = 700;
constexpr int kReadyWithinMs = 5000;

// The seconds come back unchanged from Lookup once the document is loaded: Document(17) gives 17.
std::string Document(int seconds) {
  return R"({"generalSets":[{"status":1,"cycle":)" + std::to_string(seconds) + R"(,"unit":1}]})";
}
// The two values must differ, since the interval is how a test tells which document the store
// holds.
constexpr int kStoredSeconds = 9;
constexpr int kNewSeconds = 17;

// The album's interval in the foreground: the stored file's general item when source 2 holds one.
std::int64_t Lookup() { return Singleton<ServiceConfigComData>::GetInstance().GetConfigPollingTime(0, 0); }

// The worker's part: every has-new-config message until the folder is quiet, handled in turn.
// Returns the event kinds and file names of the messages.
std::vector<std::string> HandleMessages() {
  std::vector<std::string> seen;
  ServiceConfigNS::WorkMsgList& queue = Singleton<ServiceConfigNS::WorkMsgList>::GetInstance();
  for (;;) {
    // WaitMsg blocks, so it runs on its own thread while this one keeps the time. After the quiet
    // period Pause makes it return, without which get() would wait forever.
    auto taken = std::async(std::launch::async, [&queue] { return queue.WaitMsg(); });
    if (taken.wait_for(std::chrono::milliseconds(kQuietMs)) != std::future_status::ready) queue.Pause();
    Poco::Notification::Ptr notice = taken.get();
    auto* msg = dynamic_cast<ServiceConfigNS::PMsgNotification*>(notice.get());
    // Pause leaves no message to convert, so the cast gives null and the loop ends. A message that
    // arrives just before Pause is still taken and handled.
    if (!msg) return seen;
    ServiceConfigNS::tagServiceConfigMsg_ record = msg->value();
    // The kind as a number, a blank and the bare file name, as in "16 service_config.dat".
    seen.push_back(std::to_string(record.fileChangeType) + " " + fs::path(record.path).filename().string());
    ServiceConfigNS::HasNewConfigMsgProc().MsgProc(record);
  }
}

// A started watcher over a fresh configuration folder holding the stored document, with the
// store loaded from it.
struct WatchedFolder {
  WatchedFolder() {
    // The order matters: the paths must be set before the stored file is written, the file must be
    // there before Init loads it, and the write comes before Start so that it is not taken for a
    // change.
    Singleton<FileHandle>::GetInstance().InitFilePath(folder.exe);
    testsupport::WriteFile(folder.stored, Document(kStoredSeconds));
    Singleton<ServiceConfigComData>::GetInstance().Init();
    cfgtest::DrainQueue();
    started = watch.Start();
    if (started) started = WaitReady();
    // The probe's messages set the event too; each case starts with it unset.
    Singleton<ServiceConfigNS::FirstDownFileHandleEvent>::GetInstance().Wait(0);
  }
  // Stop runs before any member is destroyed. As folder is declared before watch, it also outlives
  // the watcher.
  ~WatchedFolder() { watch.Stop(); }

  // The watcher's thread sets itself up after Start returns: a probe file is written until the
  // watcher reports it.
  bool WaitReady() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyWithinMs);
    // A write made before the watch is in place goes unreported, so the probe is repeated with new
    // content until one is noticed or the time is up.
    for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
      testsupport::WriteFile(folder.folder + "probe", std::to_string(n));
      if (cfgtest::TakeWithin(100) != "none") {
        fs::remove(folder.folder + "probe");
        // One probe can cause several messages. They are drained until 300 ms pass without one, so
        // that none is counted in the test itself.
        while (cfgtest::TakeWithin(300) != "none") {
        }
        return true;
      }
    }
    return false;
  }

  cfgtest::ConfigFolder folder;
  FileWatch watch;
  bool started = false;
};

void WriteAtomically(const std::string& path, const std::string& text) {
  // WriteFile needs a modifiable string. A failing ASSERT leaves only this helper; the calling
  // test goes on and fails at its later checks.
  std::string copy = text;
  ASSERT_TRUE(Singleton<FileHandle>::GetInstance().WriteFile(path, copy));
}

struct WatchCase {
  const char* name;
  std::function<void(const cfgtest::ConfigFolder&)> change;
  std::int64_t lookup;               // the interval afterwards
  // A piece may appear at info, warning or error level; only its text is compared.
  std::vector<std::string> records;  // pieces of records the handling writes
  bool eventSet;                     // the first-download event is set afterwards
};

TEST(FileWatchTest, ChangesOfTheConfigurationFolder) {
  const std::string other = testsupport::MakeTempDir("elsewhere") + "/";
  // The kinds seen in the records are 1 for added, 2 for removed, 4 for modified and 16 for moved
  // to the name. The event ends up set in every row except the removal, also where the handler
  // refuses the file, so it tells that a message was handled and not that a document was loaded.
  const std::vector<WatchCase> cases{
      {"an atomic write (moved to the name) is loaded",
       [](const cfgtest::ConfigFolder& f) { WriteAtomically(f.stored, Document(kNewSeconds)); }, kNewSeconds,
       {"OnEventProc type:16"}, true},
      {"an overwrite in place (modified) is loaded",
       [](const cfgtest::ConfigFolder& f) { testsupport::WriteFile(f.stored, Document(kNewSeconds)); }, kNewSeconds,
       {"OnEventProc type:4"}, true},
      {"a new file (added) is loaded",
       [](const cfgtest::ConfigFolder& f) {
         // The file is removed first so that the write creates it. The removal itself is filtered
         // out and queues no message.
         fs::remove(f.stored);
         testsupport::WriteFile(f.stored, Document(kNewSeconds));
       },
       kNewSeconds, {"OnEventProc type:1"}, true},
      {"a file moved in from elsewhere is loaded",
       [other](const cfgtest::ConfigFolder& f) {
         // The file is completed outside the watched folder under another name, so the watcher
         // sees only its arrival.
         testsupport::WriteFile(other + "incoming", Document(kNewSeconds));
         fs::rename(other + "incoming", f.stored);
       },
       kNewSeconds, {"OnEventProc type:16"}, true},
      {"a removal queues nothing and keeps the configuration",
       [](const cfgtest::ConfigFolder& f) { fs::remove(f.stored); }, kStoredSeconds,
       {"OnEventProc filter type:2"}, false},
      {"a rename away ends at the missing file and the new name at the name check",
       [](const cfgtest::ConfigFolder& f) { fs::rename(f.stored, f.folder + "renamed.dat"); }, kStoredSeconds,
       {"TaskMsgProc abort for not exist path:", "TaskMsgProc abort for unexpect path:"}, true},
      {"the default file is never reloaded",
       [](const cfgtest::ConfigFolder& f) {
         testsupport::WriteFile(f.folder + ServiceConfigNS::kDefaultConfigFileName, Document(kNewSeconds));
       },
       kStoredSeconds, {"TaskMsgProc abort for unexpect path:"}, true},
      {"a name that differs in letter case is not the file",
       [](const cfgtest::ConfigFolder& f) { testsupport::WriteFile(f.folder + "Service_Config.dat", Document(kNewSeconds)); },
       kStoredSeconds, {"TaskMsgProc abort for unexpect path:"}, true},
      {"a sub-folder is no file, and what lies in it is not reported",
       [](const cfgtest::ConfigFolder& f) {
         fs::create_directory(f.folder + "sub");
         testsupport::WriteFile(f.folder + "sub/" + ServiceConfigNS::kDownloadedConfigFileName, Document(kNewSeconds));
       },
       kStoredSeconds, {"TaskMsgProc abort for not exist path:"}, true},
      {"an empty file changes nothing", [](const cfgtest::ConfigFolder& f) { WriteAtomically(f.stored, ""); },
       kStoredSeconds, {}, true},
      {"a text that does not parse changes nothing",
       [](const cfgtest::ConfigFolder& f) { WriteAtomically(f.stored, "{\"generalSets\":[{"); }, kStoredSeconds, {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedFolder watched;
    ASSERT_TRUE(watched.started);
    // Proves that the store starts from the stored document; without this, rows that expect no
    // change could pass on a value left by an earlier row.
    ASSERT_EQ(Lookup(), kStoredSeconds);
    // Opened after the set-up, so the records of the probe file cannot satisfy the row's
    // expectations.
    cfgtest::LogWindow log;
    c.change(watched.folder);
    const std::vector<std::string> seen = HandleMessages();
    EXPECT_EQ(Lookup(), c.lookup) << testing::PrintToString(seen);
    for (const auto& piece : c.records)
      EXPECT_TRUE(log.Has(cfgtest::kInfo, piece) || log.Has(cfgtest::kWarn, piece) || log.Has(cfgtest::kError, piece))
          << piece << " in " << testing::PrintToString(seen);
    // A removal would read "2 " plus the name. The blank keeps a kind that merely starts with 2
    // from matching.
    for (const auto& s : seen) EXPECT_NE(s.rfind("2 ", 0), 0u) << "a removal was queued";
    // A wait of 0 only polls: the result 0 means the event was set.
    EXPECT_EQ(Singleton<ServiceConfigNS::FirstDownFileHandleEvent>::GetInstance().Wait(0) == 0, c.eventSet);
  }
}

TEST(FileWatchTest, StartAndStop) {
  cfgtest::ConfigFolder folder;
  Singleton<FileHandle>::GetInstance().InitFilePath(folder.exe);
  cfgtest::DrainQueue();
  cfgtest::LogWindow log;
  {
    FileWatch watch;
    // Stopping a watcher that never started succeeds and leaves no "Stop" record.
    EXPECT_TRUE(watch.Stop()) << "Stop without Start";
    EXPECT_FALSE(log.Has(cfgtest::kInfo, "Stop"));
  }
  {
    // Two Starts leave one watcher with one callback per event: one write, one message.
    WatchedFolder watched;
    ASSERT_TRUE(watched.started);
    ASSERT_TRUE(watched.watch.Start());
    // The second Start is followed by a new probe, so the counted write falls into a working
    // watch. A doubled callback would show as two entries in the list below.
    ASSERT_TRUE(watched.WaitReady());
    WriteAtomically(watched.folder.stored, Document(kNewSeconds));
    EXPECT_EQ(HandleMessages(), std::vector<std::string>{"16 service_config.dat"});
    EXPECT_TRUE(watched.watch.Stop());
    EXPECT_TRUE(watched.watch.Stop());
    int stops = 0;
    // Counts records that are exactly "Stop"; the two calls above must give 1, as the second finds
    // nothing left to end.
    for (const auto& text : log.At(cfgtest::kInfo)) stops += text == "Stop" ? 1 : 0;
    EXPECT_EQ(stops, 1) << "Stop twice logs it once";
    // Nothing is reported once stopped.
    WriteAtomically(watched.folder.stored, Document(kStoredSeconds));
    EXPECT_TRUE(HandleMessages().empty());
  }
  {
    cfgtest::ConfigFolder missing;
    Singleton<FileHandle>::GetInstance().InitFilePath(missing.exe);
    // InitFilePath has just created the folder, so it must be removed again for Start to meet a
    // missing path.
    fs::remove_all(missing.folder);
    FileWatch watch;
    EXPECT_FALSE(watch.Start());
    EXPECT_TRUE(log.Has(cfgtest::kError, "start not exist watchPath:" + missing.folder + " "));
  }
}

// The watch thread sleeps until the system reports a change: the change is loaded, and Stop ends
// the sleep that follows (a Stop that returns shows its wake-up reached the thread).
TEST(FileWatchTest, StopEndsTheIdleWatch) {
  WatchedFolder watched;
  ASSERT_TRUE(watched.started);
  WriteAtomically(watched.folder.stored, Document(kNewSeconds));
  // HandleMessages returns only after the quiet period, so by now the watch thread has dealt with
  // the change and is idle again.
  EXPECT_EQ(HandleMessages(), std::vector<std::string>{"16 service_config.dat"});
  EXPECT_EQ(Lookup(), kNewSeconds);
  cfgtest::LogWindow log;
  // Stop runs on another thread so that the test can notice after 30 seconds that it hangs.
  auto stopped = std::async(std::launch::async, [&watched] { return watched.watch.Stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "Stop hangs in the wait";
  EXPECT_TRUE(stopped.get());
  EXPECT_TRUE(log.Has(cfgtest::kInfo, "Stop"));
}

// An independent count of what the kernel reports for one atomic write: each report the watcher
// passes on is one message.
TEST(FileWatchTest, OneMessagePerReportOfAnAtomicWrite) {
  REQUIRE_PROGRAM("inotifywait");
  WatchedFolder watched;
  ASSERT_TRUE(watched.started);
  const std::string out = testsupport::MakeTempDir("inotify") + "/events";
  testsupport::ChildToFile inotify;
  // -m keeps the program running after the first event. The list leaves out deletions, which the
  // watcher does not queue either, and the format prints one line with event and file name per
  // report.
  ASSERT_TRUE(inotify.Start({testsupport::FindProgram("inotifywait"), "-m", "-e", "create", "-e", "modify", "-e",
                             "moved_to", "-e", "moved_from", "--format", "%e %f", watched.folder.folder},
                            out));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A write made before this line appears could be missed and spoil the count. The loop also ends
  // after 5 seconds, so the assertion below checks which of the two happened.
  while (!testsupport::Has(testsupport::ReadFile(out), "Watches established") && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  ASSERT_TRUE(testsupport::Has(testsupport::ReadFile(out), "Watches established"));

  WriteAtomically(watched.folder.stored, Document(kNewSeconds));
  const std::vector<std::string> seen = HandleMessages();
  ::kill(inotify.pid, SIGTERM);
  inotify.Wait(5000);

  int reports = 0;
  const std::string events = testsupport::ReadFile(out);
  // Each occurrence of the name in the output is one report; searching on from at + 1 finds the
  // next.
  for (std::size_t at = events.find(ServiceConfigNS::kDownloadedConfigFileName); at != std::string::npos;
       at = events.find(ServiceConfigNS::kDownloadedConfigFileName, at + 1))
    ++reports;
  // Without this lower bound, no reports and no messages would pass as equal.
  EXPECT_GE(reports, 1) << events;
  EXPECT_EQ(static_cast<int>(seen.size()), reports) << events << testing::PrintToString(seen);
  EXPECT_EQ(Lookup(), kNewSeconds);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
