// Rows per second of 10,000 inserts through libTableKit (autocommit AddRecord, one BatchExcute)
// against a raw prepared-statement loop in one transaction, on the same kind of file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/IO/Directory.h"
#include "base/ISqliteDatabase.h"
#include "base/ModuleLoader.h"
#include "base/SqlText.h"

namespace {

const int kRows = 10000;
const char* const kCreate = "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER)";

std::string g_dir;
int g_fileNo = 0;
double g_rawRate = 0;
double g_addRate = 0;
double g_batchRate = 0;
double g_execRate = 0;

std::string NewDbPath() {
  std::string path = g_dir + "/bench" + std::to_string(++g_fileNo) + ".db";
  std::filesystem::remove(path);
  return path;
}

std::string Value(int i) { return "row " + std::to_string(i) + " it's a text value of some length"; }

std::vector<std::string> InsertTexts() {
  std::vector<std::string> sqls;
  sqls.reserve(kRows);
  for (int i = 0; i < kRows; ++i)
    sqls.push_back("INSERT INTO t(v, n) VALUES('" + SystemTool::SqlText::Quote(Value(i)) + "', " +
                   std::to_string(i) + ")");
  return sqls;
}

class Module {
 public:
  Module()
      : m_loader(SystemTool::IO::Directory::GetExcutableDirectory() + "libTableKit.dylib") {}
  ISqliteDatabase* Get() { return m_loader.m_module; }
  std::string Error() const { return m_loader.m_errorText; }

 private:
  SystemTool::ModuleLoader<ISqliteDatabase> m_loader;
};

double Rate(double seconds) { return seconds > 0 ? kRows / seconds : 0; }

// Each iteration: open() a fresh database (untimed), insert(db) (timed), close(db) (untimed).
// Stores the mean rows per second in rate and in the run's counter.
template <typename Open, typename Insert, typename Close>
void TimeInserts(benchmark::State& state, double& rate, Open open, Insert insert, Close close) {
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = open();
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    insert(db);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    close(db);
    state.ResumeTiming();
  }
  rate = Rate(total / state.iterations());
  state.counters["rows_per_s"] = rate;
}

// The raw side: a new file with the table, through sqlite3 directly.
template <typename Insert>
void TimeRawInserts(benchmark::State& state, double& rate, Insert insert) {
  TimeInserts(
      state, rate,
      [] {
        sqlite3* db = nullptr;
        sqlite3_open_v2(NewDbPath().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
        return db;
      },
      insert, [](sqlite3* db) { sqlite3_close_v2(db); });
}

// The module's side: the loaded object pointed at a new file with the table.
template <typename Insert>
void TimeTableKitInserts(benchmark::State& state, double& rate, Insert insert) {
  Module module;
  if (!module.Get()) {
    state.SkipWithError(module.Error().c_str());
    return;
  }
  TimeInserts(
      state, rate,
      [&] {
        ISqliteDatabase* db = module.Get();
        db->CloseDB();
        db->Configure(NewDbPath());
        db->CreateTable(kCreate);
        return db;
      },
      insert, [](ISqliteDatabase*) {});
}

void BM_RawPreparedLoop(benchmark::State& state) {
  std::vector<std::string> values;
  for (int i = 0; i < kRows; ++i) values.push_back(Value(i));
  TimeRawInserts(state, g_rawRate, [&](sqlite3* db) {
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(v, n) VALUES(?, ?)", -1, &stmt, nullptr);
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_text(stmt, 1, values[i].c_str(), static_cast<int>(values[i].size()), SQLITE_STATIC);
      sqlite3_bind_int(stmt, 2, i);
      if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("raw insert failed");
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  });
}

// The floor for any interface that takes SQL texts: the same texts through sqlite3_exec directly,
// in one transaction (each text parsed and prepared anew, as the module must).
void BM_RawExecOfTexts(benchmark::State& state) {
  const std::vector<std::string> sqls = InsertTexts();
  TimeRawInserts(state, g_execRate, [&](sqlite3* db) {
    sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    for (const auto& sql : sqls)
      if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError("exec failed");
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  });
}

void BM_TableKitBatchExcute(benchmark::State& state) {
  const std::vector<std::string> sqls = InsertTexts();
  TimeTableKitInserts(state, g_batchRate, [&](ISqliteDatabase* db) {
    if (!db->BatchExcute(sqls)) state.SkipWithError(db->GetErrorMsg().c_str());
  });
}

void BM_TableKitAddRecordAutocommit(benchmark::State& state) {
  const std::vector<std::string> sqls = InsertTexts();
  TimeTableKitInserts(state, g_addRate, [&](ISqliteDatabase* db) {
    for (const auto& sql : sqls)
      if (!db->AddRecord(sql)) {
        state.SkipWithError(db->GetErrorMsg().c_str());
        break;
      }
  });
}

BENCHMARK(BM_RawPreparedLoop)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawExecOfTexts)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableKitBatchExcute)->Iterations(5)->Unit(benchmark::kMillisecond);
// Every insert is its own transaction (a journal write and sync each): slow by nature, so one pass.
BENCHMARK(BM_TableKitAddRecordAutocommit)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/tablekit-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  g_dir = tmpl;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nrows/s: raw prepared loop %.0f, BatchExcute %.0f, AddRecord autocommit %.0f\n", g_rawRate,
              g_batchRate, g_addRate);
  if (g_rawRate > 0) {
    std::printf("ratio BatchExcute / raw loop: %.3f (target >= 0.5)\n", g_batchRate / g_rawRate);
    std::printf("ratio AddRecord autocommit / raw loop: %.4f\n", g_addRate / g_rawRate);
    std::printf("ratio sqlite3_exec of the same texts / raw loop: %.3f (the floor for SQL-text input)\n",
                g_execRate / g_rawRate);
  }
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  return 0;
}
