// The transfer scheduler's feeding from the store on disk: one refill of the Thumb queue (a page
// of the 100 newest waiting rows made into tasks) at 1,000, 10,000 and 100,000 waiting rows,
// against the sqlite3 C API running the same page query on the same file in the same run; and
// tasks dispatched per second by the task thread to recording executors that mark each row done.
// Targets: a refill at least 0.5 of the C API's rate; at 100,000 rows within twice its time at
// 1,000.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "bench/support/BenchTools.h"
#include "bench/support/SqliteRows.h"
#include "tests/Plugins/GalleryWeave/support/RecordingExecutors.h"

namespace {

using AlbumSpace::SyncCorrespond;
using AlbumSpace::SyncDb;
using Clock = std::chrono::steady_clock;

// Each row count gets a store of its own, holding a SyncDb with a scheduler on top and a plain
// sqlite3 connection to the same file. main builds all the stores before registering the
// benchmarks, which find theirs in g_stores by row count and collect figures in g_times. After the
// run main compares the medians with the targets, then takes the stores down. A missed target is
// printed but leaves the exit code at 0.
const int kSizes[] = {1000, 10000, 100000};
constexpr int kRefillIterations = 200;
constexpr int kDispatchRuns = 3;
constexpr int kDispatchTasks = 500;  // per run; the executors stop the run there
const char* const kPageQuery =
    "select * from AlbumLocal where schedule_task=5 and renew_times<=0 ORDER BY clientCreateTime DESC LIMIT 100 "
    "OFFSET 0;";

// The scheduler and the script are both given the bare pointer of db, so db has to be released
// after the scheduler.
struct Store {
  std::string folder;
  std::unique_ptr<SyncDb> db;
  sqlite3* raw = nullptr;
  std::shared_ptr<albumtest::ExecutorScript> script;
  std::unique_ptr<SyncCorrespond> scheduler;
};
std::map<int, Store> g_stores;
// Keyed by Name, such as "refill/1000". Refill and page entries are seconds until main converts
// them; dispatch entries are tasks per second.
std::map<std::string, std::vector<double>> g_times;

std::string Name(const char* what, int rows) { return std::string(what) + "/" + std::to_string(rows); }

bool MakeStore(int rows) {
  Store& s = g_stores[rows];
  s.folder = benchsupport::NewFolder("GALLERYWEAVE_BENCH_DIR", "album-feed-" + std::to_string(rows));
  if (s.folder.empty()) return false;
  s.db = std::make_unique<SyncDb>();
  s.db->SetDbDir(s.folder);
  if (!s.db->Load() || !s.db->CreateConfigTable() || !s.db->CreateTable(0)) return false;
  const std::string path = s.folder + "/AlbumSync.db";
  // Opened without the create flag, so this fails if SyncDb has not made the file at this path.
  if (sqlite3_open_v2(path.c_str(), &s.raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
  // Two connections share the file, so this one waits up to 60 s for a lock instead of failing at
  // once with SQLITE_BUSY.
  sqlite3_busy_timeout(s.raw, 60000);
  // Waiting thumbnails among as many rows waiting for nothing, in a scattered creation order.
  const std::string fill =
      "begin; with recursive n(i) as (select 1 union all select i+1 from n where i<" + std::to_string(2 * rows) +
      ") insert into AlbumLocal(front_id, schedule_task, updated_task, original_task, renew_times, clientCreateTime, "
      "md5) select i, case when i%2=0 then 5 else 0 end, 0, 0, 0, 1700000000000+(i*7919)%1000003, "
      "'0123456789abcdef0123456789abcdef' from n; commit;";
  // For 1000 waiting rows this inserts ids 1 to 2000 in one transaction, and the even ids get
  // schedule_task 5. The time offset is 7919 for id 1 and 5710 for id 127, where it has wrapped.
  // As 1000003 is prime and ids end at 200000, no two rows share a time and the page order has no
  // ties.
  if (sqlite3_exec(s.raw, fill.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  // Both executors and the store share this one script, so a hook that BM_Dispatch sets later
  // reaches the executors already built.
  s.script = std::make_shared<albumtest::ExecutorScript>();
  s.script->SetDb(s.db.get());
  s.scheduler = std::make_unique<SyncCorrespond>(
      std::make_unique<AlbumSpace::AlbumHttpReq>(), std::make_unique<AlbumSpace::AlbumHttpReq>(),
      std::make_unique<albumtest::RecordingDownExecutor>(s.script),
      std::make_unique<albumtest::RecordingUpExecutor>(s.script));
  stLoginInfo login;
  return s.scheduler->Initialize(nullptr, nullptr, login, s.db.get());
}

// What the module does for a query: every cell of every row as text.
std::size_t RawPage(sqlite3* db) {
  std::vector<std::vector<std::string>> rows;
  benchsupport::ReadTextRows(db, kPageQuery, rows);
  return rows.size();
}

// Takes out what GetThumbDown queued, so that the next refill starts from an empty queue, and
// returns the count for the caller to check.
std::size_t EmptyThumbs(SyncCorrespond& s) {
  std::size_t n = 0;
  AlbumSpace::stQueueItem* t = nullptr;
  while (s.GetThumbQueue(t)) {
    s.PopThumbQueue(t);
    ++n;
  }
  return n;
}

// Both sides in each iteration, taking turns at going first.
void BM_Refill(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Store& s = g_stores[rows];
  int round = 0;
  for (auto _ : state) {
    double total = 0;
    bool ok = true;
    for (int side = 0; side < 2; ++side) {
      // Round 0 starts with the scheduler and round 1 with the C API, so neither side always
      // profits from pages the other has just brought into the cache.
      const bool scheduler = (side + round) % 2 == 0;
      const auto start = Clock::now();
      // Each call stands before "&& ok", so it still runs and is timed after an earlier failure.
      if (scheduler)
        ok = s.scheduler->GetThumbDown() && ok;
      else
        ok = RawPage(s.raw) == 100 && ok;
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      g_times[Name(scheduler ? "refill" : "C API page", rows)].push_back(seconds);
      total += seconds;
      // Emptying comes after the time is taken and is not part of it. Even the smallest store has
      // 1000 waiting rows, so a full page of 100 is due every time.
      if (scheduler) ok = EmptyThumbs(*s.scheduler) == 100 && ok;
    }
    ++round;
    // The benchmark's own figure is both sides together; the separate times are those in g_times.
    state.SetIterationTime(total);
    if (!ok) state.SkipWithError("short page");
  }
}

// One task-thread run over the waiting thumbnails, stopped after kDispatchTasks tasks; the rows it
// marked done wait again afterwards.
void BM_Dispatch(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Store& s = g_stores[rows];
  for (auto _ : state) {
    std::atomic<int> done{0};
    SyncCorrespond* scheduler = s.scheduler.get();
    // The hook refers to done, which lives for one iteration only, so it must not be called once
    // WaitForTheadTaskQuit has returned.
    s.script->SetHook([&done, scheduler](const std::string&, AlbumSpace::stQueueItem&) {
      // Testing for equality asks for the stop once, even if tasks already under way push the
      // count past 500.
      if (++done == kDispatchTasks) scheduler->StopDownloadThead();
    });
    const auto start = Clock::now();
    const bool started = scheduler->StartThread();
    scheduler->WaitForTheadTaskQuit();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    // Uses the real count, which may exceed 500, over a time that includes starting and stopping
    // the thread: 500 tasks in 0.25 s are 2000 per second.
    g_times[Name("dispatch", rows)].push_back(done.load() / seconds);
    scheduler->ClearDataQueue();
    // Only even ids were seeded as waiting, so the odd ones, at 0 from the start, are left alone.
    // Without this, three runs of 500 would need more rows than the 1000-row store has.
    sqlite3_exec(s.raw, "update AlbumLocal set schedule_task=5 where schedule_task=0 and front_id%2=0;", nullptr,
                 nullptr, nullptr);
    if (!started || done.load() < kDispatchTasks) state.SkipWithError("the run ended early");
  }
}

// For the 200 refill times this is element 100 after sorting, the upper of the two middle values.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  for (int rows : kSizes) {
    if (!MakeStore(rows)) {
      std::fprintf(stderr, "could not set up the store of %d waiting rows\n", rows);
      return 1;
    }
  }
  for (int rows : kSizes) {
    benchmark::RegisterBenchmark("Refill", BM_Refill)
        ->Arg(rows)
        ->Iterations(kRefillIterations)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Dispatch", BM_Dispatch)
        ->Arg(rows)
        ->Iterations(kDispatchRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Seconds become microseconds for printing. Dispatch entries are rates and are passed over.
  for (auto& entry : g_times)
    if (entry.first.rfind("refill", 0) == 0 || entry.first.rfind("C API", 0) == 0)
      for (double& v : entry.second) v *= 1e6;
  std::printf("\nTransfer feeding against the sqlite3 C API (min / median / max):\n");
  bool met = true;
  for (int rows : kSizes) {
    std::printf("%6d waiting rows: refill %s, C API page %s, dispatch %s\n", rows,
                benchsupport::Spread(g_times[Name("refill", rows)], "%.1f / %.1f / %.1f us").c_str(),
                benchsupport::Spread(g_times[Name("C API page", rows)], "%.1f / %.1f / %.1f us").c_str(),
                benchsupport::Spread(g_times[Name("dispatch", rows)], "%.0f / %.0f / %.0f tasks/s").c_str());
  }
  std::printf("\n");
  for (int rows : kSizes) {
    const double refill = Median(g_times[Name("refill", rows)]);
    // The rate ratio is the inverse of the time ratio: a page of 100 us against a refill of 125 us
    // gives 0.80. With no refill times it is 0 and counts as a miss.
    const double ratio = refill > 0 ? Median(g_times[Name("C API page", rows)]) / refill : 0;
    std::printf("%6d waiting rows: refill rate ratio %.2f (target at least 0.5)\n", rows, ratio);
    met = met && ratio >= 0.5;
  }
  // The lower bound on the divisor avoids dividing by zero when the smallest store has no refill
  // times.
  const double growth =
      Median(g_times[Name("refill", kSizes[2])]) / std::max(1e-9, Median(g_times[Name("refill", kSizes[0])]));
  std::printf("refill at %d rows / at %d rows: %.2f (target at most 2)\n", kSizes[2], kSizes[0], growth);
  met = met && growth <= 2.0;
  std::printf("targets %s\n", met ? "met" : "NOT met");

  for (auto& entry : g_stores) {
    // The scheduler goes before the database it points to, and both connections are closed before
    // their folder is deleted.
    entry.second.scheduler.reset();
    sqlite3_close(entry.second.raw);
    entry.second.db.reset();
    std::error_code ec;
    std::filesystem::remove_all(entry.second.folder, ec);
  }
  return 0;
}
