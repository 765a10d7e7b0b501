#pragma once
// The album sync engine in-process over the real store, cloud client and transfer scheduler (with
// the real executors) against the stand-in album cloud, driven through the recording host
// controller, with a settable clock, short loop waits and an observer counting passes and turns.
// Rows are read back with the sqlite3 program, log lines from the album log.
#include <gtest/gtest.h>

#include <filesystem>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "Plugins/GalleryWeave/Module/SyncDown/SyncDown.h"
#include "Plugins/GalleryWeave/Module/SyncUp/SyncUp.h"
#include "outside/cloud/album/AlbumApi.h"
#include "outside/cloud/album/AlbumCloud.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace albumtest {

inline const char* const kEngineOpenId = "engine-user-1";
inline const char* const kEngineToken = "engine-login-SECRET-91c2";
inline const char* const kOtherOpenId = "engine-user-2";
inline const char* const kOtherToken = "engine-login-SECRET-5d0e";

// An engine over a fresh store, both executors and the scheduler, as a child process assembles it
// for the host it was given.
inline std::unique_ptr<AlbumSpace::DataSync> ChildEngine(weavehost::RecordingController& host) {
  auto store = std::make_unique<AlbumSpace::SyncDb>();
  auto down = std::make_unique<AlbumSpace::SyncDown>();
  auto up = std::make_unique<AlbumSpace::SyncUp>();
  down->Initialize(&host, store.get());
  up->Initialize(&host, store.get());
  auto scheduler = std::make_unique<AlbumSpace::SyncCorrespond>(std::make_unique<AlbumSpace::AlbumHttpReq>(),
                                                                std::make_unique<AlbumSpace::AlbumHttpReq>(),
                                                                std::move(down), std::move(up));
  return std::make_unique<AlbumSpace::DataSync>(std::move(store), std::make_unique<AlbumSpace::AlbumHttpReq>(),
                                                std::move(scheduler));
}

// A local clock a test sets; unset, it reads the real one.
class TestClock {
 public:
  using DateTime = SystemTool::Clock::DateTime;
  void Set(const DateTime& at) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fixed = at;
  }
  DateTime Now() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fixed) return *m_fixed;
    return DateTime::Now(true, SystemTool::Clock::DateRegion::Local);
  }
  static DateTime At(int day, int hour, int minute) {
    return DateTime(SystemTool::Clock::DateRegion::Local, 2026, 3, day, hour, minute, 0, 0);
  }

 private:
  std::mutex m_mutex;
  std::optional<DateTime> m_fixed;
};

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("sqlite3");
    OpenAlbumLog();
    setUpMark = LogMark();
    ASSERT_TRUE(album.Start());
    album.AddAccount(kEngineOpenId, kEngineToken);
    album.AddAccount(kOtherOpenId, kOtherToken);
    dbDir = testsupport::MakeTempDir("album-db");
    storageDir = testsupport::MakeTempDir("album-storage");
    dbPath = dbDir + "/AlbumSync.db";
    user.openId = kEngineOpenId;
    user.token = kEngineToken;
    user.isTourist = false;
    user.databaseDir = dbDir;
    user.storageDir = storageDir;
    user.albumSyncOn = true;
    host.SetUserInfo(user, true);
    host.SetHost(album.BaseUrl());
    host.SetLoopTime(60);
    waits.idle = std::chrono::milliseconds(20);
    waits.switching = std::chrono::milliseconds(40);
    waits.pushTake = std::chrono::milliseconds(40);
    // Polling waits keep their one-second steps: a pass comes every loopSeconds or on a NotifySync.
    waits.pollStep = std::chrono::milliseconds(1000);
    waits.pollFloor = std::chrono::milliseconds(1000);
  }
  void TearDown() override {
    engine.reset();
    album.Stop();
  }

 public:
  // A new engine with the parts handed in (all real unless left out), not yet initialised.
  AlbumSpace::DataSync& Build(bool withStore = true, bool withClient = true, bool withScheduler = true) {
    engine.reset();
    std::unique_ptr<AlbumSpace::SyncDb> store;
    if (withStore) store = std::make_unique<AlbumSpace::SyncDb>();
    std::unique_ptr<AlbumSpace::AlbumHttpReq> client;
    if (withClient) client = std::make_unique<AlbumSpace::AlbumHttpReq>();
    std::unique_ptr<AlbumSpace::SyncCorrespond> scheduler;
    if (withScheduler) {
      // The builder initialises the executors over the store it hands in; the engine loads it.
      auto down = std::make_unique<AlbumSpace::SyncDown>();
      auto up = std::make_unique<AlbumSpace::SyncUp>();
      down->Initialize(&host, store.get());
      up->Initialize(&host, store.get());
      scheduler = std::make_unique<AlbumSpace::SyncCorrespond>(std::make_unique<AlbumSpace::AlbumHttpReq>(),
                                                               std::make_unique<AlbumSpace::AlbumHttpReq>(),
                                                               std::move(down), std::move(up));
    }
    engine = makeEngine ? makeEngine(std::move(store), std::move(client), std::move(scheduler))
                        : std::make_unique<AlbumSpace::DataSync>(std::move(store), std::move(client), std::move(scheduler));
    engine->SetClock([this] { return clock.Now(); });
    engine->SetWaits(waits);
    AlbumSpace::DataSync::LoopObserver seen;
    seen.pass = [this](bool ok) {
      {
        std::lock_guard<std::mutex> lock(passMutex);
        passTimes.push_back(std::chrono::steady_clock::now());
      }
      ++passes;
      if (!ok) ++failedPasses;
    };
    seen.turn = [this] { ++turns; };
    engine->SetLoopObserver(seen);
    return *engine;
  }
  // Built and initialised; true when Initialize was.
  bool Make(bool withStore = true, bool withClient = true, bool withScheduler = true) {
    Build(withStore, withClient, withScheduler);
    return engine->Initialize(&host);
  }

  // Album rows through the sqlite3 program.
  std::string Sql(const std::string& sql) { return Cli(dbPath, sql); }
  std::string Config() {
    return Sql("select MetaLocalVersion, FolderLocalVersion, DbCurVersion, OpenId, serverTime, cleanCycle from "
               "AlbumConfig;");
  }
  // A store made beforehand, as an earlier run of the plug-in leaves it.
  void SeedStore(const std::string& sql) {
    std::string dir = dbDir;
    AlbumSpace::SyncDb db;
    db.SetDbDir(dir);
    ASSERT_TRUE(db.Load());
    ASSERT_TRUE(db.CreateConfigTable());
    ASSERT_TRUE(db.CreateTable(0));
    if (!sql.empty()) Sql(sql);
  }

  std::size_t CfgRequests() { return album.RequestsTo(standin::cloud::albumpaths::kGetCfg).size(); }
  int UsageEvents(const std::string& piece) {
    int n = 0;
    for (const auto& r : host.Reports())
      if (r.find(piece) != std::string::npos) ++n;
    return n;
  }
  int AlbumNumberEvents() { return UsageEvents("W688|10073"); }
  // The transfer thread ends each run with its log line; its usage event alone would not tell it
  // from the one an item download that merged nothing sends.
  int TransferRuns() {
    if (!pSysLog) return UsageEvents("W688|10083");
    return Count(LogSince(setUpMark), "SyncCorrespond_run end");
  }
  // n runs done and both transfer threads ended, so the next start is not refused.
  // Transfers of a few hundred thumbnails take a while on a loaded machine.
  bool WaitTransfersIdle(int n, int ms = 30000) {
    return WaitUntil([&] {
      return TransferRuns() >= n && !engine->Scheduler()->TaskRunning() && !engine->Scheduler()->OriginalRunning();
    }, ms);
  }

  // The album log from a mark on.
  std::size_t LogMark() { return AlbumLogText().size(); }
  std::string LogSince(std::size_t mark) {
    const std::string text = AlbumLogText();
    return mark < text.size() ? text.substr(mark) : std::string();
  }
  static int Count(const std::string& text, const std::string& piece) { return testsupport::Occurrences(text, piece); }
  // True once the log from mark holds piece; without the logger module there is nothing to read.
  bool LogHasSince(std::size_t mark, const std::string& piece, int waitMs = 30000) {
    if (!pSysLog) return true;
    return WaitUntil([&] { return LogSince(mark).find(piece) != std::string::npos; }, waitMs);
  }

  SyncStatusEnum State() { return engine->syncState.load(); }
  bool WaitPasses(int n, int ms = 30000) {
    return WaitUntil([&] { return passes.load() >= n; }, ms);
  }
  bool WaitTurns(int n, int ms = 30000) {
    return WaitUntil([&] { return turns.load() >= n; }, ms);
  }

  // Declared before the engine: they outlive it.
  standin::cloud::AlbumCloud album{testsupport::HomeDir()};
  weavehost::RecordingController host;
  TestClock clock;
  std::atomic<int> passes{0};
  std::atomic<int> failedPasses{0};
  std::atomic<int> turns{0};
  std::mutex passMutex;
  std::vector<std::chrono::steady_clock::time_point> passTimes;
  std::vector<std::chrono::steady_clock::time_point> PassTimes() {
    std::lock_guard<std::mutex> lock(passMutex);
    return passTimes;
  }
  SyncUserInfo user;
  std::string dbDir;
  std::string storageDir;
  std::string dbPath;
  AlbumSpace::DataSync::Waits waits;
  // When set, makes the engine in place of a plain DataSync (a test's own subclass).
  std::function<std::unique_ptr<AlbumSpace::DataSync>(std::unique_ptr<AlbumSpace::SyncDb>,
                                                      std::unique_ptr<AlbumSpace::AlbumHttpReq>,
                                                      std::unique_ptr<AlbumSpace::SyncCorrespond>)>
      makeEngine;
  std::unique_ptr<AlbumSpace::DataSync> engine;
  std::size_t setUpMark = 0;
};

// The engine made with album sync off, so its loop rests (no pass, no transfer thread), and the
// album folder with its picture and thumbnail folders in place.
class RestingEngineFixture : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    if (IsSkipped()) return;
    user.albumSyncOn = false;
    host.SetUserInfo(user, true);
    ASSERT_TRUE(Make());
    ASSERT_TRUE(WaitUntil([&] { return State() == DATA_SYNC_PAUSED; }));
    albumDir = storageDir + "/Album";
    std::filesystem::create_directories(albumDir + "/Pictures");
    std::filesystem::create_directories(albumDir + "/thumb");
  }

 public:
  void Place(const std::string& relative, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(albumDir + relative).parent_path());
    testsupport::WriteFile(albumDir + relative, bytes);
  }
  std::string Md5(const std::string& path) {
    std::string out;
    testsupport::RunProgram(
        {"python3", "-c", "import hashlib,sys;print(hashlib.md5(open(sys.argv[1],'rb').read()).hexdigest())", path},
        &out);
    return out.substr(0, out.find('\n'));
  }

  std::string albumDir;
};

}  // namespace albumtest
