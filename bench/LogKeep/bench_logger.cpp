// Logger throughput and p99 latency against plain write(2) of the same lines, 1 and 8 threads,
// in one run; prints the ratio logger / write.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/LogHeader.h"

namespace {

// These strings are built once here, so the timed Log call pays for no string construction of its
// own.
const std::string kFile = "bench/LogKeep/bench_logger.cpp";
const std::string kFunction = "BM_Logger";
const std::string kText(100, 'm');

std::string g_dir;
int g_plainFd = -1;
std::string g_plainLine;

// Guards g_samples, which up to 8 benchmark threads append to. Each thread takes it once, after
// its timed loop, so waiting for it is in no sample.
std::mutex g_sampleLock;
std::map<std::string, std::vector<double>> g_samples;  // per benchmark: latencies in microseconds

// Every timed call of every repetition goes into the p99.
template <typename Fn>
void Timed(benchmark::State& state, const std::string& name, Fn&& fn) {
  // Samples gather in a vector private to the thread. The first 65536 need no reallocation, and
  // later growth falls between two timed calls, so it slows the measured rate but not a latency.
  std::vector<double> mine;
  mine.reserve(1 << 16);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    fn();
    auto end = std::chrono::steady_clock::now();
    mine.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  state.SetItemsProcessed(state.iterations());
  std::lock_guard<std::mutex> guard(g_sampleLock);
  // The key has no "/real_time" part, for example "logger/threads:8"; main builds the same text to
  // look the samples up.
  auto& all = g_samples[name + "/threads:" + std::to_string(state.threads())];
  all.insert(all.end(), mine.begin(), mine.end());
}

void BM_Logger(benchmark::State& state) {
  Timed(state, "logger", [] { pSysLog->Log(2, "", kFile, kFunction, 42, kText, false); });
}

void BM_PlainWrite(benchmark::State& state) {
  // Thread 0 empties the file before the loop, whose start holds all threads back until each has
  // arrived. As the descriptor is in append mode, the next write lands at offset 0 without a seek.
  if (state.thread_index() == 0 && ::ftruncate(g_plainFd, 0) != 0) state.SkipWithError("ftruncate failed");
  Timed(state, "write", [] {
    ssize_t n = ::write(g_plainFd, g_plainLine.data(), g_plainLine.size());
    benchmark::DoNotOptimize(n);
  });
}

BENCHMARK(BM_Logger)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PlainWrite)->Threads(1)->Threads(8)->UseRealTime();

class RateReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the median of the repetitions (or the single run) of each benchmark.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      // With 5 repetitions the first run stores a provisional rate and the median aggregate
      // overwrites it. With one repetition there is no aggregate, so the run's own rate stays.
      // Both use run_name, which carries no aggregate suffix, so they share a key.
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median") rates[r.run_name.str()] = it->second.value;
      } else if (!rates.count(r.run_name.str()) || r.repetitions <= 1) {
        rates[r.run_name.str()] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

// Takes a copy because nth_element reorders it. For 1000 samples k is 0.99 * 999 = 989.01, cut to
// 989, the 990th smallest value; an empty input gives 0.
double P99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::size_t k = static_cast<std::size_t>(0.99 * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

}  // namespace

int main(int argc, char** argv) {
  // Repetitions in random order, so that both sides see the same machine load; the median counts.
  // Flags given on the command line come later and win.
  std::vector<char*> args = {argv[0]};
  std::string reps = "--benchmark_repetitions=5", minTime = "--benchmark_min_time=0.2",
              interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(&reps[0]);
  args.push_back(&minTime[0]);
  args.push_back(&interleave[0]);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  // The terminating null is added after count is taken, so it is not counted as an argument. The
  // vector points into the strings above, which must outlive Initialize.
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (!pSysLog) {
    std::fprintf(stderr, "libLogKeep.dylib not loaded: %s\n", g_LoggerLoader.m_errorText.c_str());
    return 1;
  }
  char tmpl[] = "/tmp/logkeep-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  pSysLog->Init(g_dir, "bench.log", "BENCH/LOGKEEP", "BENCH", 10485760, 104857600, 1, false);
  // The reference writes lines of the very form and length the logger writes.
  g_plainLine = "[2026-12-16 00:01:00:123456][" + std::to_string(::getpid()) +
                "][140000000000000][I][MAC][BENCH][bench_logger.cpp][42][" + kFunction + "][" + kText + "]\n";
  // All writer threads share this descriptor; O_APPEND puts each write at the current end of the
  // file.
  g_plainFd = ::open((g_dir + "/plain.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (g_plainFd < 0) return 1;

  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-8s %16s %16s %8s %14s %14s\n", "threads", "logger rec/s", "write rec/s", "ratio",
              "logger p99 us", "write p99 us");
  for (int threads : {1, 8}) {
    // UseRealTime adds "/real_time" to the benchmark's name, so the rates are found under, say,
    // "BM_Logger/real_time/threads:8". A benchmark filtered out on the command line reads as 0,
    // hence the check on plain before the division.
    std::string suffix = "/real_time/threads:" + std::to_string(threads);
    double logger = reporter.rates["BM_Logger" + suffix];
    double plain = reporter.rates["BM_PlainWrite" + suffix];
    std::string t = "/threads:" + std::to_string(threads);
    std::printf("%-8d %16.0f %16.0f %8.2f %14.2f %14.2f\n", threads, logger, plain, plain > 0 ? logger / plain : 0.0,
                P99(g_samples["logger" + t]), P99(g_samples["write" + t]));
  }
  std::printf("(median of the repetitions; p99 over every timed call)\n");
  std::printf("target: logger/write >= 0.30 single-threaded\n");
  ::close(g_plainFd);
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  return 0;
}
