// The album engine's first sync from the stand-in album cloud on loopback into a fresh store and
// album folder on disk: 10,000 items in 20 albums, thumbnails of 16 KiB and originals of 32 to
// 128 KiB, the engine's own loop, cloud client and transfer threads with the real executors.
// Against the stand-in's own serving time of the same sync (its served spans: time in which at
// least one request was served), the client's overhead is the wall time less that serving time,
// split into merge (sign-in, albums, item pages merged and written, analysis), thumbnails and
// originals. The floor under it is the commit of each transfer outcome alone: the sqlite3 C API
// making as many one-row commits in the same folder, in the same run, in the same journal as the
// store. Every run syncs once on each journal, in turn: the old rollback journal (a full sync at
// every commit) and the write-ahead window the plug-in opens while it runs; the disk syncs per
// item of each come from a first sync of this program under strace. Target: overhead at most
// 1.0 x serving on the window.
// Then metadata only: a full item download of 50,000 items into a fresh store, the ms per
// 100-item page at its start and at its end. Target: end within twice the start.
//
// Settings: GALLERYWEAVE_BENCH_RUNS (runs of the metadata download, 3), GALLERYWEAVE_FIRST_SYNC_RUNS
// (runs of the first sync on each journal, 5: on the rollback journal each makes 20,000 synced
// commits), GALLERYWEAVE_FIRST_SYNC_ITEMS (10,000), GALLERYWEAVE_SYNC_COUNT_ITEMS (the items of the
// counted first sync, 2,000), BENCH_JOURNAL (one journal only),
// GALLERYWEAVE_METADATA_ITEMS (50,000), GALLERYWEAVE_FLOOR_COMMITS (the one-row commits timed
// per run, 2,000; the floor is their time per commit times the sync's transfer outcomes),
// GALLERYWEAVE_BENCH_DIR (the folder the stores go in, /var/tmp).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/AlbumLog.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "Plugins/GalleryWeave/Module/SyncDown/SyncDown.h"
#include "Plugins/GalleryWeave/Module/SyncUp/SyncUp.h"
#include "base/LogHeader.h"
#include "base/Sync/SyncUserInfo.h"
#include "bench/support/BenchTools.h"
#include "outside/cloud/album/AlbumApi.h"
#include "outside/cloud/album/AlbumCloud.h"
#include "outside/weavehost/RecordingController.h"

namespace {

using benchsupport::Spread;
using Clock = std::chrono::steady_clock;
using Span = std::pair<long long, long long>;  // ns since the run's start

constexpr int kAlbums = 20;
constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kThumbBytes = 16 * kKiB;
constexpr std::int64_t kOriginalMin = 32 * kKiB;
constexpr std::int64_t kOriginalMax = 128 * kKiB;
constexpr int kPageItems = 100;
// Page intervals averaged at each end of the metadata download: two checkpoint cycles of 20 pages.
constexpr int kPageWindow = 40;
// A first sync that has not ended by then has lost transfers for good.
constexpr auto kSyncBound = std::chrono::minutes(20);
const char* const kSyncOpenId = "bench-first-sync";
const char* const kSyncToken = "bench-first-sync-login";
const char* const kMetaOpenId = "bench-metadata";
const char* const kMetaToken = "bench-metadata-login";

const int kRuns = benchsupport::EnvInt("GALLERYWEAVE_BENCH_RUNS", 3);
const int kSyncRuns = benchsupport::EnvInt("GALLERYWEAVE_FIRST_SYNC_RUNS", 5);
const int kCountItems = benchsupport::EnvInt("GALLERYWEAVE_SYNC_COUNT_ITEMS", 2000);
constexpr double kOverheadTarget = 1.0;
const int kItems = benchsupport::EnvInt("GALLERYWEAVE_FIRST_SYNC_ITEMS", 10000);
const int kMetaItems = benchsupport::EnvInt("GALLERYWEAVE_METADATA_ITEMS", 50000);
const int kFloorCommits = benchsupport::EnvInt("GALLERYWEAVE_FLOOR_COMMITS", 2000);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The real down executor, with the first start and the outcomes of each kind of download noted.
class TimedDown : public AlbumSpace::IDownTaskExecutor {
 public:
  struct Kind {
    std::atomic<int> ok{0};
    std::atomic<int> failed{0};
    std::atomic<bool> started{false};
    Clock::time_point first;  // written once, before started is set
    double execSeconds = 0;   // under the mutex
  };

  TimedDown(std::unique_ptr<AlbumSpace::SyncDown> real, int expected) : m_real(std::move(real)), m_expected(expected) {}

  bool HighTaskExec(AlbumSpace::stQueueItem* task) override { return m_real->HighTaskExec(task); }
  bool ModifyTaskExec(AlbumSpace::stQueueItem* task) override { return m_real->ModifyTaskExec(task); }
  bool ThumbTaskExec(AlbumSpace::stQueueItem* task) override {
    return Note(thumbs, [&] { return m_real->ThumbTaskExec(task); });
  }
  bool OriginalTaskExec(AlbumSpace::stQueueItem* task, const AlbumSpace::TaskRequestReader& request) override {
    return Note(originals, [&] { return m_real->OriginalTaskExec(task, request); });
  }

  // True once every thumbnail and original has arrived; false at the bound.
  bool WaitAll(Clock::duration bound) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_done.wait_for(lock, bound, [&] { return thumbs.ok >= m_expected && originals.ok >= m_expected; });
  }
  Clock::time_point End() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_end;
  }

  Kind thumbs;
  Kind originals;

 private:
  template <class Exec>
  bool Note(Kind& kind, Exec exec) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!kind.started) {
        kind.first = Clock::now();
        kind.started = true;
      }
    }
    const auto from = Clock::now();
    const bool ok = exec();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++(ok ? kind.ok : kind.failed);
      m_end = Clock::now();
      kind.execSeconds += Seconds(m_end - from);
    }
    if (ok) m_done.notify_all();
    return ok;
  }

  std::unique_ptr<AlbumSpace::SyncDown> m_real;
  int m_expected;
  std::mutex m_mutex;
  std::condition_variable m_done;
  Clock::time_point m_end;
};

using benchsupport::Journal;

struct SyncFigures {
  std::vector<double> wall, serving, overhead, merge, thumbs, originals, floor, perCommitMs, ratio, aboveFloorRatio;
  // Per transfer: the executor's whole call, and the scheduler's time between calls.
  std::vector<double> thumbExecMs, thumbGapMs, originalExecMs, originalGapMs;
  std::vector<double> mergeServing, thumbServing, originalServing;
  long long diskSyncs = -1;  // of the counted first sync
};
struct PageFigures {
  std::vector<double> total, startMs, endMs, growth, startClientMs, endClientMs, clientGrowth;
};

struct Bench {
  standin::cloud::AlbumCloud album;
  std::string folder;
  std::map<Journal, SyncFigures> sync;
  PageFigures pages;
};
Bench* g_bench = nullptr;

std::string AlbumName(int a) {
  char name[32];
  std::snprintf(name, sizeof name, "Album %02d", a);
  return name;
}

// A file of bytes made from seed; false when it cannot be written.
bool WriteContent(const std::string& path, std::int64_t bytes, unsigned seed) {
  std::string content(static_cast<std::size_t>(bytes), '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : content) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool ok = std::fwrite(content.data(), 1, content.size(), out) == content.size();
  return std::fclose(out) == 0 && ok;
}

// The sync items only with syncItems, the metadata items only with metaItems.
bool Seed(Bench& b, bool syncItems, bool metaItems) {
  // The originals are served in place from one file per size, so that seeding writes 97 files,
  // not one per item; each item still lands in a file of its own on the client.
  const std::string seeds = b.folder + "/seed";
  std::filesystem::create_directories(seeds);
  std::vector<std::string> originals;
  for (std::int64_t bytes = kOriginalMin; bytes <= kOriginalMax; bytes += kKiB) {
    originals.push_back(seeds + "/original-" + std::to_string(bytes / kKiB));
    if (!WriteContent(originals.back(), bytes, static_cast<unsigned>(bytes))) return false;
  }
  const std::string small = seeds + "/metadata-item";
  if (!WriteContent(small, kKiB, 1)) return false;
  b.album.AddAccount(kSyncOpenId, kSyncToken);
  b.album.AddAccount(kMetaOpenId, kMetaToken);
  std::vector<std::string> folderIds;
  for (int a = 0; a < kAlbums; ++a) {
    Json::Value album(Json::objectValue);
    album["folderName"] = AlbumName(a);
    album["clientPath"] = "/Pictures/" + AlbumName(a);
    const std::string id = b.album.SeedAlbum(kSyncOpenId, album);
    if (id.empty()) return false;
    folderIds.push_back(id);
  }
  for (int i = 0; syncItems && i < kItems; ++i) {
    const int a = i % kAlbums;
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
    Json::Value item(Json::objectValue);
    item["fileName"] = name;
    item["clientPath"] = "/Pictures/" + AlbumName(a);
    item["clientPathAlias"] = AlbumName(a);
    item["folderId"] = folderIds[a];
    item["mediaType"] = 1;
    item["mediaFormat"] = "jpg";
    item["clientCreateTime"] = static_cast<Json::Int64>(1700000000000LL + i * 1000LL);
    // Sizes spread evenly over the range.
    item["path"] = originals[static_cast<std::size_t>(i * 7919LL % static_cast<long long>(originals.size()))];
    std::string thumb = std::to_string(i) + " ";
    thumb.resize(static_cast<std::size_t>(kThumbBytes), static_cast<char>('a' + i % 26));
    item["thumbText"] = thumb;
    std::string why;
    if (b.album.SeedItem(kSyncOpenId, item, &why).empty()) {
      std::fprintf(stderr, "seed: %s\n", why.c_str());
      return false;
    }
  }
  for (int i = 0; metaItems && i < kMetaItems; ++i) {
    Json::Value item(Json::objectValue);
    item["fileName"] = "META_" + std::to_string(i) + ".jpg";
    item["clientPath"] = "/Pictures/" + AlbumName(i % kAlbums);
    item["clientCreateTime"] = static_cast<Json::Int64>(1700000000000LL + i * 1000LL);
    item["path"] = small;
    if (b.album.SeedItem(kMetaOpenId, item).empty()) return false;
  }
  return true;
}

// An engine as the plug-in entry builds it, over a store and album folder in folder.
struct Engine {
  weavehost::RecordingController host;
  std::unique_ptr<AlbumSpace::DataSync> engine;
  TimedDown* down = nullptr;

  void Build(const std::string& folder, const char* openId, const char* token, bool syncOn, const std::string& url) {
    SyncUserInfo user;
    user.openId = openId;
    user.token = token;
    user.isTourist = false;
    user.databaseDir = folder;
    user.storageDir = folder + "/storage";
    user.albumSyncOn = syncOn;
    std::filesystem::create_directories(user.storageDir);
    host.SetUserInfo(user, true);
    host.SetHost(url);
    host.SetLoopTime(60);
    auto store = std::make_unique<AlbumSpace::SyncDb>();
    auto realDown = std::make_unique<AlbumSpace::SyncDown>();
    auto up = std::make_unique<AlbumSpace::SyncUp>();
    realDown->Initialize(&host, store.get());
    up->Initialize(&host, store.get());
    auto timed = std::make_unique<TimedDown>(std::move(realDown), kItems);
    down = timed.get();
    auto scheduler = std::make_unique<AlbumSpace::SyncCorrespond>(std::make_unique<AlbumSpace::AlbumHttpReq>(),
                                                                  std::make_unique<AlbumSpace::AlbumHttpReq>(),
                                                                  std::move(timed), std::move(up));
    engine = std::make_unique<AlbumSpace::DataSync>(std::move(store), std::make_unique<AlbumSpace::AlbumHttpReq>(),
                                                    std::move(scheduler));
    AlbumSpace::DataSync::Waits waits;
    waits.idle = std::chrono::milliseconds(20);
    waits.switching = std::chrono::milliseconds(40);
    engine->SetWaits(waits);
  }
};

// The served spans of [from, to] in ns from from, clipped to it.
std::vector<Span> SpansWithin(const Bench& b, Clock::time_point from, Clock::time_point to, const char* path = nullptr) {
  std::vector<Span> out;
  for (const auto& s : b.album.ServedSpans()) {
    if (path && s.path.find(path) == std::string::npos) continue;
    const auto start = std::max(s.start, from);
    const auto end = std::min(s.end, to);
    if (end <= start) continue;
    out.emplace_back(std::chrono::duration_cast<std::chrono::nanoseconds>(start - from).count(),
                     std::chrono::duration_cast<std::chrono::nanoseconds>(end - from).count());
  }
  return out;
}

// The serving time within [from, to].
double BusyWithin(const Bench& b, Clock::time_point from, Clock::time_point to) {
  return benchsupport::BusySeconds(SpansWithin(b, from, to));
}

long long CountRows(const std::string& dbPath, const char* sql) {
  sqlite3* db = nullptr;
  long long n = -1;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 30000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

// Seconds per one-row commit through the sqlite3 C API in folder: commits updates of a table
// of rows, one transaction each, as a transfer outcome is written back.
// With wal, in the write-ahead journal with synchronous=NORMAL in place of SQLite's defaults.
double SecondsPerCommit(const std::string& folder, int rows, int commits, bool wal) {
  const std::string path = folder + "/Floor.db";
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return -1;
  if (wal) sqlite3_exec(db, "pragma journal_mode=wal; pragma synchronous=normal;", nullptr, nullptr, nullptr);
  const std::string fill =
      "create table AlbumLocal(front_id integer primary key, schedule_task integer, updated_task integer, "
      "original_task integer, renew_times integer); with recursive n(i) as (select 1 union all select i+1 from n "
      "where i<" + std::to_string(rows) + ") insert into AlbumLocal select i, 5, 0, 1, 0 from n;";
  bool ok = sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  const auto start = Clock::now();
  for (int i = 0; i < commits && ok; ++i) {
    const std::string id = std::to_string(i % rows + 1);
    const std::string sql = i % 2 == 0
                                ? "update AlbumLocal set schedule_task=0, updated_task=0 where front_id=" + id + ";"
                                : "update AlbumLocal set original_task=0, renew_times=0 where front_id=" + id + ";";
    ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  const double seconds = Seconds(Clock::now() - start);
  sqlite3_close(db);
  std::error_code ec;
  for (const char* tail : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + tail, ec);
  return ok ? seconds / commits : -1;
}

// The figures of one run by name, as a side's process hands them back.
std::vector<std::pair<const char*, std::vector<double>*>> Fields(SyncFigures& f) {
  return {{"wall", &f.wall},
          {"serving", &f.serving},
          {"overhead", &f.overhead},
          {"merge", &f.merge},
          {"thumbs", &f.thumbs},
          {"originals", &f.originals},
          {"floor", &f.floor},
          {"perCommitMs", &f.perCommitMs},
          {"ratio", &f.ratio},
          {"aboveFloorRatio", &f.aboveFloorRatio},
          {"thumbExecMs", &f.thumbExecMs},
          {"thumbGapMs", &f.thumbGapMs},
          {"originalExecMs", &f.originalExecMs},
          {"originalGapMs", &f.originalGapMs},
          {"mergeServing", &f.mergeServing},
          {"thumbServing", &f.thumbServing},
          {"originalServing", &f.originalServing}};
}

// One first sync into a fresh folder, on the journal this process runs on (BENCH_JOURNAL); false
// (reported) when it did not bring every item.
bool SyncOnce(Bench& b, Journal side, int run) {
  const std::string folder = b.folder + "/sync-" + benchsupport::JournalName(side) + "-" + std::to_string(run);
  std::filesystem::create_directories(folder);
  const bool counted = benchsupport::InSyncCountRun();
  auto e = std::make_unique<Engine>();
  e->Build(folder, kSyncOpenId, kSyncToken, true, b.album.BaseUrl());
  const bool wal = side == Journal::Window;
  // Half the floor's commits before the sync and half after it, as the disk's load changes.
  const double commitBefore = counted ? -1 : SecondsPerCommit(folder, kItems, kFloorCommits / 2, wal);
  const auto start = Clock::now();
  const bool initialised = e->engine->Initialize(&e->host);
  const bool arrived = initialised && e->down->WaitAll(kSyncBound);
  const auto end = e->down->End();
  const auto thumbsFrom = e->down->thumbs.first;
  const auto originalsFrom = e->down->originals.first;
  const int failed = e->down->thumbs.failed + e->down->originals.failed;
  const double thumbExec = e->down->thumbs.execSeconds;
  const double originalExec = e->down->originals.execSeconds;
  e.reset();
  const long long done = CountRows(folder + "/AlbumSync.db",
                                   "select count(*) from AlbumLocal where schedule_task=0 and original_task=0;");
  if (!arrived || done != kItems) {
    std::fprintf(stderr, "first sync (%s journal): %lld of %d items complete, %d failed transfers\n",
                 benchsupport::JournalName(side), done, kItems, failed);
    return false;
  }
  const double wall = Seconds(end - start);
  const double serving = BusyWithin(b, start, end);
  SyncFigures& f = b.sync[side];
  f.wall.push_back(wall);
  f.serving.push_back(serving);
  f.overhead.push_back(wall - serving);
  f.mergeServing.push_back(BusyWithin(b, start, thumbsFrom));
  f.thumbServing.push_back(BusyWithin(b, thumbsFrom, originalsFrom));
  f.originalServing.push_back(BusyWithin(b, originalsFrom, end));
  f.merge.push_back(Seconds(thumbsFrom - start) - f.mergeServing.back());
  f.thumbs.push_back(Seconds(originalsFrom - thumbsFrom) - f.thumbServing.back());
  f.originals.push_back(Seconds(end - originalsFrom) - f.originalServing.back());
  f.ratio.push_back((wall - serving) / serving);
  f.thumbExecMs.push_back(thumbExec / kItems * 1e3);
  f.thumbGapMs.push_back((Seconds(originalsFrom - thumbsFrom) - thumbExec) / kItems * 1e3);
  f.originalExecMs.push_back(originalExec / kItems * 1e3);
  f.originalGapMs.push_back((Seconds(end - originalsFrom) - originalExec) / kItems * 1e3);
  const double commitAfter = counted ? -1 : SecondsPerCommit(folder, kItems, kFloorCommits / 2, wal);
  const double perCommit = commitBefore > 0 && commitAfter > 0 ? (commitBefore + commitAfter) / 2 : -1;
  if (perCommit > 0) {
    const double floor = perCommit * 2.0 * kItems;  // one thumbnail and one original outcome per item
    f.perCommitMs.push_back(perCommit * 1e3);
    f.floor.push_back(floor);
    f.aboveFloorRatio.push_back((wall - serving - floor) / serving);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return true;
}

// Each iteration syncs once on each journal, each in a process of its own (the window's switch
// is read once a process), in turn first; its time is the window's sync.
void BM_FirstSync(benchmark::State& state) {
  Bench& b = *g_bench;
  std::vector<Journal> sides = benchsupport::JournalSides();
  int run = 0;
  for (auto _ : state) {
    bool ok = true;
    for (Journal side : sides) {
      const auto figures = benchsupport::RunSide(side, {}, {"GALLERYWEAVE_METADATA_ITEMS=1"}, b.folder);
      ok = ok && !figures.empty();
      for (const auto& field : Fields(b.sync[side])) {
        const auto it = figures.find(field.first);
        if (it != figures.end()) field.second->push_back(it->second);
      }
    }
    if (!ok || b.sync[sides.back()].wall.empty()) {
      state.SkipWithError("the first sync did not bring every item");
      break;
    }
    state.SetIterationTime(b.sync[sides.back()].wall.back());
    std::reverse(sides.begin(), sides.end());
    ++run;
  }
}

void BM_MetadataPages(benchmark::State& state) {
  Bench& b = *g_bench;
  int run = 0;
  for (auto _ : state) {
    const std::string folder = b.folder + "/meta-" + std::to_string(run++);
    std::filesystem::create_directories(folder);
    auto e = std::make_unique<Engine>();
    e->Build(folder, kMetaOpenId, kMetaToken, false, b.album.BaseUrl());
    if (!e->engine->Initialize(&e->host)) {
      state.SkipWithError("the engine did not start");
      break;
    }
    // Paused, so the download runs here and nothing else asks the cloud.
    const auto paused = Clock::now();
    while (e->engine->syncState.load() != DATA_SYNC_PAUSED && Clock::now() - paused < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    e->engine->SetLocalVersions(0, 0);
    bool replyOk = true;
    const auto start = Clock::now();
    e->engine->Store()->CreateTempMetaDb();
    const bool merged = e->engine->GetCloudMetaData(0, replyOk);
    e->engine->Store()->DeleteTempMetaDb();
    const auto end = Clock::now();
    e.reset();
    const long long rows = CountRows(folder + "/AlbumSync.db", "select count(*) from AlbumFront;");
    // The page requests in order; a page's interval runs from its request to the next one.
    std::vector<Span> asks = SpansWithin(b, start, end, standin::cloud::albumpaths::kChanges);
    std::sort(asks.begin(), asks.end());
    const int intervals = static_cast<int>(asks.size()) - 1;
    if (!merged || !replyOk || rows != kMetaItems || intervals < 2 * kPageWindow) {
      std::fprintf(stderr, "metadata: %lld of %d rows, %d pages\n", rows, kMetaItems, intervals + 1);
      state.SkipWithError("the item download did not store every item");
      break;
    }
    auto windowMs = [&](int from, bool clientOnly) {
      double sum = 0;
      for (int i = from; i < from + kPageWindow; ++i) {
        double ns = static_cast<double>(asks[i + 1].first - asks[i].first);
        if (clientOnly) ns -= static_cast<double>(asks[i].second - asks[i].first);
        sum += ns;
      }
      return sum / kPageWindow / 1e6;
    };
    PageFigures& p = b.pages;
    p.total.push_back(Seconds(end - start));
    p.startMs.push_back(windowMs(0, false));
    p.endMs.push_back(windowMs(intervals - kPageWindow, false));
    p.growth.push_back(p.endMs.back() / p.startMs.back());
    p.startClientMs.push_back(windowMs(0, true));
    p.endClientMs.push_back(windowMs(intervals - kPageWindow, true));
    p.clientGrowth.push_back(p.endClientMs.back() / p.startClientMs.back());
    state.SetIterationTime(Seconds(end - start));
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
}

void Print(const Bench& b) {
  const char* secs = "%.2f / %.2f / %.2f s";
  for (const auto& kv : b.sync) {
    const SyncFigures& f = kv.second;
    const char* journal = benchsupport::JournalName(kv.first);
    std::printf("\n%s journal: first sync of %d items in %d albums, thumbnails 16 KiB, originals 32-128 KiB "
                "(min / median / max of %zu runs):\n", journal, kItems, kAlbums, f.wall.size());
    std::printf("  wall:                              %s\n", Spread(f.wall, secs).c_str());
    std::printf("  stand-in serving:                  %s\n", Spread(f.serving, secs).c_str());
    std::printf("  client overhead (wall - serving):  %s\n", Spread(f.overhead, secs).c_str());
    std::printf("    merge (sign-in, albums, pages):  %s (serving %s)\n", Spread(f.merge, secs).c_str(),
                Spread(f.mergeServing, secs).c_str());
    std::printf("    thumbnails:                      %s (serving %s)\n", Spread(f.thumbs, secs).c_str(),
                Spread(f.thumbServing, secs).c_str());
    std::printf("    originals:                       %s (serving %s)\n", Spread(f.originals, secs).c_str(),
                Spread(f.originalServing, secs).c_str());
    const char* each = "%.2f / %.2f / %.2f ms";
    std::printf("  per thumbnail: executor %s, scheduler between them %s\n", Spread(f.thumbExecMs, each).c_str(),
                Spread(f.thumbGapMs, each).c_str());
    std::printf("  per original:  executor %s, scheduler between them %s\n", Spread(f.originalExecMs, each).c_str(),
                Spread(f.originalGapMs, each).c_str());
    std::printf("  floor, %d one-row commits in the %s journal: %s (%s ms each, timed over %d)\n", 2 * kItems,
                journal, Spread(f.floor, secs).c_str(), Spread(f.perCommitMs, "%.3f / %.3f / %.3f").c_str(),
                kFloorCommits);
    std::printf("  overhead / serving (target <= %.1f):          %s; %s over a first sync of %d items\n",
                kOverheadTarget, Spread(f.ratio, "%.2f / %.2f / %.2f").c_str(),
                benchsupport::SyncsPer(f.diskSyncs, kCountItems, "item").c_str(), kCountItems);
    std::printf("  (overhead - floor) / serving:                %s\n",
                Spread(f.aboveFloorRatio, "%.2f / %.2f / %.2f").c_str());
  }
  if (b.sync.size() == 2) {
    std::vector<double> ratios;
    for (double now : b.sync.at(Journal::Window).overhead)
      for (double old : b.sync.at(Journal::Rollback).overhead) ratios.push_back(now / old);
    std::printf("\noverhead, window / rollback: %s\n", Spread(ratios, "%.3f / %.3f / %.3f").c_str());
  }
  const PageFigures& p = b.pages;
  const char* ms = "%.2f / %.2f / %.2f ms";
  std::printf("\nmetadata only, full item download of %d items (min / median / max of %zu runs):\n", kMetaItems,
              p.total.size());
  std::printf("  whole download:                    %s\n", Spread(p.total, secs).c_str());
  std::printf("  per page, first %d pages:          %s (client alone %s)\n", kPageWindow, Spread(p.startMs, ms).c_str(),
              Spread(p.startClientMs, ms).c_str());
  std::printf("  per page, last %d pages:           %s (client alone %s)\n", kPageWindow, Spread(p.endMs, ms).c_str(),
              Spread(p.endClientMs, ms).c_str());
  std::printf("  end / start (target <= 2.0):       %s (client alone %s)\n",
              Spread(p.growth, "%.2f / %.2f / %.2f").c_str(), Spread(p.clientGrowth, "%.2f / %.2f / %.2f").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Bench b;
  g_bench = &b;
  b.folder = benchsupport::NewFolder("GALLERYWEAVE_BENCH_DIR", "album-first-sync");
  if (b.folder.empty()) {
    std::printf("no bench folder\n");
    return 1;
  }
  // The album log lands below the user data folder, as the plug-in writes it.
  ::setenv("HOME", b.folder.c_str(), 1);
  if (pSysLog)
    pSysLog->Init(AlbumSpace::AlbumLogFolder(), AlbumSpace::kAlbumLogName, "PLUGINS/GALLERYWEAVE", "ALBUM",
                  10485760ULL, 104857600ULL, 1, false);
  // A side's process (or a counted one) makes one first sync and hands its figures back.
  if (benchsupport::InSideRun() || benchsupport::InSyncCountRun()) {
    const Journal side = benchsupport::JournalSides().front();
    bool ok = b.album.Start() && Seed(b, true, false) && SyncOnce(b, side, 0);
    if (ok && benchsupport::InSideRun()) {
      std::vector<std::pair<std::string, double>> figures;
      for (const auto& field : Fields(b.sync[side]))
        if (!field.second->empty()) figures.emplace_back(field.first, field.second->back());
      ok = benchsupport::WriteFigures(figures);
    }
    b.album.Stop();
    std::error_code ec;
    std::filesystem::remove_all(b.folder, ec);
    return ok ? 0 : 1;
  }
  const bool ready = b.album.Start() && Seed(b, false, true);
  if (!ready) {
    std::printf("set-up failed: stand-in album cloud, its seeds or the bench folder\n");
  } else {
    benchmark::RegisterBenchmark("FirstSync", BM_FirstSync)
        ->Iterations(kSyncRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("MetadataPages", BM_MetadataPages)
        ->Iterations(kRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    if (!benchsupport::InSyncCountRun()) {
      for (auto& kv : b.sync)
        kv.second.diskSyncs = benchsupport::CountDiskSyncs(
            kv.first, {},
            {"GALLERYWEAVE_FIRST_SYNC_ITEMS=" + std::to_string(kCountItems), "GALLERYWEAVE_METADATA_ITEMS=1"},
            b.folder);
      Print(b);
    }
  }
  b.album.Stop();
  std::error_code ec;
  std::filesystem::remove_all(b.folder, ec);
  benchmark::Shutdown();
  return ready ? 0 : 1;
}
