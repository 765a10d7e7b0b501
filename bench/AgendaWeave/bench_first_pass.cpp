// A first download pass from the calendar cloud stand-in on loopback into a fresh store on disk:
// 10,000 events in 20 calendars with three extended properties each (and 50,000 for the scaling).
// Against the stand-in's own serving time of the same pass (its ServedSpans): the client's
// overhead is the wall time less that serving time and less the pauses between batches, split
// into reading replies, SQL and the rest (pairing, statements, transfer). Target: overhead at most
// 1.0 x serving; per 1,000 events at 50,000 within 1.5 x that at 10,000.
// Each size runs on both journals in the same run, the old rollback journal (a full sync at every
// commit) and the write-ahead window the plug-in opens while it runs (opened here as its Start
// does), one after the other; the disk syncs per
// event of a 10,000-event pass on each come from a run of this program under strace.
// Settings: AGENDAWEAVE_PASS_RUNS and AGENDAWEAVE_PASS_RUNS_LARGE (passes per size and journal, 5;
// a profiler wants one), BENCH_JOURNAL (one journal only), AGENDAWEAVE_BENCH_DIR (/var/tmp).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/CalendarSyncDown.h"
#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "Plugins/AgendaWeave/Common/CalendarHttp.h"
#include "base/IO/Directory.h"
#include "bench/support/BenchTools.h"
#include "outside/cloud/calendar/CalendarCloud.h"
#include "outside/weavehost/RecordingController.h"

namespace {

using benchsupport::Spread;

constexpr int kCalendars = 20;
constexpr int kProperties = 3;
constexpr int kSmall = 10000;
constexpr int kLarge = 50000;
const char* const kUser = "bench-user";
const char* const kToken = "bench-token";

using benchsupport::Journal;

struct Figures {
  std::vector<double> wall, serving, pauses, overhead, parse, sql, rest, ratio, perThousand, passCpu;
};
// By journal, then by size.
std::map<Journal, std::map<int, Figures>> g_figures;

std::string CalendarName(int i) { return "Calendar " + std::to_string(i % kCalendars); }
std::string Color(int i) { return "-" + std::to_string(1000 + i % kCalendars); }

Json::Value CalendarItem(int c) {
  Json::Value data(Json::objectValue);
  data["accountName"] = "Bench";
  data["accountType"] = "Olmar";
  data["displayName"] = CalendarName(c);
  data["ownerAccout"] = "Bench";
  data["color"] = Color(c);
  Json::Value item(Json::objectValue);
  item["dataClass"] = 10;
  item["localId"] = std::to_string(c) + "_pc_calendar";
  item["localVersion"] = "1700000000000";
  item["contentHash"] = "calendar-hash-" + std::to_string(c);
  item["moduleData"] = data;
  return item;
}

Json::Value EventItem(int i) {
  Json::Value data(Json::objectValue);
  data["title"] = "Team's meeting " + std::to_string(i);
  data["displayName"] = CalendarName(i);
  data["accountName"] = "Bench";
  data["color"] = Color(i);
  data["dtStart"] = static_cast<Json::Int64>(1700000000000LL + i * 3600000LL);
  data["dtEnd"] = static_cast<Json::Int64>(1700000000000LL + i * 3600000LL + 1800000);
  data["timezone"] = "Europe/Berlin";
  data["location"] = "Room 4";
  data["description"] = "Agenda and notes";
  for (int p = 0; p < kProperties; ++p) {
    Json::Value property(Json::objectValue);
    property["name"] = "key" + std::to_string(p);
    property["value"] = "value " + std::to_string(i);
    data["extendPropertyList"].append(property);
  }
  Json::Value item(Json::objectValue);
  item["dataClass"] = 20;
  item["localId"] = std::to_string(i) + "_pc_event";
  item["localVersion"] = "1700000000000";
  item["contentHash"] = "event-hash-" + std::to_string(i);
  item["moduleData"] = data;
  return item;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of the calling thread: on a loaded machine the pass's own work, apart from its waits.
double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_FirstPass(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0));
  const Journal side = static_cast<Journal>(state.range(1));
  const std::string bin = SystemTool::IO::Directory::GetExcutableDirectory();
  for (auto _ : state) {
    state.PauseTiming();
    standin::cloud::CalendarCloud cloud;
    weavehost::RecordingController host;
    const std::string folder = benchsupport::NewFolder("AGENDAWEAVE_BENCH_DIR", "agenda-pass");
    if (folder.empty() || !cloud.Start()) {
      state.SkipWithError("no folder or no stand-in");
      break;
    }
    cloud.AddAccount(kUser, kToken);
    for (int c = 0; c < kCalendars; ++c) cloud.SeedRecord(kUser, CalendarItem(c));
    for (int i = 0; i < events; ++i) cloud.SeedRecord(kUser, EventItem(i));
    host.SetHost(cloud.BaseUrl());
    SyncUserInfo user;
    user.openId = kUser;
    user.token = kToken;
    user.isTourist = false;
    user.databaseDir = folder;
    host.SetUserInfo(user);
    CalendarController::GetInstance().Config(&host);
    Calendar::CalendarDb db(bin + Calendar::CalendarDb::kModuleFileName);
    db.Config(folder);
    // As the plug-in's Start opens it.
    if (side == Journal::Window && !db.OpenWriteWindow()) {
      state.SkipWithError("the store did not open its write-ahead window");
      break;
    }
    CalendarHttp http(bin + CalendarHttp::kTransferModuleFile);
    if (!http.Config()) {
      state.SkipWithError("no transfer module beside the program");
      break;
    }
    http.SetUserInfo(kUser, kToken);
    SyncDown down(db, http);
    down.Configure();
    SyncDown::RecordList local;
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuSeconds();
    const bool ok = down.ExcuteSync(local);
    const double passCpu = ThreadCpuSeconds() - cpuStart;
    const double wall = Seconds(std::chrono::steady_clock::now() - start);

    state.PauseTiming();
    if (!ok) {
      std::fprintf(stderr, "pass failed: %d %s\n", down.resultCode, down.resultMsg.substr(0, 200).c_str());
      state.SkipWithError("the pass failed");
      break;
    }
    double serving = 0;
    for (const auto& span : cloud.ServedSpans()) serving += Seconds(span.end - span.start);
    int batches = 0;
    for (const auto& m : host.Messages()) batches += m.text.find("\"exdata\":\"event\"") != std::string::npos;
    const double pauses = batches * std::chrono::duration<double>(SyncDown::kNoticePause).count();
    const double overhead = wall - serving - pauses;
    Figures& f = g_figures[side][events];
    f.wall.push_back(wall);
    f.serving.push_back(serving);
    f.pauses.push_back(pauses);
    f.overhead.push_back(overhead);
    f.parse.push_back(down.passTimes.parseSeconds);
    f.sql.push_back(down.passTimes.sqlSeconds);
    f.rest.push_back(overhead - down.passTimes.parseSeconds - down.passTimes.sqlSeconds);
    f.ratio.push_back(overhead / serving);
    f.perThousand.push_back((wall - pauses) / (events / 1000.0));
    f.passCpu.push_back(passCpu);
    CalendarController::GetInstance().Config(nullptr);
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
}

// The pass's name on side's journal, for the benchmark filter.
std::string PassName(int events, Journal side) {
  return "BM_FirstPass/" + std::to_string(events) + "/" + std::to_string(static_cast<int>(side)) + "/";
}

void PrintSide(Journal side, const std::map<int, Figures>& sizes, long long syncs) {
  const char* secs = "%.3f / %.3f / %.3f s";
  for (const auto& kv : sizes) {
    const Figures& f = kv.second;
    std::printf("\n%s journal: first pass of %d events in %d calendars (min/median/max of %zu):\n",
                benchsupport::JournalName(side), kv.first, kCalendars, f.wall.size());
    std::printf("  wall:                          %s\n", Spread(f.wall, secs).c_str());
    std::printf("  stand-in serving:              %s\n", Spread(f.serving, secs).c_str());
    std::printf("  pauses between batches:        %s\n", Spread(f.pauses, secs).c_str());
    std::printf("  client overhead:               %s\n", Spread(f.overhead, secs).c_str());
    std::printf("    reading replies:             %s\n", Spread(f.parse, secs).c_str());
    std::printf("    SQL:                         %s\n", Spread(f.sql, secs).c_str());
    std::printf("    pairing, statements, rest:   %s\n", Spread(f.rest, secs).c_str());
    std::printf("  pass thread CPU:               %s\n", Spread(f.passCpu, secs).c_str());
    std::printf("  overhead / serving (target <= 1.0): %s", Spread(f.ratio, "%.3f / %.3f / %.3f").c_str());
    if (kv.first == kSmall) std::printf("; %s", benchsupport::SyncsPer(syncs, kSmall, "event").c_str());
    std::printf("\n  wall less pauses per 1,000:    %s\n", Spread(f.perThousand, secs).c_str());
  }
  if (sizes.count(kSmall) && sizes.count(kLarge)) {
    std::vector<double> ratios;
    for (double large : sizes.at(kLarge).perThousand)
      for (double small : sizes.at(kSmall).perThousand) ratios.push_back(large / small);
    std::printf("%s journal: per 1,000 at %d / at %d (target <= 1.5): %s\n", benchsupport::JournalName(side), kLarge,
                kSmall, Spread(ratios, "%.3f / %.3f / %.3f").c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int smallRuns = benchsupport::EnvInt("AGENDAWEAVE_PASS_RUNS", 5);
  const int largeRuns = benchsupport::EnvInt("AGENDAWEAVE_PASS_RUNS_LARGE", 5);
  // The journals take turns at each size, so that the machine's load falls on both alike.
  for (int events : {kSmall, kLarge})
    for (Journal side : benchsupport::JournalSides())
      benchmark::RegisterBenchmark("BM_FirstPass", BM_FirstPass)
          ->Args({events, static_cast<int>(side)})
          ->Iterations(events == kSmall ? smallRuns : largeRuns)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (benchsupport::InSyncCountRun()) return 0;
  const std::string scratch = benchsupport::NewFolder("AGENDAWEAVE_BENCH_DIR", "agenda-syncs");
  std::map<Journal, long long> syncs;
  for (const auto& kv : g_figures)
    syncs[kv.first] = scratch.empty() ? -1
                                      : benchsupport::CountDiskSyncs(
                                            kv.first, {"--benchmark_filter=" + PassName(kSmall, kv.first)},
                                            {"AGENDAWEAVE_PASS_RUNS=1"}, scratch);
  if (!scratch.empty()) std::filesystem::remove_all(scratch);
  for (const auto& kv : g_figures) PrintSide(kv.first, kv.second, syncs[kv.first]);
  if (g_figures.size() == 2) {
    for (int events : {kSmall, kLarge}) {
      const auto& old = g_figures[Journal::Rollback][events].overhead;
      const auto& now = g_figures[Journal::Window][events].overhead;
      if (old.empty() || now.empty()) continue;
      std::vector<double> ratios;
      for (double n : now)
        for (double o : old) ratios.push_back(n / o);
      std::printf("\noverhead at %d, window / rollback: %s\n", events, Spread(ratios, "%.3f / %.3f / %.3f").c_str());
    }
  }
  return 0;
}
