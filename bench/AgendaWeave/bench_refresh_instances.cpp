// One rebuild pass of the instance builder over marked events in a file on disk (8 in 10 single,
// 2 in 10 recurring with up to 50 occurrences), against the same statements committed one event
// group per transaction through the sqlite3 C API on a copy of the same file in the same folder.
// Also the pass's time per 1,000 events at 1,000 and at 10,000 events.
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
#include "Plugins/AgendaWeave/Reminder/Recurrence.h"
#include "Plugins/AgendaWeave/Reminder/ReminderUpdate.h"
#include "base/IO/Directory.h"
#include "bench/support/BenchTools.h"

namespace {

using benchsupport::Spread;

using Calendar::CalendarDb;
using Calendar::CalendarTableProxy;
using Calendar::ReminderUpdate;

// Builds a store of generated events, times ReminderUpdate::Update over it, and times equivalent
// SQL run straight through sqlite3 on a second store built the same way. MakeStore fills both,
// ReferenceGroups prepares the SQL, and TimePass and TimeReference start their clocks only once
// their data is ready. The benchmark accepts a round only if both sides leave the same number of
// rows in Instances. Accepted rounds add one value to each of the four vectors, from which main
// derives the ratio and the growth figure.
constexpr int kEvents = 10000;
constexpr int kSmall = 1000;
constexpr int64_t kFirstStart = 1767225600000LL;  // 2026-01-01T00:00:00Z
constexpr int64_t kHourMs = 3600000;

std::vector<double> g_productRates;
std::vector<double> g_referenceRates;
// Seconds per 1,000 events at the small size, paired by index with the large-size values of the
// same round.
std::vector<double> g_perThousandSmall;
std::vector<double> g_perThousandLarge;

std::string NewFolder() { return benchsupport::NewFolder("AGENDAWEAVE_BENCH_DIR", "agenda-refresh"); }

// Event numbers start at 1, so 5, 10, 15 and so on recur: 2,000 of 10,000 events and 200 of 1,000.
bool Recurring(int i) { return i % 5 == 0; }

// An empty string marks a single event. Multiples of 10 recur daily, the other multiples of 5
// weekly on Monday and Thursday. Both MakeStore and ReferenceGroups call this, so the two sides
// work from the same rules.
std::string RuleOf(int i) {
  if (!Recurring(i)) return "";
  // Ranges from 2 to 50. Event 10 gives 2 + 2 = 4, event 240 gives 2 + 48 = 50, and event 245
  // wraps round to 2.
  const int count = 2 + (i / 5) % 49;  // up to 50
  return i % 10 == 0 ? "FREQ=DAILY;COUNT=" + std::to_string(count) : "FREQ=WEEKLY;BYDAY=MO,TH;COUNT=" + std::to_string(count);
}

// Events start one hour apart and last one hour, so each ends as the next begins. Event 1 starts
// at 01:00 UTC on 1 January 2026, and event 25 at 01:00 the next day.
int64_t StartOf(int i) { return kFirstStart + static_cast<int64_t>(i) * kHourMs; }

// A fresh store in folder/name with events marked for a rebuild, each with its Sync row.
bool MakeStore(const std::string& folder, int events) {
  // The store object is local, so it is destroyed before the caller opens the same folder again
  // for the timed part.
  CalendarDb db(SystemTool::IO::Directory::GetExcutableDirectory() + CalendarDb::kModuleFileName);
  db.Config(folder);
  if (!CalendarTableProxy::CreateTable(db)) return false;
  std::vector<std::string> sqls;
  for (int i = 1; i <= events; ++i) {
    const std::string id = std::to_string(i);
    // synced is set to 1 here, the mark that the reference statements set back to 0 for each
    // event.
    sqls.push_back("INSERT INTO Events (_id, calendar_id, title, dtStart, dtEnd, rule, duration, lunarEvent, synced, "
                   "originalSyncId, eventStatus) VALUES (" + id + ", 1, 'Event " + id + "', " +
                   std::to_string(StartOf(i)) + ", " + std::to_string(StartOf(i) + kHourMs) + ", '" + RuleOf(i) +
                   "', '', 0, 1, '', 1);");
    // The key is built from the event's _id: event 7 gets guid 100007 and localId 7_pc_event.
    sqls.push_back("INSERT INTO Sync (guid, localId, tableId, dataClass, localStatus, legacy) VALUES (" +
                   std::to_string(100000 + i) + ", '" + id + "_pc_event', '" + id + "_pc_event', 20, 0, 0);");
  }
  return db.BatchExcute(sqls);
}

// The statements the pass makes for each event's group, computed beforehand.
std::vector<std::string> ReferenceGroups(int events) {
  std::vector<std::string> groups;
  groups.reserve(events);
  for (int i = 1; i <= events; ++i) {
    const std::string id = std::to_string(i);
    RFC2445::Rule rule;
    rule.ParseRule(RuleOf(i));
    auto instances = rule.ParseInternal(StartOf(i), StartOf(i) + kHourMs, false);
    // Puts the occurrences in order of start time, so the rows are inserted chronologically
    // whatever order ParseInternal returns.
    std::sort(instances.begin(), instances.end(),
              [](const RFC2445::EventInstance& a, const RFC2445::EventInstance& b) { return a.begin < b.begin; });
    // The DELETE finds nothing in a fresh store but stays in the group, because it is part of the
    // work being compared.
    std::string sql = "BEGIN IMMEDIATE;DELETE FROM Instances WHERE event_id = " + id + ";UPDATE Events SET synced = 0 WHERE _id = " + id + ";";
    for (const auto& x : instances)
      sql += "INSERT INTO Instances VALUES(NULL, " + id + ", " + std::to_string(x.begin) + ", " + std::to_string(x.end) +
             ", " + std::to_string(x.startDay) + ", " + std::to_string(x.endDay) + ", " + std::to_string(x.startMinute) +
             ", " + std::to_string(x.endMinute) + ");";
    groups.push_back(sql + "COMMIT;");
  }
  return groups;
}

// Reads through its own read-only connection rather than the objects being measured. The result
// stays -1 if the file cannot be opened or the query gives no row.
int64_t CountInstances(const std::string& folder) {
  sqlite3* raw = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2((folder + "/" + CalendarDb::kDbFileName).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(raw, "SELECT count(*) FROM Instances;", -1, &statement, nullptr);
    if (sqlite3_step(statement) == SQLITE_ROW) n = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(raw);
  return n;
}

// Seconds of one pass over a fresh store of `events`; -1 on failure.
double TimePass(const std::string& root, int events, int64_t* instances) {
  const std::string folder = root + "/product-" + std::to_string(events);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  if (!MakeStore(folder, events)) return -1;
  CalendarDb db(SystemTool::IO::Directory::GetExcutableDirectory() + CalendarDb::kModuleFileName);
  db.Config(folder);
  ReminderUpdate builder(db);
  const auto start = std::chrono::steady_clock::now();
  builder.Update();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (instances) *instances = CountInstances(folder);
  return seconds;
}

// Uses a folder name of its own, so it never touches the store that TimePass has just rebuilt. A
// failing group ends the run with -1, since a partial run would look too fast.
double TimeReference(const std::string& root, int events, int64_t* instances) {
  const std::string folder = root + "/reference-" + std::to_string(events);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  if (!MakeStore(folder, events)) return -1;
  const std::vector<std::string> groups = ReferenceGroups(events);
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2((folder + "/" + CalendarDb::kDbFileName).c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK)
    return -1;
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& group : groups) {
    if (sqlite3_exec(raw, group.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close(raw);
      return -1;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sqlite3_close(raw);
  if (instances) *instances = CountInstances(folder);
  return seconds;
}

void BM_RefreshPassAgainstCApi(benchmark::State& state) {
  const std::string root = NewFolder();
  if (root.empty()) {
    state.SkipWithError("no folder");
    return;
  }
  for (auto _ : state) {
    int64_t ours = 0;
    int64_t theirs = 0;
    const double product = TimePass(root, kEvents, &ours);
    const double reference = TimeReference(root, kEvents, &theirs);
    const double small = TimePass(root, kSmall, nullptr);
    state.PauseTiming();
    // Failed passes return -1 and are caught by the sign. The instance counts catch a pass that
    // was fast only because it rebuilt fewer rows.
    if (product <= 0 || reference <= 0 || small <= 0 || ours != theirs) {
      std::fprintf(stderr, "pass %.3f s, reference %.3f s, instances %lld / %lld\n", product, reference,
                   static_cast<long long>(ours), static_cast<long long>(theirs));
      state.SkipWithError("a pass failed or the instances differ");
      break;
    }
    g_productRates.push_back(kEvents / product);
    g_referenceRates.push_back(kEvents / reference);
    // Divides by thousands of events: a pass of 2 s over 10,000 events gives 0.2 here and 5,000
    // events/s above.
    g_perThousandLarge.push_back(product / (kEvents / 1000.0));
    g_perThousandSmall.push_back(small / (kSmall / 1000.0));
    state.counters["instances"] = static_cast<double>(ours);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(root);
}

// The milliseconds Google Benchmark prints cover building the stores as well; the figures that
// count are the ones main prints from the vectors.
BENCHMARK(BM_RefreshPassAgainstCApi)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

// The time zone is fixed before any benchmark runs, so local-time conversions do not depend on the
// machine's setting. tzset makes the C library take up the new value.
int main(int argc, char** argv) {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::vector<double> ratios;
  std::vector<double> growth;
  // Values are pushed together at the end of an accepted round, so one index means the same round
  // in all four vectors. The ratio is taken round by round, not from the medians.
  for (std::size_t i = 0; i < std::min(g_productRates.size(), g_referenceRates.size()); ++i) {
    ratios.push_back(g_productRates[i] / g_referenceRates[i]);
    // A value of 1.0 means the cost per event does not change with the size of the store; 0.24 s
    // against 0.2 s per 1,000 gives 1.2.
    growth.push_back(g_perThousandLarge[i] / g_perThousandSmall[i]);
  }
  std::printf("\nmarked events/s, %d events (min/median/max):\n", kEvents);
  std::printf("  Update pass:                        %s\n", Spread(g_productRates, "%.0f / %.0f / %.0f").c_str());
  std::printf("  C API, one transaction per group:   %s\n", Spread(g_referenceRates, "%.0f / %.0f / %.0f").c_str());
  std::printf("ratio pass / C API (target >= 0.8): %s\n", Spread(ratios, "%.3f / %.3f / %.3f").c_str());
  std::printf("pass seconds per 1,000 events at %d: %s; at %d: %s\n", kSmall,
              Spread(g_perThousandSmall, "%.3f / %.3f / %.3f").c_str(), kEvents,
              Spread(g_perThousandLarge, "%.3f / %.3f / %.3f").c_str());
  std::printf("growth 10,000 / 1,000 (target <= 1.5): %s\n", Spread(growth, "%.3f / %.3f / %.3f").c_str());
  return 0;
}
