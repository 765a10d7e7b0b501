// The reads the backup makes before saving one file, its item row and its local-file row, through
// the backup index over 1,000, 10,000 and 50,000 stored files, against the sqlite3 C API running
// the same statements (prepare, step, finalize) on the same file in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup/SDK/Model/TAlbum/TDatabase/TAlbumDB.h"
#include "base/SFormat.h"
#include "bench/support/SqliteRows.h"

namespace {

using namespace TBackup;

// The filled rows and both reads share this group, so the group condition in the two where clauses
// matches for any row.
constexpr long long kGroupId = 7;
constexpr long long kFirstPhoneId = 100000;
// main sets this before any benchmark runs, and the index folders of the different sizes are made
// beneath it.
std::string g_dir;
// Nanoseconds per file, keyed by table size; main pairs the two maps by that key. The library may
// call a benchmark several times while it looks for an iteration count, and each completed call
// overwrites the earlier figure.
std::map<int, double> g_oursNs;
std::map<int, double> g_apiNs;

// The device folder of a filled index of n files (made once per size).
std::string DeviceFolder(int n) { return g_dir + "/dev" + std::to_string(n); }

// Lets TAlbumDB create the database, then inserts an item row and a local-file row per file
// through a plain sqlite3 connection. The marker file is written last, so a fill that stopped
// halfway is not taken for a finished one.
bool Fill(int n) {
  const std::string device = DeviceFolder(n);
  if (std::filesystem::exists(device + "/.database/.albumBackup.filled")) return true;
  TAlbumDB db;
  std::string err;
  if (!db.Init() || !db.Config(Path(device), err)) {
    std::fprintf(stderr, "index not configured: %s\n", err.c_str());
    return false;
  }
  // The index gives up the database before the raw connection starts its long write transaction on
  // the same file.
  db.Close();
  sqlite3* raw = nullptr;
  if (sqlite3_open((device + "/.database/.albumBackup").c_str(), &raw) != SQLITE_OK) return false;
  // One transaction holds all the inserts. Without it each statement would commit by itself, which
  // makes 100,000 commits for 50,000 files.
  sqlite3_exec(raw, "BEGIN;", nullptr, nullptr, nullptr);
  BackInfoItemData item;
  TLocalFileInfo local;
  for (int i = 0; i < n; ++i) {
    item.Init();
    // Ids run from 100000 to 100000 + n - 1, exactly the range PhoneIdAt draws from.
    item.phone_id = kFirstPhoneId + i;
    item.display_name = "IMG_" + std::to_string(i) + ".jpg";
    item.data = "/storage/emulated/0/DCIM/Camera/" + item.display_name;
    item.mimeType = "image/jpeg";
    item.size = 3000000 + i;
    item.media_type = 1;
    item.bucket_display_name = "Camera";
    item.SetGroupInfo(kGroupId, "Camera");
    // The local row carries the phone id of the item row, so one id finds both.
    local.Init(item.phone_id, Path("/backup/Phone/Photo/Camera/" + item.display_name), "IMG", item.display_name,
               Path("/backup/Phone/Photo/Camera"), item.size, false);
    // The Init call above is not given the group, and LocalSql filters on it.
    local.groupID = kGroupId;
    const std::string sqls = item.GetInsertSQL() + local.GetInsertSQL();
    if (sqlite3_exec(raw, sqls.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "fill failed: %s\n", sqlite3_errmsg(raw));
      // Closing with the transaction still open rolls it back, so none of the rows inserted so far
      // remain.
      sqlite3_close(raw);
      return false;
    }
  }
  sqlite3_exec(raw, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  std::FILE* mark = std::fopen((device + "/.database/.albumBackup.filled").c_str(), "w");
  if (mark) std::fclose(mark);
  return true;
}

// Spreads the reads over the whole table.
long long PhoneIdAt(std::int64_t step, int n) { return kFirstPhoneId + (step * 7919) % n; }

// Builds a fresh statement text for each id. Step 1 over 1,000 files asks for id 100919 in group
// 7.
std::string ItemSql(BackInfoItemData& item, long long phoneId) {
  return SFormat("{0} where {1} = {2} and logical_group_id = {3};", item.GetPartialSelect(),
                 std::string(BackInfoItemData::DBPhoneID), phoneId, kGroupId);
}

// The same shape as ItemSql, but this table names its group column groupID.
std::string LocalSql(TLocalFileInfo& local, long long phoneId) {
  return SFormat("{0} where {1} = {2} and groupID = {3};", local.GetPartialSelect(),
                 std::string(TLocalFileInfo::DBPhoneFileID), phoneId, kGroupId);
}

// Columns come back as text, and the two model objects parse them, so the C API side also pays for
// turning a row into an object.
bool ApiRead(sqlite3* raw, const std::string& sql, std::vector<std::vector<std::string>>& rows) {
  return benchsupport::ReadTextRows(raw, sql.c_str(), rows);
}

void BM_BackupIndexReads(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Filling stays outside the timed loop, and only the first call for a size does the work.
  if (!Fill(n)) {
    state.SkipWithError("index not filled (libTableKit.dylib missing?)");
    return;
  }
  TAlbumDB db;
  std::string err;
  if (!db.Init() || !db.Config(Path(DeviceFolder(n)), err)) {
    state.SkipWithError("index not configured");
    return;
  }
  BackInfoItemData item;
  TLocalFileInfo local;
  std::int64_t step = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // 7919 shares no factor with 1,000, 10,000 or 50,000, so n steps in a row visit each row once.
    // With n = 1,000, steps 0, 1 and 2 give ids 100000, 100919 and 100838.
    const long long id = PhoneIdAt(step++, n);
    item.SetGroupInfo(kGroupId, "Camera");
    local.groupID = kGroupId;
    const bool found = db.GetBackInfoItemByPhoneID(id, kGroupId, &item, err) &&
                       db.GetLocalFileInfoByPhoneID(id, kGroupId, &local, err);
    // The two objects are reused, so a read that reported success without filling them would leave
    // the previous id in place; comparing ids catches that.
    if (!found || item.phone_id != id || local.PhoneFileID != id) {
      state.SkipWithError("row not found");
      return;
    }
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  g_oursNs[n] = ns / static_cast<double>(state.iterations());
  db.Close();
}

void BM_SqliteCApiReads(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (!Fill(n)) {
    state.SkipWithError("index not filled");
    return;
  }
  sqlite3* raw = nullptr;
  if (sqlite3_open((DeviceFolder(n) + "/.database/.albumBackup").c_str(), &raw) != SQLITE_OK) {
    state.SkipWithError("open failed");
    return;
  }
  BackInfoItemData item;
  TLocalFileInfo local;
  std::vector<std::vector<std::string>> rows;
  std::int64_t step = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const long long id = PhoneIdAt(step++, n);
    // rows.front() needs at least one row, so the emptiness test stands before it. The && chain
    // also skips the local-file read when the item read failed, as on the index side.
    bool found = ApiRead(raw, ItemSql(item, id), rows) && !rows.empty() &&
                 item.FormattringBackInfoItemData(rows.front());
    found = found && ApiRead(raw, LocalSql(local, id), rows) && !rows.empty() &&
            local.FormattingTLocalFileInfo(rows.front());
    if (!found || item.phone_id != id || local.PhoneFileID != id) {
      state.SkipWithError("row not found");
      // Leaves the loop instead of the function, so the connection is still closed below.
      break;
    }
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  g_apiNs[n] = ns / static_cast<double>(state.iterations());
  sqlite3_close(raw);
}

// Benchmarks run in the order they are registered, so in a full run the C API ones fill the
// indexes and the index ones find the markers.
BENCHMARK(BM_SqliteCApiReads)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BackupIndexReads)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// Memory-backed so the figure is the code's, not the disk's.
std::string MakeFolder() {
  const char* chosen = std::getenv("VAULTKIT_BENCH_DIR");
  // An empty variable counts as unset; /tmp is the fallback when /dev/shm is not writable.
  const std::string base = chosen && *chosen ? chosen : (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  std::string pattern = base + "/vaultkit-bench-XXXXXX";
  // mkdtemp replaces the trailing X characters in place, so it gets a writable copy that ends in a
  // null character.
  std::vector<char> tmpl(pattern.begin(), pattern.end());
  tmpl.push_back('\0');
  if (!::mkdtemp(tmpl.data())) return std::string();
  return tmpl.data();
}

}  // namespace

int main(int argc, char** argv) {
  g_dir = MakeFolder();
  if (g_dir.empty()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\npre-backup reads of one file (item row + local row), time per file:\n");
  for (const auto& [n, ours] : g_oursNs) {
    const auto api = g_apiNs.find(n);
    // A size is printed only when both sides measured it, which a benchmark filter can prevent. A
    // ratio above 1 means the index was faster: 20 us for the index and 18 us for the C API give
    // 0.900.
    if (api == g_apiNs.end() || ours <= 0) continue;
    std::printf("  %6d files: index %.2f us, sqlite3 C API %.2f us, ratio C API / index %.3f\n", n, ours / 1000,
                api->second / 1000, api->second / ours);
  }
  // Compares the smallest and largest tables; a quotient near 1 means the time per file hardly
  // grows with the table.
  const auto small = g_oursNs.find(1000);
  const auto large = g_oursNs.find(50000);
  if (small != g_oursNs.end() && large != g_oursNs.end() && small->second > 0)
    std::printf("  index time per file at 50,000 / at 1,000: %.3f\n", large->second / small->second);
  // With an error code remove_all reports a failure instead of throwing, so cleanup does not
  // change the exit status.
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  return 0;
}
