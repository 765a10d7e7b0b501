// Rows per second of FileDBModule writes of 10,000 cloud file records (each one an existence
// count and one insert through libTableKit, as the sync writes them) against the sqlite3 C API
// inserting the same rows with a prepared statement in one transaction.
#include <benchmark/benchmark.h>

#include "bench/MemoWeave/BenchFolder.h"
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"

namespace {

using SyncService::File;

// Compares two ways of storing equally shaped File records: through FileDBModule, and through a
// bound statement on a plain sqlite3 connection. Both benchmarks build their records before the
// loop and give each iteration a new database folder, whose tables are made by OpenNotesDb in both
// cases. The module works on the helper published in NoteControlInfo, so that pointer has to be
// set before writing and withdrawn before the helper goes out of scope. Each benchmark leaves its
// rate in a global, from which main prints the ratio after the runs.
const int kRows = 10000;
std::string g_dir;
int g_folderNo = 0;
double g_moduleRate = 0;
double g_rawRate = 0;

// The counter rises before use and is shared by both benchmarks, giving db1, db2 and so on, so no
// iteration meets rows left by an earlier one.
std::string NewFolder() {
  const std::string folder = g_dir + "/db" + std::to_string(++g_folderNo);
  std::filesystem::create_directories(folder);
  return folder;
}

// Cloud file records as a first sync brings them: a guid, a path under the storage folder, texts.
std::vector<std::shared_ptr<File>> CloudFiles() {
  std::vector<std::shared_ptr<File>> files;
  files.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    auto f = std::make_shared<File>();
    // Guids are drawn anew on each call, so the two benchmarks store different keys of the same
    // form.
    f->guid = SyncService::Tool::GetGUID();
    f->status = 3;
    // The apostrophe in the file name has to be escaped wherever SQL is assembled as text, while a
    // bound parameter takes it as it is.
    f->path = "/Users/u/Library/Application Support/Note/Resource/" + f->guid + "/k" + std::to_string(i) +
              "/picture's " + std::to_string(i) + ".jpg";
    f->fileSize = 100000 + i;
    f->checkSum = SyncService::Tool::GetGUID();
    f->checkSumVersion = "2";
    f->fileCreateTime = 1700000000000 + i;
    f->mimeType = "jpg";
    f->metaType = 1;
    f->hasThumb = 1;
    f->width = 1080;
    f->height = 1920;
    f->source = "SKETCH";
    f->category = "NOTES";
    f->relateFlag = 1;
    f->requestFrom = "SKETCH_NOTES";
    f->metaId = SyncService::Tool::GetGUID();
    f->uploadUrl = "https://disk.example.com";
    f->thumbPath = f->path + ".thumb";
    f->thumbCheckSum = " ";
    f->thumbStyle = "w270h480";
    files.push_back(f);
  }
  return files;
}

// A NoteSync.db in a new folder with the tables the plug-in makes, published in the control
// block as the plug-in does it. Empty (and the benchmark skipped) without libTableKit.
std::string OpenNotesDb(SyncService::DatabaseHelper& helper, benchmark::State& state) {
  const std::string folder = NewFolder();
  // On failure nothing has been published yet, so a caller that gets the empty string can leave
  // without clearing the control block.
  if (!helper.ConfigDBPath(folder.c_str())) {
    state.SkipWithError("libTableKit.dylib could not be loaded");
    return std::string();
  }
  // Only the address is handed over. The helper belongs to the caller, who must set this back to
  // null before the helper's scope ends.
  SyncService::NoteControlInfo::GetInstance()->SetDatabaseHelper(&helper);
  helper.InitCommonDB();
  return folder;
}

void BM_RawSqliteOneTransaction(benchmark::State& state) {
  const auto files = CloudFiles();
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string folder;
    {
      // The same table the module writes into, made by the module and closed again.
      SyncService::DatabaseHelper helper;
      folder = OpenNotesDb(helper, state);
      // Withdrawn before the closing brace destroys the helper, so the control block does not keep
      // a dangling pointer and the raw connection below opens the file after the helper is gone.
      SyncService::NoteControlInfo::GetInstance()->SetDatabaseHelper(nullptr);
    }
    if (folder.empty()) break;
    const std::string path = folder + "/NoteSync.db";
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    // There are 24 columns but 23 parameters, because thumbCheckSumVersion is the literal '2'. The
    // last parameter, number 23, is therefore thumbStyle.
    sqlite3_prepare_v2(db,
                       "insert into File (guid, status, path, fileSize, checkSum, checkSumVersion, fileCreateTime, "
                       "metaType, hasThumb, mimeType, width, height, duration, rotate, source, category, "
                       "relateFlag, requestFrom, metaid, uploadUrl, thumbPath, thumbCheckSum, thumbCheckSumVersion, "
                       "thumbStyle) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '2', ?);",
                       -1, &stmt, nullptr);
    for (const auto& f : files) {
      // SQLite numbers parameters from 1, and both lambdas advance k, so it has to restart for
      // every row.
      int k = 1;
      auto text = [&](const std::string& s) {
        // SQLITE_STATIC tells SQLite not to copy the text. That holds because files keeps the
        // strings alive and unchanged until the statement is finalized.
        sqlite3_bind_text(stmt, k++, s.c_str(), static_cast<int>(s.size()), SQLITE_STATIC);
      };
      auto num = [&](long long v) { sqlite3_bind_int64(stmt, k++, v); };
      // The order of these calls is the only link between a field and its column, so a change to
      // the insert's column list has to be repeated here.
      text(f->guid); num(f->status); text(f->path); num(f->fileSize); text(f->checkSum);
      text(f->checkSumVersion); num(f->fileCreateTime); num(f->metaType); num(f->hasThumb);
      text(f->mimeType); num(f->width); num(f->height); num(f->duration); num(f->rotate);
      text(f->source); text(f->category); num(f->relateFlag); text(f->requestFrom); text(f->metaId);
      text(f->uploadUrl); text(f->thumbPath); text(f->thumbCheckSum); text(f->thumbStyle);
      if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("raw insert failed");
      // A stepped statement must be reset before it can be bound again. The old bindings survive
      // the reset, but the next row overwrites all 23.
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    // The commit lies inside the measured span, so the raw rate includes the cost of making the
    // rows durable.
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    sqlite3_close_v2(db);
    state.ResumeTiming();
  }
  // Rows of all iterations over their summed time: 3 iterations in 0.6 s would be 30,000 / 0.6 =
  // 50,000 rows per second. If no iteration got as far as writing, total is 0 and so is the rate.
  g_rawRate = total > 0 ? kRows * state.iterations() / total : 0;
  state.counters["rows_per_s"] = g_rawRate;
}

void BM_FileDBModuleWriteCloudElementLocally(benchmark::State& state) {
  const auto files = CloudFiles();
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Declared ahead of the module, so it is destroyed after it at the end of the iteration.
    SyncService::DatabaseHelper helper;
    if (OpenNotesDb(helper, state).empty()) break;
    SyncService::FileDBModule module;
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    for (const auto& f : files)
      if (!module.WriteCloudElementLocally(f)) {
        state.SkipWithError("write failed");
        break;
      }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    // The helper dies with this iteration, so its address has to leave the control block here.
    SyncService::NoteControlInfo::GetInstance()->SetDatabaseHelper(nullptr);
    state.ResumeTiming();
  }
  g_moduleRate = total > 0 ? kRows * state.iterations() / total : 0;
  state.counters["rows_per_s"] = g_moduleRate;
}

BENCHMARK(BM_RawSqliteOneTransaction)->Iterations(3)->Unit(benchmark::kMillisecond);
// Every record is its own statement and commit, as the sync writes them: one pass.
BENCHMARK(BM_FileDBModuleWriteCloudElementLocally)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_dir = memoweave_bench::MakeBenchFolder("memoweave-bench");
  if (g_dir.empty()) return 1;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nrows/s: FileDBModule::WriteCloudElementLocally %.0f, sqlite3 C API in one transaction %.0f\n",
              g_moduleRate, g_rawRate);
  // The raw rate is still 0 when a filter left that benchmark out or it was skipped early, and
  // then no ratio is printed.
  if (g_rawRate > 0) std::printf("ratio FileDBModule / raw sqlite3: %.4f\n", g_moduleRate / g_rawRate);
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  return 0;
}
