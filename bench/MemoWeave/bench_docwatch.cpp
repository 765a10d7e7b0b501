// Microseconds per tick of the document watcher over 10,000 live documents on disk: the tick that
// reads the folder watch's events against the tick that compares every file (what a watcher does
// that cannot watch), idle and after 10 files were touched with their content unchanged.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Timer.h>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Common/Model/DocumentDBModule.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocDBHelper.h"
#include "Plugins/MemoWeave/Doc/DocWatcher/NoteDocWatcher.h"
#include "bench/MemoWeave/BenchFolder.h"
#include "base/PocoCommon.h"
#include "bench/support/BenchTools.h"
#include "platform/FileWatch.h"

namespace {

// Times OnTimer on two NoteDocWatcher objects that share one database and one tree of small text
// files. Setup writes the files and their rows, builds one watcher with the default watch factory
// and the other under a factory that returns NoWatch, and gives each a first tick outside the
// measurements. StoreDigests must follow it, because it uses the paths Setup collected. The
// benchmarks then pass through Tick, which collects its own samples in g_us, and main turns these
// into spreads and ratios before it tears everything down.
const int kDocs = 10000;
const int kTouched = 10;
std::string g_dir;
std::vector<std::string> g_paths;
std::unique_ptr<SyncService::DatabaseHelper> g_helper;
std::unique_ptr<SyncService::NoteDocWatcher> g_events;
std::unique_ptr<SyncService::NoteDocWatcher> g_full;
Poco::Timer g_timer;
// The index order is shared with the names array in main and with the ratios there, which divide
// slot 0 by slot 1 and slot 2 by slot 3.
std::vector<double> g_us[4];  // idle events, idle full, touched events, touched full
int g_touchRound = 0;

// No watch is ever granted: every tick compares every file.
class NoWatch : public platform::IFileWatch {
 public:
  bool Watch(const std::string&, int& errorNumber) override {
    // ENOSPC is what inotify reports when the user's watch limit is used up, so the watcher sees
    // an ordinary refusal.
    errorNumber = ENOSPC;
    return false;
  }
  void Unwatch(const std::string&) override {}
  // Returns true with the vector untouched, so a read counts as successful but brings no events.
  bool ReadEvents(std::vector<platform::FileWatchEvent>&) override { return true; }
  std::size_t WatchCount() const override { return 0; }
};

bool Setup() {
  SyncService::NoteControlInfo* control = SyncService::NoteControlInfo::GetInstance();
  g_helper = std::make_unique<SyncService::DatabaseHelper>();
  if (!g_helper->ConfigDBPath(g_dir.c_str())) {
    std::fprintf(stderr, "libTableKit.dylib could not be loaded\n");
    return false;
  }
  // The control block gets a raw pointer while g_helper keeps ownership, so main has to clear it
  // before the helper is destroyed.
  control->SetDatabaseHelper(g_helper.get());
  g_helper->InitCommonDB();
  SyncService::DocumentDBModule().InitDB();
  SyncService::FileDBModule().InitDB();
  control->SetStoragePath(g_dir + "/storage");
  const std::string documents = control->GetDocumentAssets();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((g_dir + "/NoteSync.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
  // One transaction around all 20,000 inserts spares a commit for each statement.
  sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
  for (int i = 0; i < kDocs; ++i) {
    const std::string guid = "doc" + std::to_string(i);
    const std::string path = documents + guid + "/file " + std::to_string(i) + ".txt";
    std::filesystem::create_directories(documents + guid);
    std::ofstream(path) << "content of " << i;
    g_paths.push_back(path);
    // Two statements go through one exec call, joined by the file id. For i = 7 the Document row
    // has guid doc7, sequence number 8 and fileID fdoc7, and the File row has guid fdoc7 with the
    // path just written.
    const std::string sql = "insert into Document (guid, deleted, updateSequenceNum, name, fileID, dirty) values ('" +
                            guid + "', 1, " + std::to_string(i + 1) + ", 'file " + std::to_string(i) + ".txt', 'f" +
                            guid + "', 0); insert into File (guid, status, path, checkSum) values ('f" + guid +
                            "', 3, '" + path + "', 'not the digest');";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  SyncService::DocDBHelper::instance().Init(g_helper->GetDBHeadle());

  g_events = std::make_unique<SyncService::NoteDocWatcher>();
  g_events->Init(nullptr, false);
  // The factory is global, so the order matters: g_events is already built and initialised, and
  // only g_full is created while NoWatch is installed. The factory is cleared again right after.
  platform::SetFileWatchFactory([] { return std::unique_ptr<platform::IFileWatch>(new NoWatch()); });
  g_full = std::make_unique<SyncService::NoteDocWatcher>();
  g_full->Init(nullptr, false);
  platform::SetFileWatchFactory(nullptr);
  // These untimed first ticks keep each watcher's start-up work out of the samples. The timer is
  // only an argument that OnTimer requires; it is never started here.
  g_events->OnTimer(g_timer);
  g_full->OnTimer(g_timer);
  return true;
}

// The stored digests match the files, so a touch changes no row: the ticks stay comparable.
void StoreDigests() {
  sqlite3* db = nullptr;
  sqlite3_open_v2((g_dir + "/NoteSync.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
  // Covers files 0 to 499, exactly the range Touch cycles through. Widening one without the other
  // would touch files whose stored checksum is still the placeholder text.
  for (int i = 0; i < kTouched * 50 && i < kDocs; ++i) {
    const std::string md5 = PocoCommon::GetFileMD5(g_paths[i]);
    const std::string sql = "update File set checkSum = '" + md5 + "' where guid = 'fdoc" + std::to_string(i) + "';";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
}

// Moves a window of ten files along by one step per call and wraps after 50 calls: round 1 touches
// files 10 to 19, round 49 files 490 to 499, round 50 files 0 to 9.
void Touch() {
  ++g_touchRound;
  for (int i = 0; i < kTouched; ++i) {
    const std::string& path = g_paths[(g_touchRound * kTouched + i) % (kTouched * 50)];
    struct utimbuf times;
    // The time grows by a whole second each round, so a file that comes round again gets a new
    // modification time: file 10 has 1700000001 after round 1 and 1700000051 after round 51.
    times.actime = times.modtime = 1700000000 + g_touchRound;
    ::utime(path.c_str(), &times);
  }
}

void Tick(benchmark::State& state, SyncService::NoteDocWatcher& watcher, std::vector<double>& us, bool touch) {
  for (auto _ : state) {
    if (touch) {
      state.PauseTiming();
      Touch();
      state.ResumeTiming();
    }
    // This clock encloses the tick alone, so the samples in us are free of the touching and of the
    // pause and resume calls.
    const auto start = std::chrono::steady_clock::now();
    watcher.OnTimer(g_timer);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_IdleTickEvents(benchmark::State& state) { Tick(state, *g_events, g_us[0], false); }
void BM_IdleTickFullScan(benchmark::State& state) { Tick(state, *g_full, g_us[1], false); }
// Each iteration touches the files for both watchers' next tick; the other watcher catches up
// on the same touches in its own run.
void BM_TouchedTickEvents(benchmark::State& state) { Tick(state, *g_events, g_us[2], true); }
void BM_TouchedTickFullScan(benchmark::State& state) { Tick(state, *g_full, g_us[3], true); }

BENCHMARK(BM_IdleTickEvents)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleTickFullScan)->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TouchedTickEvents)->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TouchedTickFullScan)->Iterations(20)->Unit(benchmark::kMicrosecond);

// Takes a copy because it sorts. With an even count it returns the upper middle value, so 20
// samples give the 11th smallest; no samples give 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  g_dir = memoweave_bench::MakeBenchFolder("memoweave-docwatch");
  if (g_dir.empty() || !Setup()) return 1;
  StoreDigests();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Stays 0 when the proc file cannot be opened, as on a system without inotify.
  long limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_user_watches") >> limit;
  std::printf("\nwatches refused: %zu (fs.inotify.max_user_watches %ld, %d document folders)\n",
              g_events->GetCounters().watchesRefused, limit, kDocs);
  const char* names[4] = {"idle, events", "idle, full scan", "10 touched, events", "10 touched, full scan"};
  for (int i = 0; i < 4; ++i)
    std::printf("us per tick %-22s min/median/max %s\n", names[i],
                benchsupport::Spread(g_us[i], "%.1f / %.1f / %.1f").c_str());
  // A benchmark left out by a filter has no samples and a median of 0, so the check avoids a
  // division by zero and prints 0 instead. Medians of 50 and 2000 would give 0.025.
  const double idle = Median(g_us[1]) > 0 ? Median(g_us[0]) / Median(g_us[1]) : 0;
  const double touched = Median(g_us[3]) > 0 ? Median(g_us[2]) / Median(g_us[3]) : 0;
  std::printf("ratio events / full scan: idle %.4f (target <= 0.05), after %d touches %.4f (target <= 0.2)\n", idle,
              kTouched, touched);
  // The watchers go first, while the database is still open. Then both singletons drop what they
  // took from the helper, and only then is the helper itself destroyed.
  g_events.reset();
  g_full.reset();
  SyncService::DocDBHelper::instance().Init(nullptr);
  SyncService::NoteControlInfo::GetInstance()->SetDatabaseHelper(nullptr);
  g_helper.reset();
  // With an error code remove_all does not throw, so a failed clean-up leaves the exit status at
  // 0.
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  return 0;
}
