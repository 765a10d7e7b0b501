// The album store on disk against the sqlite3 C API on the same file in the same run: the merge's
// lookup of one item and a 100-row page at 1,000, 10,000 and 50,000 items, and a batch of 2,000
// item inserts against sqlite3_exec of the same texts in one transaction.
// Targets: reads at least 0.5 of the C API's speed, the batch 0.9, and a lookup at 50,000 items
// within twice its time at 1,000.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "bench/support/SqliteRows.h"

namespace {

using AlbumSpace::stAlbumFrontData;
using AlbumSpace::SyncDb;
using Clock = std::chrono::steady_clock;

// Ascending order matters: BM_Batch runs on the first entry, and main divides the lookup time at
// the last entry by that at the first.
const int kSizes[] = {1000, 10000, 50000};
constexpr int kReadIterations = 300;
constexpr int kBatchIterations = 20;
constexpr int kBatchItems = 2000;
constexpr int kPageSize = 100;
// Counted from 1 in the C API query, which skips (5 - 1) * 100 = 400 rows. A full page therefore
// needs at least 500 items in the smallest store.
constexpr int kPage = 5;

// One database file with two connections on it: the module's own in db and a plain sqlite3 handle
// in raw. Nothing closes raw on destruction, so main does it.
struct Store {
  std::string folder;
  std::string path;
  std::unique_ptr<SyncDb> db;
  sqlite3* raw = nullptr;
};
// Keyed by item count. Looking up a size that MakeStore did not prepare would create an entry with
// null connections, so main builds the stores before a benchmark runs.
std::map<int, Store> g_stores;
// Seconds of each iteration, per figure name.
std::map<std::string, std::vector<double>> g_times;
// Never reset, so no two batches in a process share an id prefix.
int g_batchRound = 0;

stAlbumFrontData Item(const std::string& prefix, int i) {
  stAlbumFrontData d;
  d.metaId = prefix + std::to_string(i);
  d.fileName = "IMG_" + std::to_string(i) + ".jpg";
  d.mediaFormat = "jpg";
  d.mediaType = 1;
  d.md5 = "0123456789abcdef0123456789abcdef";
  d.createTime = 1700000000000 + i;
  // Scatters the sort key so that date order differs from insertion order: item 1 gets offset
  // 7919, while item 127 gets 1005713 % 1000003 = 5710 and sorts between items 0 and 1. Offsets do
  // not repeat below 1,000,003 items, which leaves the page order without ties.
  d.clientCreateTime = 1700000000000 + (i * 7919LL) % 1000003;
  d.totalSize = 3000000 + i;
  d.width = 4032;
  d.height = 3024;
  d.longitude = 116.397128;
  d.latitude = 39.916527;
  d.folderId = "folder" + std::to_string(i % 20);
  d.status = 1;
  // LookupClause spells out this same path; the two must change together.
  d.original_data = "/home/user/Pictures/Album/IMG_" + std::to_string(i) + ".jpg";
  d.thumb_data = "/home/user/.cache/album/thumb_" + std::to_string(i) + ".jpg";
  d.user_status = 0;
  d.user_action = 0;
  return d;
}

std::string BaseFolder() {
  const char* chosen = std::getenv("GALLERYWEAVE_BENCH_DIR");
  return chosen && *chosen ? chosen : "/var/tmp";  // on disk, not memory-backed
}

bool MakeStore(int items) {
  Store& s = g_stores[items];
  std::string pattern = BaseFolder() + "/album-bench-" + std::to_string(items) + "-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer rather than
  // the string's constant text.
  std::vector<char> tmpl(pattern.begin(), pattern.end());
  tmpl.push_back('\0');
  if (!::mkdtemp(tmpl.data())) return false;
  s.folder = tmpl.data();
  s.path = s.folder + "/AlbumSync.db";
  s.db = std::make_unique<SyncDb>();
  s.db->SetDbDir(s.folder);
  if (!s.db->Load() || !s.db->CreateConfigTable() || !s.db->CreateTable(0)) return false;
  std::vector<std::string> batch;
  for (int i = 0; i < items; ++i) {
    stAlbumFrontData d = Item("m", i);
    batch.push_back(s.db->GetInsertFrontSql(d));
  }
  if (!s.db->ExecBatchQuery(batch)) return false;
  // Opened without SQLITE_OPEN_CREATE, so set-up fails if the module did not create its file under
  // this name, instead of measuring a new empty database.
  return sqlite3_open_v2(s.path.c_str(), &s.raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
}

// What the module does for a query: every cell of every row as text.
std::size_t RawSelect(sqlite3* db, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  benchsupport::ReadTextRows(db, sql.c_str(), rows);
  return rows.size();
}

// The merge's lookup of item k: by its id, a neighbour's id or the neighbour's local path.
std::string LookupClause(int items, int round) {
  // Steps through the ids in a scattered but repeatable order: with 1,000 items, round 1 gives k =
  // 919 and n = 920. The modulo for n wraps the last item's neighbour to item 0. Item n matches by
  // id and by path but is still one row, hence the two rows that both lookups expect.
  const int k = (round * 7919) % items;
  const int n = (k + 1) % items;
  return "where metaId = 'm" + std::to_string(k) + "' or metaId = 'm" + std::to_string(n) +
         "' or original_data = '/home/user/Pictures/Album/IMG_" + std::to_string(n) +
         ".jpg' ORDER BY clientCreateTime DESC";
}

// Reads the clock before any bookkeeping, then files the same figure twice: with the library,
// which needs it for manual timing, and in g_times, from which main computes medians and ratios.
void Record(benchmark::State& state, const std::string& name, Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.SetIterationTime(seconds);
  g_times[name].push_back(seconds);
}

// Builds the g_times key, such as "store lookup/1000". Benchmarks and main must use the same
// words, since a misspelt key reads as an empty series and yields a ratio of 0.
std::string Name(const char* what, int items) { return std::string(what) + "/" + std::to_string(items); }

void BM_StoreLookup(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  Store& s = g_stores[items];
  // Starts at 0 here and in BM_RawLookup, so both sides look up the same items in the same order.
  int round = 0;
  for (auto _ : state) {
    const std::string clause = LookupClause(items, round++);
    std::vector<stAlbumFrontData> found;
    const auto start = Clock::now();
    s.db->QueryFront("", found, 0, 0, clause);
    Record(state, Name("store lookup", items), start);
    if (found.size() != 2) state.SkipWithError("lookup did not find its two items");
  }
}

void BM_RawLookup(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  Store& s = g_stores[items];
  int round = 0;
  for (auto _ : state) {
    const std::string sql = "select * from AlbumFront " + LookupClause(items, round++) + ";";
    const auto start = Clock::now();
    const std::size_t rows = RawSelect(s.raw, sql);
    Record(state, Name("C API lookup", items), start);
    if (rows != 2) state.SkipWithError("lookup did not find its two items");
  }
}

void BM_StorePage(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  Store& s = g_stores[items];
  for (auto _ : state) {
    std::vector<stAlbumFrontData> page;
    const auto start = Clock::now();
    s.db->QueryFront("", page, kPage, kPageSize, "");
    Record(state, Name("store page", items), start);
    if (page.size() != kPageSize) state.SkipWithError("short page");
  }
}

void BM_RawPage(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  Store& s = g_stores[items];
  const std::string sql = "select * from AlbumFront ORDER BY clientCreateTime DESC LIMIT " +
                          std::to_string(kPageSize) + " OFFSET " + std::to_string((kPage - 1) * kPageSize) + ";";
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::size_t rows = RawSelect(s.raw, sql);
    Record(state, Name("C API page", items), start);
    if (rows != kPageSize) state.SkipWithError("short page");
  }
}

// Each call uses up one round number, giving ids b0-0 to b0-1999, then b1-0 and so on. The leading
// b keeps them apart from the stores' m ids and is what BM_Batch's clean-up matches.
std::vector<std::string> BatchTexts(SyncDb& db) {
  std::vector<std::string> batch;
  const std::string prefix = "b" + std::to_string(g_batchRound++) + "-";
  for (int i = 0; i < kBatchItems; ++i) {
    stAlbumFrontData d = Item(prefix, i);
    batch.push_back(db.GetInsertFrontSql(d));
  }
  return batch;
}

// BEGIN IMMEDIATE takes the write lock up front, and a single COMMIT covers all inserts. After the
// first failure the remaining statements are skipped.
bool RawBatch(sqlite3* db, const std::vector<std::string>& batch) {
  bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const auto& sql : batch) ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  return ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Both sides in each iteration on a table of the same size, taking turns at going first. The
// rows of each batch are deleted again outside the timing by the other connection, so every batch
// starts on a file the other connection wrote last.
void BM_Batch(benchmark::State& state) {
  Store& s = g_stores[kSizes[0]];
  // Batch items carry the same local paths as stored items: b0-920 and m920 share one. Rows left
  // behind would give lookups in this store extra matches, besides enlarging the table for the
  // next side.
  const std::string cleanUp = "delete from AlbumFront where metaId like 'b%';";
  int round = 0;
  for (auto _ : state) {
    // Both sets of texts are built before either clock starts. Two calls give the sides different
    // ids but equally many rows of the same shape.
    const std::vector<std::string> rawTexts = BatchTexts(*s.db);
    std::vector<std::string> storeTexts = BatchTexts(*s.db);
    double total = 0;
    bool ok = true;
    for (int side = 0; side < 2; ++side) {
      // In round 0 the store goes first, in round 1 the C API, and so on.
      const bool storeNow = (side + round) % 2 == 0;
      const auto start = Clock::now();
      // The call stands before "&& ok" so that it runs even after an earlier failure; the clean-up
      // below does the same.
      ok = (storeNow ? s.db->ExecBatchQuery(storeTexts) : RawBatch(s.raw, rawTexts)) && ok;
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      g_times[storeNow ? "store batch" : "C API batch"].push_back(seconds);
      total += seconds;
      ok = (storeNow ? sqlite3_exec(s.raw, cleanUp.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK
                     : s.db->UpdateTableFromSql(cleanUp)) &&
           ok;
    }
    ++round;
    // The library sees the sum of both sides; the separate times needed for the ratio are in
    // g_times.
    state.SetIterationTime(total);
    if (!ok) state.SkipWithError("batch failed");
  }
}

// Sorts its own copy, leaving the recorded order alone. An even count gives the upper middle
// value: index 150 of 300.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void PrintFigure(const std::string& name) {
  const auto& v = g_times[name];
  if (v.empty()) return;
  std::printf("  %-20s min %9.1f us  median %9.1f us  max %9.1f us\n", name.c_str(),
              *std::min_element(v.begin(), v.end()) * 1e6, Median(v) * 1e6, *std::max_element(v.begin(), v.end()) * 1e6);
}

// Speed of the store relative to the C API (C API time / store time, medians).
double Ratio(const std::string& store, const std::string& raw) {
  // Above 1 the store is faster: 40 us against the C API's 30 us gives 0.75. Without store times
  // the result is 0, which misses the target.
  const double s = Median(g_times[store]);
  return s > 0 ? Median(g_times[raw]) / s : 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int items : kSizes) {
    if (!MakeStore(items)) {
      std::fprintf(stderr, "could not set up the store of %d items\n", items);
      return 1;
    }
  }
  for (int items : kSizes) {
    // The fixed iteration count keeps the library from choosing its own, so both sides gather
    // equally many samples.
    benchmark::RegisterBenchmark("RawLookup", BM_RawLookup)->Arg(items)->Iterations(kReadIterations)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("StoreLookup", BM_StoreLookup)->Arg(items)->Iterations(kReadIterations)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("RawPage", BM_RawPage)->Arg(items)->Iterations(kReadIterations)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("StorePage", BM_StorePage)->Arg(items)->Iterations(kReadIterations)->UseManualTime()->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("Batch", BM_Batch)->Iterations(kBatchIterations)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nAlbum store against the sqlite3 C API (per call):\n");
  for (int items : kSizes)
    for (const char* what : {"store lookup", "C API lookup", "store page", "C API page"}) PrintFigure(Name(what, items));
  PrintFigure("store batch");
  PrintFigure("C API batch");
  bool met = true;
  std::printf("\n");
  for (int items : kSizes) {
    const double lookup = Ratio(Name("store lookup", items), Name("C API lookup", items));
    const double page = Ratio(Name("store page", items), Name("C API page", items));
    std::printf("%6d items: lookup speed ratio %.2f, page speed ratio %.2f (targets at least 0.5)\n", items, lookup,
                page);
    met = met && lookup >= 0.5 && page >= 0.5;
  }
  const double batch = Ratio("store batch", "C API batch");
  // If a filter left the lookups out, this is 0 / 0, a NaN, and the comparison with 2.0 below is
  // false, so the targets count as not met.
  const double growth = Median(g_times[Name("store lookup", kSizes[2])]) / Median(g_times[Name("store lookup", kSizes[0])]);
  std::printf("batch of %d inserts: speed ratio %.2f (target at least 0.9)\n", kBatchItems, batch);
  std::printf("lookup at %d items / at %d items: %.2f (target at most 2)\n", kSizes[2], kSizes[0], growth);
  met = met && batch >= 0.9 && growth <= 2.0;
  std::printf("targets %s\n", met ? "met" : "NOT met");

  // Both connections are let go before their folder is deleted. The error_code overload keeps a
  // failed removal from throwing.
  for (auto& entry : g_stores) {
    sqlite3_close(entry.second.raw);
    entry.second.db.reset();
    std::error_code ec;
    std::filesystem::remove_all(entry.second.folder, ec);
  }
  // Missed targets are only printed; they do not change the exit status, which is 1 when a store
  // could not be set up.
  return 0;
}
