// Time and peak memory of NoteDBModule::GetAllNote and GetSyncNote reading 10,000 notes of 10 KB
// content each (every row loaded, no paging), against the sqlite3 C API stepping the same SELECT
// into strings, plus NoteDBModule::CheckNoteDirtyDataExists on that store.
#include <benchmark/benchmark.h>

#include "bench/MemoWeave/BenchFolder.h"
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"

namespace {

using namespace SyncService;

// The content goes into two columns of each row, so a full read carries about 10,000 * 2 * 10 KiB,
// or 195 MiB, of text.
constexpr int kNotes = 10000;
constexpr std::size_t kContentBytes = 10 * 1024;
constexpr int kIterations = 5;

// Ends in a space so that a where clause or a bare ";" can be appended. The time ratio is only
// meaningful while this list matches the columns that NoteDBModule reads.
const char* const kColumns =
    "select id, guid, deleted, updateSequenceNum, createTime, updateTime, noteBookGuid, title, contentDigest, "
    "contentNote, originContent, thumbnail, importantLevel, bgColor, alarmTime, oldAlarmTime, encryptType, type, "
    "pictureMode, stickTop, stickTopTime, paperTexture, pageMargins, isReady, symbolCnf, contentKey, dirty, "
    "contentUpdateTime, attrUpdateTime, ex2, ex3, syncLock, isAiNote from Note ";

std::string g_dir;
// Doubles as the flag for a usable store: while it is empty, Measure skips each benchmark and main
// skips the warming read.
std::string g_dbPath;
std::unique_ptr<DatabaseHelper> g_helper;

// Filled by Measure and read by PrintRatio after the benchmarks have finished. The zero defaults
// remain when a benchmark did not run.
struct Figure {
  double seconds = 0;     // per read
  long peakKiB = 0;       // resident high-water mark above the level before the read
  std::size_t rows = 0;
};
Figure g_rawAll, g_rawSync, g_storeAll, g_storeSync, g_dirtyCheck;

long ResidentHighWaterKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind with position 0 tests for a prefix only. The label is six characters long, hence the +
    // 6; atol then skips the blanks and stops at the unit, so "VmHWM:   51200 kB" gives 51200.
    // Without such a line the result is 0.
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // "VmRSS:" is also six characters long, so the same offset applies. This is the present size,
    // whereas VmHWM is the peak since the last reset.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Resets the high-water mark to the current resident size (Linux 4.0 and later).
void ResetHighWater() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The store: tables made by the store itself, rows put in with the C API in one transaction.
bool MakeStore() {
  g_helper = std::make_unique<DatabaseHelper>();
  if (!g_helper->ConfigDBPath(g_dir.c_str())) return false;
  // The helper has to be registered before the table calls below, and it stays registered for the
  // reads, so g_helper must live until main takes it out.
  NoteControlInfo::GetInstance()->SetDatabaseHelper(g_helper.get());
  NoteDBModule tables;
  if (!tables.InitNoteBookTable() || !tables.InitNoteTable() || !tables.InitTagTable() || !tables.InitResourceTable())
    return false;
  g_dbPath = g_dir + "/NoteSync.db";
  sqlite3* db = nullptr;
  // Opened without SQLITE_OPEN_CREATE, so a missing file is an error here and does not turn into a
  // new, empty database.
  if (sqlite3_open_v2(g_dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
  // A single transaction spares a commit for each of the 10,000 inserts.
  sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  // dirty is set to 1 so that the rows meet the first half of the sync condition. localDataStatus
  // is not set, so the column default decides the other half; a NULL there would fail
  // "localDataStatus != 10" and drop the row.
  sqlite3_prepare_v2(db,
                     "insert into Note(guid, deleted, updateSequenceNum, createTime, updateTime, noteBookGuid, "
                     "title, contentDigest, contentNote, originContent, type, dirty, ex2, ex3) values(?, 1, ?, "
                     "1700000000000, 1700000000000, 'notebook-1', ?, 'digest', ?, ?, 1, 1, '0', '0');",
                     -1, &stmt, nullptr);
  std::string content(kContentBytes, 'x');
  for (int i = 0; i < kNotes; ++i) {
    const std::string guid = "note-guid-" + std::to_string(i);
    const std::string title = "Meeting's notes " + std::to_string(i);
    // Overwrites as many characters as it inserts, so the content stays at 10,240 bytes while each
    // row differs. A guid is never shorter than the one before it, as with "note-guid-9" and
    // "note-guid-10", so nothing of the old one is left behind.
    content.replace(0, guid.size(), guid);
    sqlite3_bind_text(stmt, 1, guid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, i);
    sqlite3_bind_text(stmt, 3, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 4, content.c_str(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 5, content.c_str(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    // The statement must be reset before its parameters can be bound again for the next row.
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  const bool ok = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// The reference: the same SELECT stepped into rows of strings.
std::size_t RawRead(const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(g_dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  // All rows are kept until the function returns, so the peak memory reflects the whole result, as
  // it does for the lists that the store fills.
  std::vector<std::vector<std::string>> rows;
  const int columns = sqlite3_column_count(stmt);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    row.reserve(columns);
    for (int c = 0; c < columns; ++c) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
      // The byte count is asked for after the text, so it is the length of that same UTF-8 form.
      // The pointer is valid only until the next step, hence the copy, and a NULL column becomes
      // an empty string.
      row.emplace_back(text ? std::string(text, sqlite3_column_bytes(stmt, c)) : std::string());
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows.size();
}

// Shared by all five benchmarks. Time is the mean over the iterations, while memory is the largest
// growth seen, so an iteration that reuses pages still resident from the previous one does not
// pull the figure down.
void Measure(benchmark::State& state, Figure& figure, const std::function<std::size_t()>& read) {
  if (g_dbPath.empty()) {
    state.SkipWithError("libTableKit.dylib could not be loaded");
    return;
  }
  double total = 0;
  long peak = 0;
  for (auto _ : state) {
    // The level is taken and the mark reset just before the read, outside the timed span. With
    // 60,000 KiB before and a mark of 260,000 KiB after, the growth is 200,000 KiB, shown as 195.3
    // MiB.
    const long before = ResidentKiB();
    ResetHighWater();
    const auto start = std::chrono::steady_clock::now();
    // read destroys its own rows or notes before it returns, so freeing them is part of the
    // measured time.
    figure.rows = read();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak = std::max(peak, ResidentHighWaterKiB() - before);
  }
  figure.seconds = total / static_cast<double>(state.iterations());
  figure.peakKiB = peak;
  state.counters["rows"] = static_cast<double>(figure.rows);
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}

void BM_RawSelectAll(benchmark::State& state) {
  Measure(state, g_rawAll, [] { return RawRead(std::string(kColumns) + ";"); });
}

void BM_GetAllNote(benchmark::State& state) {
  Measure(state, g_storeAll, [] {
    std::list<std::shared_ptr<Note>> notes;
    NoteDBModule().GetAllNote(notes);
    return notes.size();
  });
}

void BM_RawSelectSync(benchmark::State& state) {
  // The condition has to select the same rows as GetSyncNote; the row counts of the two benchmarks
  // show whether it does.
  Measure(state, g_rawSync, [] { return RawRead(std::string(kColumns) + " where dirty = 1 and localDataStatus != 10;"); });
}

void BM_GetSyncNote(benchmark::State& state) {
  Measure(state, g_storeSync, [] {
    std::list<std::shared_ptr<Note>> notes;
    NoteDBModule().GetSyncNote(notes);
    return notes.size();
  });
}

void BM_CheckNoteDirtyDataExists(benchmark::State& state) {
  // The rows counter holds the answer of the check cast to a size here, not a number of rows read.
  Measure(state, g_dirtyCheck, [] { return static_cast<std::size_t>(NoteDBModule().CheckNoteDirtyDataExists()); });
}

// A fixed count replaces the framework's own search for a suitable number of iterations, so each
// benchmark makes the same five reads.
BENCHMARK(BM_RawSelectAll)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetAllNote)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSelectSync)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetSyncNote)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckNoteDirtyDataExists)->Iterations(kIterations)->Unit(benchmark::kMillisecond);

void PrintRatio(const char* name, const Figure& store, const Figure& raw) {
  // A raw time of 0 means that the reference did not run, so there is nothing to divide by and no
  // line is printed. Otherwise 300 ms against 200 ms gives a time ratio of 1.50.
  if (raw.seconds <= 0) return;
  std::printf("%s: %.1f ms, peak +%.1f MiB (%zu rows); raw sqlite3 %.1f ms, peak +%.1f MiB; time ratio %.2f "
              "(target at most 2), memory ratio %.2f\n",
              name, store.seconds * 1000, store.peakKiB / 1024.0, store.rows, raw.seconds * 1000,
              raw.peakKiB / 1024.0, store.seconds / raw.seconds,
              raw.peakKiB > 0 ? static_cast<double>(store.peakKiB) / raw.peakKiB : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  g_dir = memoweave_bench::MakeBenchFolder("memoweave-note-reads");
  if (g_dir.empty()) return 1;
  if (!MakeStore()) {
    std::printf("the store could not be made (libTableKit.dylib missing?)\n");
    // MakeStore may fail after it has set the path, so it is cleared here. The benchmarks then
    // still run, but report themselves as skipped.
    g_dbPath.clear();
  }

  // One read first, so that no side pays for bringing the file into the page cache.
  if (!g_dbPath.empty()) RawRead(std::string(kColumns) + ";");

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%d notes of %zu bytes content:\n", kNotes, kContentBytes);
  PrintRatio("GetAllNote", g_storeAll, g_rawAll);
  PrintRatio("GetSyncNote", g_storeSync, g_rawSync);
  std::printf("CheckNoteDirtyDataExists: %.3f ms\n", g_dirtyCheck.seconds * 1000);

  // The pointer is withdrawn before the helper is destroyed, and the folder is removed only after
  // the helper is gone. The error_code overload keeps a failed removal from throwing at the end of
  // the run.
  NoteControlInfo::GetInstance()->SetDatabaseHelper(nullptr);
  g_helper.reset();
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  return 0;
}
