// Cloud events per second applied through CalendarTableProxy::GenSqlString: 10,000 events of 20
// calendars with three extended properties each, in batches of 2,000 run by CalendarDb on a fresh
// file on disk, against sqlite3_exec of plain inserts of the same rows (those the product stored)
// in one transaction. Also
// the fifth batch's time against the first's: the statements' look-ups must not grow with the
// tables.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "Plugins/AgendaWeave/Module/CalendarTableProxy.h"
#include "base/IO/Directory.h"
#include "base/SqlText.h"
#include "bench/support/BenchTools.h"

namespace {

using benchsupport::Spread;

using Calendar::CalendarDb;
using Calendar::CalendarTableProxy;

constexpr int kEvents = 10000;
constexpr int kCalendars = 20;
constexpr int kProperties = 3;
// kBatch must divide kEvents: the division below rounds down, and events past the last full batch
// would not run although the rates still count all of kEvents. With 10000 / 2000 there are five
// batches, which the "fifth batch" line in main relies on.
constexpr int kBatch = 2000;
constexpr int kBatches = kEvents / kBatch;
// Lies above the calendars' guids (1 to 20), so PlainInsertsOf can tell the events' Sync rows from
// the calendars' by guid alone.
constexpr int64_t kFirstGuid = 100000;

// One entry is added per completed iteration and main reads them after the run. An iteration that
// fails adds nothing.
std::vector<double> g_referenceRates;
std::vector<double> g_productRates;
std::vector<double> g_fifthToFirst;
std::vector<double> g_buildingShare;

std::string NewFolder() { return benchsupport::NewFolder("AGENDAWEAVE_BENCH_DIR", "agenda-bench"); }

// The modulo ties events to calendars: event 23 gets "Calendar 3", the name CalendarData(3)
// stores, and each calendar gets 500 events.
std::string CalendarName(int i) { return "Calendar " + std::to_string(i % kCalendars); }

std::string CalendarData(int i) {
  return R"({"accountName":"Bench","accountType":"LOCAL","displayName":")" + CalendarName(i) +
         R"(","ownerAccout":"Bench","color":"-)" + std::to_string(1000 + i) + R"(","colorIndex":"1","visible":"1"})";
}

// Event i starts i hours after the first and lasts half an hour, in milliseconds: event 1 runs
// from 1700003600000 to 1700005400000. Its colour uses the same modulo as its calendar name, so
// both match what CalendarData wrote. The apostrophe in the title has to be escaped in any SQL
// literal that carries it.
std::string EventData(int i) {
  std::string properties;
  for (int p = 0; p < kProperties; ++p)
    properties += (p ? "," : "") + std::string(R"({"name":"key)") + std::to_string(p) + R"(","value":"value )" +
                  std::to_string(i) + "\"}";
  return R"({"title":"Team's meeting )" + std::to_string(i) + R"(","displayName":")" + CalendarName(i) +
         R"(","accountName":"Bench","color":"-)" + std::to_string(1000 + i % kCalendars) +
         R"(","dtStart":)" + std::to_string(1700000000000LL + i * 3600000LL) +
         R"(,"dtEnd":)" + std::to_string(1700000000000LL + i * 3600000LL + 1800000) +
         R"(,"timezone":"Europe/Berlin","location":"Room 4","description":"Agenda and notes","reminderList":[{"m":15}],)"
         R"("extendPropertyList":[)" + properties + "]}";
}

// Local id and content hash are derived from the guid, so records with different guids differ in
// all three. The callers pass data class 10 with calendar data and 20 with event data.
CalendarTableProxy CloudRecord(CalendarDb& db, int64_t guid, int dataClass, const std::string& moduleData) {
  CalendarTableProxy record(db);
  record.guid = guid;
  record.cloudVersion = 2;
  record.lastUpdate = 1700000000000LL;
  record.status = 1;
  record.dataClass = dataClass;
  record.localId = std::to_string(guid) + "_pc_event";
  record.localVersion = std::string("1700000000000");
  record.contentHash = "hash" + std::to_string(guid);
  record.moduleData = moduleData;
  record.operationCode = CalendarTableProxy::kCloudAdd;
  return record;
}

// A fresh version-4 file with the 20 calendars; the db is configured on its folder.
bool FreshStore(CalendarDb& db, std::string& folder) {
  folder = NewFolder();
  if (folder.empty()) return false;
  db.Config(folder);
  CalendarTableProxy::CreateTable(db);
  std::vector<std::string> batch;
  // The statements of all calendars gather in one vector and run as a single batch.
  for (int c = 0; c < kCalendars; ++c) CloudRecord(db, c + 1, 10, CalendarData(c)).GenSqlString(batch);
  return db.BatchExcute(batch);
}

// The rows the product stored for the cloud events, as plain inserts naming every column's value.
std::string PlainInsertsOf(const std::string& path) {
  sqlite3* raw = nullptr;
  std::string sql;
  // A file that cannot be opened gives an empty text, which the reference benchmark reports as an
  // error instead of timing nothing.
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return sql;
  for (const char* table : {"Sync", "Events", "ExtendedProperties"}) {
    std::string select;
    sqlite3_stmt* columns = nullptr;
    sqlite3_prepare_v2(raw, (std::string("SELECT name FROM pragma_table_info('") + table + "');").c_str(), -1, &columns,
                       nullptr);
    // Builds an expression such as quote("a") || ',' || quote("b") from the table's own column
    // list, so SQLite itself returns each row as a finished values list. quote() doubles
    // apostrophes and writes NULL as a bare word, so the text can be executed again unchanged.
    while (sqlite3_step(columns) == SQLITE_ROW)
      select += std::string(select.empty() ? "" : " || ',' || ") + "quote(\"" +
                reinterpret_cast<const char*>(sqlite3_column_text(columns, 0)) + "\")";
    sqlite3_finalize(columns);
    // FreshStore gives the reference store its calendars already, so Sync rows with their guids
    // are left out. The other two tables are copied whole.
    const std::string where = std::string(table) == "Sync" ? " WHERE guid >= " + std::to_string(kFirstGuid) : "";
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(raw, ("SELECT " + select + " FROM " + table + where + " ORDER BY _id;").c_str(), -1, &rows,
                       nullptr);
    while (sqlite3_step(rows) == SQLITE_ROW)
      sql += std::string("insert into ") + table + " values(" +
             reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)) + ");";
    sqlite3_finalize(rows);
  }
  sqlite3_close(raw);
  return sql;
}

// Filled by the first product iteration that gets through and reused by every reference iteration,
// so both sides store the same rows.
std::string g_plainInserts;

void BM_PlainInsertsOneTransaction(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    CalendarDb db(SystemTool::IO::Directory::GetExcutableDirectory() + CalendarDb::kModuleFileName);
    std::string folder;
    if (g_plainInserts.empty() || !FreshStore(db, folder)) {
      state.SkipWithError("no rows to insert, or the store could not be made");
      break;
    }
    // Without the explicit transaction SQLite would commit each insert on its own, and the time
    // would mostly measure those commits. The text is joined while the timer is paused.
    const std::string sql = "BEGIN;" + g_plainInserts + "COMMIT;";
    sqlite3* raw = nullptr;
    sqlite3_open_v2((folder + "/" + CalendarDb::kDbFileName).c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    state.ResumeTiming();

    // The printed rates come from this clock, not from the benchmark library's timer, so making
    // the store and opening the file stay out of them.
    const auto start = std::chrono::steady_clock::now();
    char* error = nullptr;
    const int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != SQLITE_OK) {
      std::fprintf(stderr, "plain inserts failed: %s\n", error ? error : "");
      sqlite3_free(error);
      sqlite3_close(raw);
      state.SkipWithError("plain inserts failed");
      break;
    }
    state.PauseTiming();
    // Counts events, not rows, to be comparable with the product's rate: 10,000 events in 0.25 s
    // give 40,000 per second.
    g_referenceRates.push_back(kEvents / seconds);
    sqlite3_close(raw);
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
}

void BM_GenSqlStringBatches(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    CalendarDb db(SystemTool::IO::Directory::GetExcutableDirectory() + CalendarDb::kModuleFileName);
    std::string folder;
    if (!FreshStore(db, folder)) {
      state.SkipWithError("the store could not be made (libTableKit.dylib beside the program?)");
      break;
    }
    std::vector<CalendarTableProxy> records;
    records.reserve(kEvents);
    // The records and their JSON are made before the clock starts; only GenSqlString and
    // BatchExcute are measured.
    for (int i = 0; i < kEvents; ++i) records.push_back(CloudRecord(db, kFirstGuid + i, 20, EventData(i)));
    state.ResumeTiming();

    std::vector<double> batchSeconds;
    double total = 0;
    bool failed = false;
    double building = 0;
    for (int b = 0; b < kBatches; ++b) {
      const auto start = std::chrono::steady_clock::now();
      std::vector<std::string> batch;
      for (int i = b * kBatch; i < (b + 1) * kBatch; ++i) records[i].GenSqlString(batch);
      // Measured from the same start as the whole batch, so building time is part of total and the
      // share printed by main stays between 0 and 1.
      building += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!db.BatchExcute(batch)) {
        failed = true;
        break;
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      batchSeconds.push_back(seconds);
      total += seconds;
    }

    if (failed) {
      state.SkipWithError("a batch failed");
      break;
    }
    state.PauseTiming();
    g_productRates.push_back(kEvents / total);
    // back() is the fifth batch, run when the tables already hold 8,000 events; front() ran with
    // none. A value of 1.2 means the last batch took 20 percent longer.
    g_fifthToFirst.push_back(batchSeconds.back() / batchSeconds.front());
    g_buildingShare.push_back(building / total);
    // Must come before the folder is removed, since it reads the database file. It runs with the
    // timer paused and, once it has given a text, is not repeated.
    if (g_plainInserts.empty()) g_plainInserts = PlainInsertsOf(folder + "/" + CalendarDb::kDbFileName);
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
}

// The product first: the reference inserts the rows it stored.
BENCHMARK(BM_GenSqlStringBatches)->Iterations(5)->Unit(benchmark::kMillisecond);
// Benchmarks run in the order they are registered. Selecting only this one with a filter leaves
// g_plainInserts empty, and it ends with an error.
BENCHMARK(BM_PlainInsertsOneTransaction)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::vector<double> ratios;
  // Pairs the iterations by index and stops at the shorter list, as skipped iterations can leave
  // the two lengths different. A ratio of 0.5 means the product handles half as many events per
  // second as the plain inserts.
  for (std::size_t i = 0; i < std::min(g_referenceRates.size(), g_productRates.size()); ++i)
    ratios.push_back(g_productRates[i] / g_referenceRates[i]);
  std::printf("\nevents/s (%d events, %d calendars, %d properties each; min/median/max):\n", kEvents, kCalendars,
              kProperties);
  std::printf("  sqlite3_exec plain inserts, one transaction: %s\n", Spread(g_referenceRates, "%.0f / %.0f / %.0f").c_str());
  std::printf("  GenSqlString in batches of %d:               %s\n", kBatch, Spread(g_productRates, "%.0f / %.0f / %.0f").c_str());
  std::printf("ratio GenSqlString / plain inserts (target >= 0.5): %s\n", Spread(ratios, "%.3f / %.3f / %.3f").c_str());
  std::printf("share of GenSqlString's time spent building the statements: %s\n",
              Spread(g_buildingShare, "%.3f / %.3f / %.3f").c_str());
  std::printf("fifth batch / first batch (target <= 1.5): %s\n", Spread(g_fifthToFirst, "%.3f / %.3f / %.3f").c_str());
  // The targets are only printed: the exit code is 0 even when a ratio misses its target or a
  // benchmark was skipped.
  return 0;
}
