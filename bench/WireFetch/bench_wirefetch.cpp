// libWireFetch against the curl command line in the same run: a 256 MiB download from loopback
// nginx (whole, and in 32 MiB ranged parts), the same file PUT in 32 MiB parts to nginx's DAV
// module, small JSON POSTs to the stand-in server, and rounds of 10,000 small GETs from loopback
// nginx on one kept connection against libcurl's easy interface driving one reused handle in this
// same process (plain: the URL and headers set once; fair: each request's URL, header list and
// answer target set again before it, as a client making distinct requests does).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/ILibCurl.h"
#include "bench/support/BenchTools.h"
#include "base/IO/Directory.h"
#include "base/ModuleLoader.h"
#include "outside/standin/StandinServer.h"
#include "tests/ToolKit/WireFetch/Peers.h"
#include "tests/support/TestEnv.h"

namespace {

// An exact multiple of kPartSize, giving 8 parts. The upload loop gets its part count by integer
// division, so a size that is not a multiple would lose its tail.
const long long kFileSize = 256LL * 1048576;
const long long kPartSize = 32LL * 1048576;
const int kPostsPerBatch = 200;
const int kSmallGets = 10000;
const int kSmallGetRounds = 5;
// A typical small JSON answer.
const std::string kSmallBody =
    "{\"resCode\":0,\"resMsg\":\"ok\",\"data\":{\"id\":\"0f3a9c\",\"version\":17,\"size\":2048,\"name\":\"note\"}}";
const std::string kJson = "{\"cmd\":\"SYNC_CHECK\",\"taskId\":\"0f3a\",\"exdata\":{\"page\":1,\"size\":50}}";

// What the benchmarks share: the two servers, the loaded module, and the files and URLs they use.
// ready turns true only when all of it is in place.
struct World {
  std::string dir;
  wirefetchtest::NginxPeer nginx;
  standin::StandinServer server;
  std::unique_ptr<SystemTool::ModuleLoader<ILibCurl>> loader;
  ILibCurl* curl = nullptr;
  std::string fileUrl, target, postUrl, source, smallUrl;
  bool ready = false;
};

// Builds the world on first use and returns the same object afterwards. A step that fails returns
// early with ready still false, which ReadyWorld turns into a skipped benchmark.
World& TheWorld() {
  static World w;
  if (w.ready) return w;
  // In memory when possible: the figures are about the transfer, not about disk write-back.
  char shm[] = "/dev/shm/wirefetch-benchXXXXXX";
  // mkdtemp writes the final name into shm, so the string is made after the call. If the folder
  // cannot be created there, the && fails and the ordinary temporary folder is used.
  w.dir = ::access("/dev/shm", W_OK) == 0 && ::mkdtemp(shm) ? std::string(shm)
                                                            : testsupport::MakeTempDir("wirefetch-bench");
  if (!w.nginx.Start(w.dir)) return w;
  // TimedDownload accepts a download only at exactly this size; the same file is also the source
  // of the uploads.
  wirefetchtest::WritePatternFile(w.nginx.WwwDir() + "/big.bin", kFileSize);
  w.fileUrl = w.nginx.Url("/big.bin");
  w.source = w.nginx.WwwDir() + "/big.bin";
  w.target = w.dir + "/down.bin";
  testsupport::WriteFile(w.nginx.WwwDir() + "/small.json", kSmallBody);
  w.smallUrl = w.nginx.Url("/small.json");
  w.server.Route("POST", "/api/sync",
                 [](const standin::Request&) { return standin::Reply::Json(200, "{\"resCode\":0,\"resMsg\":\"ok\"}"); });
  if (!w.server.Start()) return w;
  w.postUrl = w.server.Url("/api/sync");
  // The module is looked up beside the benchmark executable, whatever the working directory is.
  w.loader.reset(new SystemTool::ModuleLoader<ILibCurl>(SystemTool::IO::Directory::GetExcutableDirectory() +
                                                        "libWireFetch.dylib"));
  w.curl = w.loader->m_module;
  if (!w.curl) return w;
  // Set once on the shared module object; the benchmarks do not set it again. The curl POST
  // command and the libcurl header list name JSON with UTF-8 themselves.
  w.curl->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, nullptr);
  w.ready = true;
  return w;
}

// Best rate of each benchmark, for the ratios printed at the end.
std::map<std::string, double>& Best() {
  static std::map<std::string, double> best;
  return best;
}

// A new name starts at 0, so its first positive rate is kept and later ones replace it only when
// higher: 900, 1100, 1000 leaves 1100.
void Note(const std::string& name, double rate) {
  double& b = Best()[name];
  if (rate > b) b = rate;
}

// Returns -1 for a file that cannot be opened. That never equals kFileSize, so a download that
// left no file counts as failed.
long long FileSize(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  long long n = std::ftell(f);
  std::fclose(f);
  return n;
}

// The world, or null with the benchmark skipped with notReady.
World* ReadyWorld(benchmark::State& state, const char* notReady) {
  World& w = TheWorld();
  if (w.ready) return &w;
  state.SkipWithError(notReady);
  return nullptr;
}

// Times run once an iteration, after an untimed prepare, and notes units / seconds under name.
// False (the benchmark skipped with failed) when a run fails.
template <typename Prepare, typename Run>
bool TimedRuns(benchmark::State& state, const char* failed, const std::string& name, double units,
               Prepare&& prepare, Run&& run) {
  for (auto _ : state) {
    // Runs before the clock starts, so its cost is not part of the rate.
    prepare();
    auto start = std::chrono::steady_clock::now();
    bool ok = run();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A failed run is rejected before its time is noted, so a quick failure cannot become the best
    // rate.
    if (!ok) {
      state.SkipWithError(failed);
      return false;
    }
    // This is the time the library reports, because the benchmarks are registered with
    // UseManualTime.
    state.SetIterationTime(seconds);
    // A rate in units per second: 256 MiB in 0.5 s is noted as 512.
    Note(name, units / seconds);
  }
  return true;
}

void Unprepared() {}

template <typename Fn>
void TimedDownload(benchmark::State& state, const std::string& name, Fn&& download) {
  World* w = ReadyWorld(state, "nginx, the stand-in or libWireFetch is not available");
  if (!w) return;
  // The old target is deleted before each run, so the size check can only pass on a file this run
  // produced. Without that, a download that wrote nothing could pass on the file left by the
  // previous one.
  if (TimedRuns(
          state, "download failed", name, kFileSize / 1048576.0, [&] { ::unlink(w->target.c_str()); },
          [&] { return download(*w) && FileSize(w->target) == kFileSize; }))
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_Download_WireFetch_DownloadFile(benchmark::State& state) {
  TimedDownload(state, "DownloadFile", [](World& w) { return w.curl->DownloadFile(w.fileUrl, w.target); });
}

void BM_Download_WireFetch_DownloadFileExt32MiB(benchmark::State& state) {
  TimedDownload(state, "DownloadFileExt", [](World& w) {
    // Eight calls with the same URL and target, for done = 0, 32, ... 224 MiB. No offset is
    // passed, and the size check in TimedDownload shows whether the parts add up to the whole
    // file.
    for (long long done = 0; done < kFileSize; done += kPartSize) {
      w.curl->SetPartSize(kPartSize);
      if (!w.curl->DownloadFileExt(w.fileUrl, w.target)) return false;
    }
    return true;
  });
}

void BM_Download_CurlCli(benchmark::State& state) {
  TimedDownload(state, "curl-download", [](World& w) {
    // -f turns an HTTP error into a non-zero exit status, and --noproxy keeps proxy settings of
    // the environment out of a loopback transfer. The time includes starting the process.
    return testsupport::RunProgram({"curl", "-s", "-f", "--noproxy", "*", "-o", w.target, w.fileUrl}) == 0;
  });
}

// Linux gives ru_maxrss in KiB, hence the division. It is the peak since the process started, so
// it includes whatever ran before the call.
long PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

void BM_Put_WireFetch_PutFile32MiBParts(benchmark::State& state) {
  World* world = ReadyWorld(state, "nginx or libWireFetch is not available");
  if (!world) return;
  World& w = *world;
  std::string response;
  double planSeconds = 0;
  for (auto _ : state) {
    // One plan serves all eight parts of an iteration, and its send buffer is freed once after the
    // last of them.
    stFileUploadInfo plan;
    plan.bPart = true;
    plan.llPartSize = kPartSize;
    double seconds = 0;
    double iterationPlan = 0;
    // The plan's own index is the loop counter, so CreateUploadInfo and the URL below refer to the
    // same part, 0 to 7.
    for (plan.nPartIndex = 0; plan.nPartIndex < kFileSize / kPartSize; ++plan.nPartIndex) {
      // Timed with the reading of the part: curl -T reads the file too.
      auto start = std::chrono::steady_clock::now();
      if (!w.curl->CreateUploadInfo(w.source, &plan)) {
        state.SkipWithError("plan failed");
        return;
      }
      // Read from the same start as the full time, so planning is contained in seconds and can be
      // subtracted later.
      double planning = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      planSeconds += planning;
      iterationPlan += planning;
      // Each part goes to its own URL, part0.bin to part7.bin; the server is not asked to join
      // them.
      bool ok = w.curl->PutFile(w.nginx.Url("/dav/part" + std::to_string(plan.nPartIndex) + ".bin"), w.source,
                                response, &plan);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // nginx answers a stored PUT with 201 or 204, which the module does not count as success.
      long code = w.curl->GetResponseCode();
      if (!ok && code != 201 && code != 204) {
        state.SkipWithError("put failed");
        return;
      }
    }
    // The data block goes first, because its address is read from the structure freed next. Both
    // are released with free, so both have to come from malloc or a relative of it.
    std::free(plan.pSendBuf->pData);
    std::free(plan.pSendBuf);
    state.SetIterationTime(seconds);
    // Two rates from one run. If the parts took 0.30 s, 0.05 s of it planning, PutFile gets 853.3
    // and PutFile-transfer gets 1024.
    Note("PutFile", kFileSize / 1048576.0 / seconds);
    Note("PutFile-transfer", kFileSize / 1048576.0 / (seconds - iterationPlan));
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  // A peak of the whole process, so benchmarks that ran earlier can have raised it.
  state.counters["peak_rss_MiB"] = static_cast<double>(PeakRssMiB());
  state.counters["plan_ms_per_file"] = planSeconds * 1000 / static_cast<double>(state.iterations());
}

void BM_Put_CurlCli(benchmark::State& state) {
  World* w = ReadyWorld(state, "nginx is not available");
  if (!w) return;
  // One PUT of the whole file, against eight on the module's side. The arguments are built once,
  // outside the timed runs.
  std::vector<std::string> argv{"curl", "-s", "-f", "--noproxy", "*", "-T", w->source, w->nginx.Url("/dav/whole.bin")};
  if (TimedRuns(state, "curl failed", "curl-put", kFileSize / 1048576.0, Unprepared,
                [&] { return testsupport::RunProgram(argv) == 0; }))
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_JsonPost_WireFetch(benchmark::State& state) {
  World* w = ReadyWorld(state, "the stand-in or libWireFetch is not available");
  if (!w) return;
  std::string response;
  // One timed run is the whole batch, and the first failed post ends it. 200 posts in 0.1 s are
  // noted as 2,000 a second.
  auto batch = [&] {
    for (int i = 0; i < kPostsPerBatch; ++i)
      if (!w->curl->Post(w->postUrl, kJson, response, "")) return false;
    return true;
  };
  if (TimedRuns(state, "post failed", "post", kPostsPerBatch, Unprepared, batch))
    state.SetItemsProcessed(state.iterations() * kPostsPerBatch);
}

// One curl process posting the batch, a fresh connection per request like the module.
void BM_JsonPost_CurlCli(benchmark::State& state) {
  World* w = ReadyWorld(state, "the stand-in is not available");
  if (!w) return;
  std::vector<std::string> argv{"curl", "-s", "-f", "--noproxy", "*", "-H", "Connection: close", "-H",
                                "Content-Type: application/json;charset=UTF-8", "-d", kJson};
  // curl sends the same body to each URL on its command line, so repeating the URL gives a batch
  // of 200 posts from one process.
  for (int i = 0; i < kPostsPerBatch; ++i) argv.push_back(w->postUrl);
  std::string out;
  if (TimedRuns(state, "curl failed", "curl-post", kPostsPerBatch, Unprepared,
                [&] { return testsupport::RunProgram(argv, &out) == 0; }))
    state.SetItemsProcessed(state.iterations() * kPostsPerBatch);
}

// ---- small GETs on a kept connection

size_t AppendBody(void* data, size_t size, size_t count, void* target) {
  // libcurl may deliver one answer in several pieces, so the text is appended and callers start
  // with an empty string. Returning any other number than the bytes received would make libcurl
  // abort the transfer.
  static_cast<std::string*>(target)->append(static_cast<const char*>(data), size * count);
  return size * count;
}

// Index i of the three lists belongs to the same round, which the ratios rely on. The CPU figures
// are sums over all rounds.
struct SmallGetFigures {
  std::vector<double> ours, plain, fair;  // seconds per round
  double oursCpu = 0, plainCpu = 0, fairCpu = 0;
};

SmallGetFigures& SmallGets() {
  static SmallGetFigures figures;
  return figures;
}

// User plus system time of all threads of this process; child processes are not counted.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// Runs fn, adding its wall seconds to times and its CPU seconds to cpu; false when fn failed.
template <typename Fn>
bool Timed(std::vector<double>& times, double& cpu, Fn&& fn) {
  // CPU time is read outside the wall-clock interval, so the getrusage calls do not lengthen the
  // measured time.
  const double cpuStart = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const bool ok = fn();
  // Added even when fn failed, so after a failure the three lists can differ in length;
  // PrintSmallGets checks for that.
  times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  cpu += ProcessCpuSeconds() - cpuStart;
  return ok;
}

// One round: the module's GETs, then libcurl's plain and fair loops, each on its kept connection.
void BM_SmallGets(benchmark::State& state) {
  World* w = ReadyWorld(state, "nginx or libWireFetch is not available");
  if (!w) return;
  SmallGetFigures& f = SmallGets();
  CURL* handle = curl_easy_init();
  curl_slist* head = curl_slist_append(nullptr, "Content-Type:application/json;charset=UTF-8");
  std::string answer;
  bool ok = handle && head;
  // Warm both kept connections, so no round pays a connect.
  ok = ok && w->curl->Get(w->smallUrl, answer, "", nullptr, nullptr) && answer == kSmallBody;
  for (auto _ : state) {
    // A failure in the warm-up or an earlier round ends the loop here, and the error is reported
    // once after it.
    if (!ok) break;
    // answer is not cleared between requests, so the size check passes only while Get replaces the
    // text instead of adding to it.
    ok = Timed(f.ours, f.oursCpu, [&] {
      for (int i = 0; i < kSmallGets; ++i)
        if (!w->curl->Get(w->smallUrl, answer, "", nullptr, nullptr) || answer.size() != kSmallBody.size()) return false;
      return true;
    });
    // Only the module's loop is reported as the iteration time; the libcurl loops appear in the
    // table printed at the end.
    state.SetIterationTime(f.ours.back());
    curl_easy_setopt(handle, CURLOPT_URL, w->smallUrl.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, head);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendBody);
    // Must be set again each round: the fair loop leaves the handle pointing at its local string,
    // which no longer exists when the next plain loop starts.
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    ok = ok && Timed(f.plain, f.plainCpu, [&] {
      for (int i = 0; i < kSmallGets; ++i) {
        // AppendBody adds to the string, so without this the second answer would be twice the
        // expected size and fail the check.
        answer.clear();
        if (curl_easy_perform(handle) != CURLE_OK || answer.size() != kSmallBody.size()) return false;
      }
      return true;
    });
    ok = ok && Timed(f.fair, f.fairCpu, [&] {
      for (int i = 0; i < kSmallGets; ++i) {
        std::string received;
        curl_easy_setopt(handle, CURLOPT_URL, w->smallUrl.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, head);
        // received is a new string on each pass and the handle keeps only its address, so the
        // target has to be set before each transfer.
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
        long code = 0;
        if (curl_easy_perform(handle) != CURLE_OK ||
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code != 200 ||
            received.size() != kSmallBody.size())
          return false;
        // Hands the text over without copying it; received is destroyed right after.
        answer = std::move(received);
      }
      return true;
    });
  }
  if (!ok) state.SkipWithError("a small GET failed");
  // libcurl keeps a pointer to the header list, not a copy, so the list may be freed only after
  // the last transfer. A null list is accepted here, unlike the handle, which is tested first.
  curl_slist_free_all(head);
  if (handle) curl_easy_cleanup(handle);
  state.SetItemsProcessed(state.iterations() * kSmallGets);
}

void PrintSmallGets() {
  const SmallGetFigures& f = SmallGets();
  // Prints nothing when the benchmark did not run or a round stopped partway, because the rounds
  // could then not be paired.
  if (f.ours.empty() || f.ours.size() != f.plain.size() || f.ours.size() != f.fair.size()) return;
  std::vector<double> plain, fair, oursMs, plainMs, fairMs;
  for (std::size_t i = 0; i < f.ours.size(); ++i) {
    // Each ratio compares loops of the same round, so slow drift of the machine largely cancels
    // out. It is libcurl's time over the module's, so above 1 means the module was faster.
    plain.push_back(f.plain[i] / f.ours[i]);
    fair.push_back(f.fair[i] / f.ours[i]);
    // Milliseconds a request: a round of 0.5 s over 10,000 requests gives 0.050.
    oursMs.push_back(f.ours[i] * 1000 / kSmallGets);
    plainMs.push_back(f.plain[i] * 1000 / kSmallGets);
    fairMs.push_back(f.fair[i] * 1000 / kSmallGets);
  }
  // CPU time was summed over the rounds, so it is divided by the requests of all of them: 1 s over
  // 5 rounds is 20 us a request.
  const double n = static_cast<double>(f.ours.size()) * kSmallGets;
  std::printf("\n%d x %d small GETs on a kept connection (min / median / max of the rounds):\n", kSmallGetRounds,
              kSmallGets);
  std::printf("  module                  %s ms a request, cpu %.1f us a request\n",
              benchsupport::Spread(oursMs, "%.3f / %.3f / %.3f").c_str(), f.oursCpu * 1e6 / n);
  std::printf("  libcurl, handle reused  %s ms a request, cpu %.1f us a request (plain)\n",
              benchsupport::Spread(plainMs, "%.3f / %.3f / %.3f").c_str(), f.plainCpu * 1e6 / n);
  std::printf("  libcurl, set per GET    %s ms a request, cpu %.1f us a request (fair)\n",
              benchsupport::Spread(fairMs, "%.3f / %.3f / %.3f").c_str(), f.fairCpu * 1e6 / n);
  std::printf("  ratio, plain            %s  (target >= 0.90 at the median)\n",
              benchsupport::Spread(plain, "%.2f / %.2f / %.2f").c_str());
  std::printf("  ratio, fair             %s\n", benchsupport::Spread(fair, "%.2f / %.2f / %.2f").c_str());
}

}  // namespace

// The fixed iteration count also keeps the library from making trial calls, whose rounds would
// pile up in the figures SmallGets holds.
BENCHMARK(BM_SmallGets)->UseManualTime()->Iterations(kSmallGetRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_CurlCli)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_WireFetch_DownloadFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_WireFetch_DownloadFileExt32MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Put_CurlCli)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Put_WireFetch_PutFile32MiBParts)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonPost_CurlCli)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonPost_WireFetch)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Returns before any benchmark has called TheWorld, so there is no server or folder to clean up
  // yet.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  auto& best = Best();
  auto ratio = [&](const char* what, const char* ours, const char* ref, const char* unit) {
    // Leaves out a line when either side was filtered out or failed. count comes first because
    // operator[] would add the missing name with a rate of 0.
    if (!best.count(ours) || !best.count(ref) || best[ref] <= 0) return;
    std::printf("%-42s %8.1f %s  curl %8.1f %s  ratio %.2f\n", what, best[ours], unit, best[ref], unit,
                best[ours] / best[ref]);
  };
  std::printf("\nBest of each (target: ratio >= 0.90 for the transfers)\n");
  ratio("DownloadFile 256 MiB", "DownloadFile", "curl-download", "MB/s");
  ratio("DownloadFileExt 8 x 32 MiB", "DownloadFileExt", "curl-download", "MB/s");
  // This line and the next divide by the same curl rate; they differ only in whether the module's
  // planning time is included.
  ratio("PutFile 8 x 32 MiB, plans included", "PutFile", "curl-put", "MB/s");
  ratio("PutFile 8 x 32 MiB, transfers only", "PutFile-transfer", "curl-put", "MB/s");
  ratio("JSON POST", "post", "curl-post", "req/s");
  PrintSmallGets();
  std::printf("peak RSS of this process: %ld MiB\n", PeakRssMiB());
  World& w = TheWorld();
  // Both servers stop before the folder that holds nginx's files is removed.
  w.server.Stop();
  w.nginx.Stop();
  std::error_code ec;
  if (!w.dir.empty()) std::filesystem::remove_all(w.dir, ec);
  benchmark::Shutdown();
  return 0;
}
