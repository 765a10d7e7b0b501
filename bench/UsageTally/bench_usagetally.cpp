// 100,000 usage-event texts through the plug-in's Log (every one a plain event, one OperLog row
// each): Log's time on the caller's thread, and the rows stored per second against a plain SQLite
// loop writing the same rows into the same table, one transaction per row and all in one, in the
// same folder in the same run. The plug-in commits into the write-ahead log while it runs: the
// fair reference is the plain loop a transaction per row in the same journal, the plain one the
// loop in SQLite's default rollback journal.
//   usagetally_bench [--folder DIR]   DIR defaults to /dev/shm when present, else /tmp
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/IO/Directory.h"
#include "base/MachineSettings.h"
#include "base/ISqliteDatabase.h"
#include "base/ModuleLoader.h"
#include "base/Sync/IReport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEvents = 100000;
// How often the store's progress is looked at while it catches up.
constexpr std::chrono::milliseconds kProgressLook{100};
constexpr std::chrono::minutes kStoreBound{30};

// The table and its index as the plug-in creates them.
const char* const kOperLog =
    "CREATE TABLE if not exists OperLog( \t_id INTEGER PRIMARY KEY AUTOINCREMENT, \teventID  VARCHAR(50),\tvalue   "
    "TEXT,\tcreateTime VARCHAR(20),\tpType   integer default 1 ,\tstatus  integer default 0 , \textData1 "
    "integer,\textData2 integer,\textData3 TEXT,\textData4 TEXT,\textData5 TEXT \t) ; ";
const char* const kOperLogIndex = "CREATE INDEX if not exists eventID_index ON OperLog(eventID);";
const char* const kInsert =
    "insert into OperLog(eventID, value, createTime, pType, extData3, extData4, extData5) "
    "values(?, ?, ?, 0, '1.0.0.0', '', datetime('now', 'localtime'))";
const char* const kEventId = "W688|10030";
const char* const kCreateTime = "1797561953000";

std::string g_folder;
double g_logP50Us = 0;
double g_logP99Us = 0;
double g_storeRate = 0;
double g_rowPerTransactionRate = 0;
double g_rowPerTransactionLogRate = 0;
double g_oneTransactionRate = 0;
double g_moduleTextRate = 0;

std::string Value(int i) { return "{\"seq\":" + std::to_string(i) + "}"; }

std::string Text(int i) {
  return std::string("{\"eventID\":\"") + kEventId + "\",\"value\":" + Value(i) + ",\"createTime\":" + kCreateTime +
         "}";
}

// The last row id: a look at the end of the table that holds the read lock only briefly, so the
// writer is not made to wait (a count would scan the table under the lock).
int CountRows(const std::string& path) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "select IFNULL(max(_id), 0) from OperLog", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      count = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db);
  return count;
}

void BM_PluginLogAndStore(benchmark::State& state) {
  const std::string appData = g_folder + "/plugin";
  std::filesystem::create_directories(appData);
  const std::string ini = g_folder + "/local_machine.ini";
  if (FILE* f = std::fopen(ini.c_str(), "w")) {
    std::fprintf(f, "[SOFTWARE\\Tessary]\nAppData=%s\n", appData.c_str());
    std::fclose(f);
  }
  ::setenv(SystemTool::kMachineIniEnv, ini.c_str(), 1);
  const std::string db = appData + "/tessary/database/Report.db";
  std::vector<std::string> texts;
  texts.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i) texts.push_back(Text(i));
  std::vector<double> logUs(kEvents);

  for (auto _ : state) {
    SystemTool::ModuleLoader<IReport> module(SystemTool::IO::Directory::GetExcutableDirectory() +
                                             "libUsageTally.dylib");
    if (!module.m_module || !module.m_module->Start()) {
      state.SkipWithError(("no plug-in: " + module.m_errorText).c_str());
      return;
    }
    const int before = std::max(0, CountRows(db));
    const auto start = Clock::now();
    for (int i = 0; i < kEvents; ++i) {
      const auto t0 = Clock::now();
      if (!module.m_module->Log(texts[i])) state.SkipWithError("Log refused a text");
      logUs[i] = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    }
    while (CountRows(db) < before + kEvents && Clock::now() - start < kStoreBound)
      std::this_thread::sleep_for(kProgressLook);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    module.m_module->Stop();
    if (CountRows(db) < before + kEvents) state.SkipWithError("not every event was stored");
    g_storeRate = kEvents / seconds;
  }
  std::sort(logUs.begin(), logUs.end());
  g_logP50Us = logUs[kEvents / 2];
  g_logP99Us = logUs[kEvents * 99 / 100];
  state.counters["rows_per_s"] = g_storeRate;
  state.counters["log_p50_us"] = g_logP50Us;
  state.counters["log_p99_us"] = g_logP99Us;
}

// The plain loop: the same rows, one prepared statement, each row its own transaction unless
// oneTransaction; in the write-ahead log when inLog.
void PlainLoop(benchmark::State& state, bool oneTransaction, bool inLog, double& rate) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path =
        g_folder + (oneTransaction ? "/plain-one.db" : inLog ? "/plain-each-wal.db" : "/plain-each.db");
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (inLog) sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, kOperLog, nullptr, nullptr, nullptr);
    sqlite3_exec(db, kOperLogIndex, nullptr, nullptr, nullptr);
    std::vector<std::string> values;
    for (int i = 0; i < kEvents; ++i) values.push_back(Value(i));
    state.ResumeTiming();
    const auto start = Clock::now();
    if (oneTransaction) sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr);
    for (int i = 0; i < kEvents; ++i) {
      sqlite3_bind_text(stmt, 1, kEventId, -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, 2, values[i].c_str(), static_cast<int>(values[i].size()), SQLITE_STATIC);
      sqlite3_bind_text(stmt, 3, kCreateTime, -1, SQLITE_STATIC);
      if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("plain insert failed");
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    if (oneTransaction) sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    rate = kEvents / std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    sqlite3_close_v2(db);
    state.ResumeTiming();
  }
  state.counters["rows_per_s"] = rate;
}

// Where the plug-in's time goes: its statement texts straight into the database module.
void BM_ModuleAddRecordOfTexts(benchmark::State& state) {
  SystemTool::ModuleLoader<ISqliteDatabase> module(SystemTool::IO::Directory::GetExcutableDirectory() +
                                                   "libTableKit.dylib");
  if (!module.m_module) {
    state.SkipWithError(module.m_errorText.c_str());
    return;
  }
  ISqliteDatabase* db = module.m_module;
  const std::string path = g_folder + "/module-texts.db";
  db->Configure(path);
  db->CreateTable(kOperLog);
  db->AddRecord(kOperLogIndex);
  std::vector<std::string> sqls;
  for (int i = 0; i < kEvents; ++i)
    sqls.push_back(std::string("insert into OperLog(eventID, value, createTime, pType, extData3, extData4, extData5) "
                               "values('") +
                   kEventId + "', '" + Value(i) + "', '" + kCreateTime +
                   "', 0, '1.0.0.0', '', datetime('now', 'localtime'));");
  for (auto _ : state) {
    const auto start = Clock::now();
    for (const auto& sql : sqls)
      if (!db->AddRecord(sql)) state.SkipWithError("module insert failed");
    g_moduleTextRate = kEvents / std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["rows_per_s"] = g_moduleTextRate;
}

void BM_PlainLoopRowPerTransaction(benchmark::State& state) {
  PlainLoop(state, false, false, g_rowPerTransactionRate);
}
void BM_PlainLoopRowPerTransactionInLog(benchmark::State& state) {
  PlainLoop(state, false, true, g_rowPerTransactionLogRate);
}
void BM_PlainLoopOneTransaction(benchmark::State& state) { PlainLoop(state, true, false, g_oneTransactionRate); }

// Each side writes 100,000 rows: one pass each.
BENCHMARK(BM_PluginLogAndStore)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopRowPerTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopRowPerTransactionInLog)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModuleAddRecordOfTexts)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopOneTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string root = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) {
      root = argv[++i];
      continue;
    }
    rest.push_back(argv[i]);
  }
  std::string tmpl = root + "/usagetally-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return 1;
  g_folder = tmpl;
  int restCount = static_cast<int>(rest.size());

  benchmark::Initialize(&restCount, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nfolder %s, %d events\n", g_folder.c_str(), kEvents);
  std::printf("Log on the caller's thread: p50 %.2f us, p99 %.2f us\n", g_logP50Us, g_logP99Us);
  std::printf("rows/s: plug-in store %.0f, plain loop a transaction per row %.0f (write-ahead log %.0f), plain loop "
              "one transaction %.0f\n",
              g_storeRate, g_rowPerTransactionRate, g_rowPerTransactionLogRate, g_oneTransactionRate);
  if (g_rowPerTransactionRate > 0)
    std::printf("plain ratio plug-in store / plain loop a transaction per row: %.3f (target >= 0.8)\n",
                g_storeRate / g_rowPerTransactionRate);
  if (g_rowPerTransactionLogRate > 0)
    std::printf("fair ratio plug-in store / plain loop a transaction per row in the write-ahead log: %.3f\n",
                g_storeRate / g_rowPerTransactionLogRate);
  if (g_rowPerTransactionRate > 0 && g_moduleTextRate > 0)
    std::printf("ratio the same statement texts through libTableKit / plain loop a transaction per row: %.3f\n",
                g_moduleTextRate / g_rowPerTransactionRate);
  if (g_oneTransactionRate > 0)
    std::printf("ratio plug-in store / plain loop one transaction: %.4f\n", g_storeRate / g_oneTransactionRate);
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
  return 0;
}
