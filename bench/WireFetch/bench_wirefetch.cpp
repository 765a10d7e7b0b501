// libWireFetch against the curl command line in the same run: a 256 MiB download from loopback
// nginx (whole, and in 32 MiB ranged parts), the same file PUT in 32 MiB parts to nginx's DAV
// module, and small JSON POSTs to the stand-in server.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "base/ILibCurl.h"
#include "base/IO/Directory.h"
#include "base/ModuleLoader.h"
#include "outside/standin/StandinServer.h"
#include "tests/ToolKit/WireFetch/Peers.h"
#include "tests/support/TestEnv.h"

namespace {

const long long kFileSize = 256LL * 1048576;
const long long kPartSize = 32LL * 1048576;
const int kPostsPerBatch = 200;
const std::string kJson = "{\"cmd\":\"SYNC_CHECK\",\"taskId\":\"0f3a\",\"exdata\":{\"page\":1,\"size\":50}}";

struct World {
  std::string dir;
  wirefetchtest::NginxPeer nginx;
  standin::StandinServer server;
  std::unique_ptr<SystemTool::ModuleLoader<ILibCurl>> loader;
  ILibCurl* curl = nullptr;
  std::string fileUrl, target, postUrl, source;
  bool ready = false;
};

World& TheWorld() {
  static World w;
  if (w.ready) return w;
  // In memory when possible: the figures are about the transfer, not about disk write-back.
  char shm[] = "/dev/shm/wirefetch-benchXXXXXX";
  w.dir = ::access("/dev/shm", W_OK) == 0 && ::mkdtemp(shm) ? std::string(shm)
                                                            : testsupport::MakeTempDir("wirefetch-bench");
  if (!w.nginx.Start(w.dir)) return w;
  wirefetchtest::WritePatternFile(w.nginx.WwwDir() + "/big.bin", kFileSize);
  w.fileUrl = w.nginx.Url("/big.bin");
  w.source = w.nginx.WwwDir() + "/big.bin";
  w.target = w.dir + "/down.bin";
  w.server.Route("POST", "/api/sync",
                 [](const standin::Request&) { return standin::Reply::Json(200, "{\"resCode\":0,\"resMsg\":\"ok\"}"); });
  if (!w.server.Start()) return w;
  w.postUrl = w.server.Url("/api/sync");
  w.loader.reset(new SystemTool::ModuleLoader<ILibCurl>(SystemTool::IO::Directory::GetExcutableDirectory() +
                                                        "libWireFetch.dylib"));
  w.curl = w.loader->m_module;
  if (!w.curl) return w;
  w.curl->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, nullptr);
  w.ready = true;
  return w;
}

// Best rate of each benchmark, for the ratios printed at the end.
std::map<std::string, double>& Best() {
  static std::map<std::string, double> best;
  return best;
}

void Note(const std::string& name, double rate) {
  double& b = Best()[name];
  if (rate > b) b = rate;
}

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
    prepare();
    auto start = std::chrono::steady_clock::now();
    bool ok = run();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
      state.SkipWithError(failed);
      return false;
    }
    state.SetIterationTime(seconds);
    Note(name, units / seconds);
  }
  return true;
}

void Unprepared() {}

template <typename Fn>
void TimedDownload(benchmark::State& state, const std::string& name, Fn&& download) {
  World* w = ReadyWorld(state, "nginx, the stand-in or libWireFetch is not available");
  if (!w) return;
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
    for (long long done = 0; done < kFileSize; done += kPartSize) {
      w.curl->SetPartSize(kPartSize);
      if (!w.curl->DownloadFileExt(w.fileUrl, w.target)) return false;
    }
    return true;
  });
}

void BM_Download_CurlCli(benchmark::State& state) {
  TimedDownload(state, "curl-download", [](World& w) {
    return testsupport::RunProgram({"curl", "-s", "-f", "--noproxy", "*", "-o", w.target, w.fileUrl}) == 0;
  });
}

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
    stFileUploadInfo plan;
    plan.bPart = true;
    plan.llPartSize = kPartSize;
    double seconds = 0;
    double iterationPlan = 0;
    for (plan.nPartIndex = 0; plan.nPartIndex < kFileSize / kPartSize; ++plan.nPartIndex) {
      // Timed with the reading of the part: curl -T reads the file too.
      auto start = std::chrono::steady_clock::now();
      if (!w.curl->CreateUploadInfo(w.source, &plan)) {
        state.SkipWithError("plan failed");
        return;
      }
      double planning = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      planSeconds += planning;
      iterationPlan += planning;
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
    std::free(plan.pSendBuf->pData);
    std::free(plan.pSendBuf);
    state.SetIterationTime(seconds);
    Note("PutFile", kFileSize / 1048576.0 / seconds);
    Note("PutFile-transfer", kFileSize / 1048576.0 / (seconds - iterationPlan));
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  state.counters["peak_rss_MiB"] = static_cast<double>(PeakRssMiB());
  state.counters["plan_ms_per_file"] = planSeconds * 1000 / static_cast<double>(state.iterations());
}

void BM_Put_CurlCli(benchmark::State& state) {
  World* w = ReadyWorld(state, "nginx is not available");
  if (!w) return;
  std::vector<std::string> argv{"curl", "-s", "-f", "--noproxy", "*", "-T", w->source, w->nginx.Url("/dav/whole.bin")};
  if (TimedRuns(state, "curl failed", "curl-put", kFileSize / 1048576.0, Unprepared,
                [&] { return testsupport::RunProgram(argv) == 0; }))
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_JsonPost_WireFetch(benchmark::State& state) {
  World* w = ReadyWorld(state, "the stand-in or libWireFetch is not available");
  if (!w) return;
  std::string response;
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
  for (int i = 0; i < kPostsPerBatch; ++i) argv.push_back(w->postUrl);
  std::string out;
  if (TimedRuns(state, "curl failed", "curl-post", kPostsPerBatch, Unprepared,
                [&] { return testsupport::RunProgram(argv, &out) == 0; }))
    state.SetItemsProcessed(state.iterations() * kPostsPerBatch);
}

}  // namespace

BENCHMARK(BM_Download_CurlCli)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_WireFetch_DownloadFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_WireFetch_DownloadFileExt32MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Put_CurlCli)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Put_WireFetch_PutFile32MiBParts)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonPost_CurlCli)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonPost_WireFetch)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  auto& best = Best();
  auto ratio = [&](const char* what, const char* ours, const char* ref, const char* unit) {
    if (!best.count(ours) || !best.count(ref) || best[ref] <= 0) return;
    std::printf("%-42s %8.1f %s  curl %8.1f %s  ratio %.2f\n", what, best[ours], unit, best[ref], unit,
                best[ours] / best[ref]);
  };
  std::printf("\nBest of each (target: ratio >= 0.90 for the transfers)\n");
  ratio("DownloadFile 256 MiB", "DownloadFile", "curl-download", "MB/s");
  ratio("DownloadFileExt 8 x 32 MiB", "DownloadFileExt", "curl-download", "MB/s");
  ratio("PutFile 8 x 32 MiB, plans included", "PutFile", "curl-put", "MB/s");
  ratio("PutFile 8 x 32 MiB, transfers only", "PutFile-transfer", "curl-put", "MB/s");
  ratio("JSON POST", "post", "curl-post", "req/s");
  std::printf("peak RSS of this process: %ld MiB\n", PeakRssMiB());
  World& w = TheWorld();
  w.server.Stop();
  w.nginx.Stop();
  std::error_code ec;
  if (!w.dir.empty()) std::filesystem::remove_all(w.dir, ec);
  benchmark::Shutdown();
  return 0;
}
