// Occurrences per second of the rule engine (ParseRule + ParseInternal) over 5,000 mixed rules (all
// four frequencies; COUNT, UNTIL and open; BYDAY and BYMONTHDAY), against libical's
// icalrecur_iterator producing the same occurrences from the same DTSTART, each turned into
// milliseconds since 1970. Both in this process, at UTC+8.
#include <benchmark/benchmark.h>
#include <libical/ical.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Reminder/Recurrence.h"
#include "bench/support/BenchTools.h"

namespace {

using benchsupport::Spread;

constexpr int kRules = 5000;
constexpr int64_t kHourMs = 3600000;
const char* const kZone = "Asia/Shanghai";

// One rule with its start in two forms of the same instant: the text goes to libical, the
// milliseconds to the engine.
struct Case {
  std::string start;  // local YYYYMMDDTHHMMSS
  int64_t startMs = 0;
  std::string rule;
  std::size_t occurrences = 0;  // what the engine gives; libical is asked for as many
};

std::vector<Case> g_cases;
// One rate per timed iteration, in order, so that main can pair the i-th entry here with the i-th
// of g_libical.
std::vector<double> g_ours;
std::vector<double> g_libical;
std::size_t g_mismatches = 0;

// mktime reads the fields in the process's time zone, so TZ must be set before the first call; the
// -1 leaves daylight saving to the zone's own data.
int64_t LocalMs(int year, int month, int day, int hour) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&fields)) * 1000;
}

// Rules on which the engine and libical agree (starts on their BYDAY or BYMONTHDAY).
void MakeCases() {
  static const char* const kWeekdays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  for (int i = 0; i < kRules; ++i) {
    const int year = 2020 + i % 6;
    const int month = 1 + i % 12;
    // Stopping at 28 gives every month the start's day, so a BYMONTHDAY rule skips no month. For i
    // = 45 the start is 2023-10-18 at 15:00, a Wednesday, and case 5 makes it
    // FREQ=WEEKLY;BYDAY=WE.
    const int day = 1 + i % 28;
    const int hour = 6 + i % 12;
    Case c;
    c.startMs = LocalMs(year, month, day, hour);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d0000", year, month, day, hour);
    c.start = text;
    std::tm local{};
    const std::time_t seconds = c.startMs / 1000;
    localtime_r(&seconds, &local);
    const std::string weekday = kWeekdays[local.tm_wday];
    char until[32];
    // The end falls one or two calendar years after the start's, so it never precedes the start.
    // The Z makes it midnight UTC, which is 08:00 local. For i = 11 (a 2025 start) it is
    // 20270612T000000Z.
    std::snprintf(until, sizeof until, "%04d%02d%02dT000000Z", year + 1 + i % 2, 1 + (i * 7) % 12, 1 + i % 27);
    switch (i % 10) {
      case 0: c.rule = "FREQ=DAILY;COUNT=" + std::to_string(10 + i % 200); break;
      // Here i ends in 1 and is odd, so i % 4 is 1 or 3 and the interval is 2 or 4.
      case 1: c.rule = "FREQ=DAILY;INTERVAL=" + std::to_string(1 + i % 4) + ";UNTIL=" + until; break;
      case 2: c.rule = "FREQ=DAILY"; break;
      case 3: c.rule = "FREQ=WEEKLY;BYDAY=" + weekday + ";COUNT=" + std::to_string(5 + i % 60); break;
      case 4: c.rule = "FREQ=WEEKLY;BYDAY=" + weekday + ";UNTIL=" + until; break;
      case 5: c.rule = "FREQ=WEEKLY;BYDAY=" + weekday; break;
      case 6: c.rule = "FREQ=MONTHLY;BYMONTHDAY=" + std::to_string(day) + ";COUNT=" + std::to_string(3 + i % 30); break;
      case 7: c.rule = "FREQ=MONTHLY;BYMONTHDAY=" + std::to_string(day); break;
      // Days 1 to 28 give n from 1 to 4, which every month has; a fifth weekday would be missing
      // from some. For i = 8 the start is Friday 2022-09-09, and 8 / 7 + 1 gives 2FR.
      case 8: {
        // The n-th weekday of the start's month, n from its day.
        c.rule = "FREQ=MONTHLY;BYDAY=" + std::to_string((day - 1) / 7 + 1) + weekday + ";UNTIL=" + until;
        break;
      }
      // An i ending in 09, 29, 49 and so on gets a COUNT of 11 or 31; the other half of these
      // rules stay open.
      default: c.rule = i % 20 == 9 ? "FREQ=YEARLY;COUNT=" + std::to_string(2 + i % 40) : "FREQ=YEARLY"; break;
    }
    g_cases.push_back(c);
  }
}

// Stores each case's occurrence count, which IterateAll uses as its limit, so this has to run
// first. Timed runs pass null to leave out the cost of collecting the begins.
std::size_t ExpandAll(std::vector<int64_t>* begins) {
  std::size_t produced = 0;
  for (Case& c : g_cases) {
    RFC2445::Rule rule;
    rule.ParseRule(c.rule);
    const auto instances = rule.ParseInternal(c.startMs, c.startMs + kHourMs, false);
    c.occurrences = instances.size();
    produced += instances.size();
    if (begins)
      for (const auto& instance : instances) begins->push_back(instance.begin);
    benchmark::DoNotOptimize(instances.data());
  }
  return produced;
}

// Parses each rule from text again, as ExpandAll does, so both timings include parsing.
std::size_t IterateAll(icaltimezone* zone, std::vector<int64_t>* begins) {
  std::size_t produced = 0;
  for (const Case& c : g_cases) {
    struct icalrecurrencetype recur = icalrecurrencetype_from_string(c.rule.c_str());
    struct icaltimetype dtstart = icaltime_from_string(c.start.c_str());
    // The text carries no zone, so this attaches one; the clock fields stay as they are.
    dtstart = icaltime_set_timezone(&dtstart, zone);
    icalrecur_iterator* iterator = icalrecur_iterator_new(recur, dtstart);
    std::vector<int64_t> mine;
    mine.reserve(c.occurrences);
    // Open rules have no end of their own, so the engine's count bounds them. A rule that libical
    // ends sooner breaks out below, and main sees the shortfall as a difference in length.
    for (std::size_t n = 0; n < c.occurrences; ++n) {
      const struct icaltimetype t = icalrecur_iterator_next(iterator);
      if (icaltime_is_null_time(t)) break;
      mine.push_back(static_cast<int64_t>(icaltime_as_timet_with_zone(t, zone)) * 1000);
    }
    icalrecur_iterator_free(iterator);
    produced += mine.size();
    if (begins) begins->insert(begins->end(), mine.begin(), mine.end());
    benchmark::DoNotOptimize(mine.data());
  }
  return produced;
}

void BM_RuleEngine(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t produced = ExpandAll(nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    // Recorded while the timer is paused, so growing the vector stays out of the library's figure
    // too.
    g_ours.push_back(produced / seconds);
    state.counters["occurrences"] = static_cast<double>(produced);
    state.ResumeTiming();
  }
}

void BM_LibicalIterator(benchmark::State& state) {
  icaltimezone* zone = icaltimezone_get_builtin_timezone(kZone);
  // Without the zone g_libical stays empty, and main then has no ratios to form.
  if (!zone) {
    state.SkipWithError("libical has no Asia/Shanghai");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t produced = IterateAll(zone, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    g_libical.push_back(produced / seconds);
    state.counters["occurrences"] = static_cast<double>(produced);
    state.ResumeTiming();
  }
}

// A fixed iteration count gives both sides the same number of samples to pair.
BENCHMARK(BM_RuleEngine)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibicalIterator)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("TZ", kZone, 1);
  ::tzset();
  // Needs the zone set just above, both for mktime and for the weekday taken from localtime_r.
  MakeCases();
  // The same occurrences on both sides, checked once before timing.
  std::vector<int64_t> ours;
  std::vector<int64_t> theirs;
  ExpandAll(&ours);
  // If the zone is missing, theirs stays empty and every engine occurrence counts as a mismatch.
  if (icaltimezone* zone = icaltimezone_get_builtin_timezone(kZone)) IterateAll(zone, &theirs);
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  // Starts from the difference in length, then adds each unequal position. One absent time shifts
  // those after it: {1, 2, 3} against {2, 3} gives 1 + 2 = 3. Only zero means that the sorted
  // lists are equal.
  g_mismatches = ours.size() > theirs.size() ? ours.size() - theirs.size() : theirs.size() - ours.size();
  for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i)
    if (ours[i] != theirs[i]) ++g_mismatches;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::vector<double> ratios;
  // The shorter length covers a side that was skipped or filtered out.
  for (std::size_t i = 0; i < std::min(g_ours.size(), g_libical.size()); ++i) ratios.push_back(g_ours[i] / g_libical[i]);
  std::printf("\n%d rules, %zu occurrences, %zu differing from libical's\n", kRules, ours.size(), g_mismatches);
  std::printf("occurrences/s (min/median/max):\n");
  std::printf("  rule engine:        %s\n", Spread(g_ours, "%.0f / %.0f / %.0f").c_str());
  std::printf("  libical iterator:   %s\n", Spread(g_libical, "%.0f / %.0f / %.0f").c_str());
  std::printf("ratio engine / libical (target >= 1.0): %s\n", Spread(ratios, "%.3f / %.3f / %.3f").c_str());
  // The exit code reflects agreement alone; a ratio below the target does not fail the run.
  return g_mismatches == 0 ? 0 : 1;
}
