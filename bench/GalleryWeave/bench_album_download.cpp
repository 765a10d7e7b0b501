// The album client's DownloadFile of 200 MiB and 1 GiB originals from the stand-in's storage
// server against the curl program making the same requests with the same headers (one request,
// or one run per 32 MiB range, each on its own connection as the transfer module opens one per
// request), followed by md5sum, in the same run. The client checks the digest through the crypto
// module, so both sides read every byte twice. Target: at least 0.9 of curl's MB/s, with the
// client's resident memory flat (no file held in memory).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "outside/cloud/album/AlbumCloud.h"
#include "outside/weavehost/RecordingController.h"
#include "bench/support/BenchTools.h"

// Setup seeds one item per size, takes each item's digest from the server's own file and gets the
// client ready. Both benchmarks reach that state through g_bench, fetch an item into the bench
// folder and hand speed and memory growth to Record. Print then sets the medians side by side.
// Setup has to succeed first, because the curl runs send the token that the client obtained there.
// The ratio is only printed: the exit code tells whether set-up worked.
extern char** environ;

namespace {

using benchsupport::ResetPeak;

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kMiB = 1048576ULL;
// The benchmarks' arguments 0 and 1 are indexes into this array, and the sizes are also the keys
// of the maps in Bench.
const std::uint64_t kSizes[] = {200 * kMiB, 1024 * kMiB};
constexpr int kIterations = 3;
const char* const kOpenId = "bench-u1";
const char* const kToken = "bench-login-token";

struct Figures {
  std::vector<double> mbps;
  double peakMiB = 0;
};

// The client is given a pointer to host in Setup, so host stands before it and outlives it when
// the members are destroyed in reverse order.
struct Bench {
  standin::cloud::AlbumCloud album;
  weavehost::RecordingController host;
  std::unique_ptr<AlbumSpace::AlbumHttpReq> client;
  std::string folder;
  std::map<std::uint64_t, std::string> metaIds;
  std::map<std::uint64_t, std::string> md5s;
  std::map<std::uint64_t, Figures> ours, curl;
};
// Google Benchmark passes the registered functions nothing but their State, so main sets this
// before running them.
Bench* g_bench = nullptr;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Runs a program with its standard output appended to outPath (or /dev/null); true on exit 0.
bool Run(const std::vector<std::string>& args, const std::string& outPath, std::string* captured = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string capture = outPath.empty() ? "/dev/null" : outPath;
  // Appending lets successive curl runs join their ranges into one file. It also means a caller
  // wanting fresh output has to remove the file first.
  posix_spawn_file_actions_addopen(&actions, 1, capture.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> argv;
  // posix_spawnp wants char* pointers. These borrow the strings of args, which stay alive through
  // the call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The return value is itself the error number, and the program is looked up in PATH.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  // Read after waitpid, when the program has written everything. One line is enough for md5sum,
  // which prints the digest and the file name on it.
  if (captured) {
    std::ifstream in(outPath);
    std::getline(in, *captured);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Stops at the first failure and leaves the folder and the server for main to clean up in either
// case.
bool Setup(Bench& b) {
  char pattern[] = "/var/tmp/album-download-bench-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so pattern has to be a writable array.
  if (!::mkdtemp(pattern)) return false;
  b.folder = pattern;
  if (!b.album.Start()) return false;
  b.album.AddAccount(kOpenId, kToken);
  for (std::uint64_t size : kSizes) {
    Json::Value item(Json::objectValue);
    item["fileName"] = "bench.mp4";
    item["size"] = static_cast<Json::Int64>(size);
    item["contentSeed"] = static_cast<Json::UInt64>(size / kMiB);
    item["status"] = 2;
    const std::string metaId = b.album.SeedItem(kOpenId, item);
    if (metaId.empty()) return false;
    b.metaIds[size] = metaId;
    const std::string sums = b.folder + "/seed.md5";
    // Run appends and reads back the first line, so without this the 1 GiB item would be given the
    // digest of the 200 MiB one.
    std::filesystem::remove(sums);
    std::string line;
    // An MD5 digest is 32 hex digits, and a shorter line cannot hold one.
    if (!Run({"md5sum", b.album.ItemFile(kOpenId, metaId)}, sums, &line) || line.size() < 32) return false;
    b.md5s[size] = line.substr(0, 32);
  }
  b.client = std::make_unique<AlbumSpace::AlbumHttpReq>();
  if (!b.client->HasTransferModule() || !b.client->HasCryptoModule()) return false;
  b.client->m_serverUrl = b.album.BaseUrl();
  b.client->UpdateUserInfo(kToken, kOpenId);
  b.client->Initialize(&b.host);
  return b.client->SetStsTokenBean(false) == 0;
}

// Speed is in units of 1048576 bytes: 200 MiB in 0.5 s is recorded as 400. The peak kept is the
// highest of the iterations, not their mean.
void Record(Figures& f, benchmark::State& state, std::uint64_t size, double seconds, double peakMiB) {
  state.SetIterationTime(seconds);
  f.mbps.push_back(static_cast<double>(size) / static_cast<double>(kMiB) / seconds);
  f.peakMiB = std::max(f.peakMiB, peakMiB);
}

void BM_DownloadFile(benchmark::State& state) {
  Bench& b = *g_bench;
  const std::uint64_t size = kSizes[state.range(0)];
  const std::string finalPath = b.folder + "/client.bin";
  for (auto _ : state) {
    // Done before the clock starts, so that deleting the previous download is not timed.
    std::filesystem::remove(finalPath);
    const int64_t baseline = ResetPeak();
    const auto start = Clock::now();
    const bool ok = b.client->DownloadFile(b.album.StorageUrl(), 0, b.metaIds[size], 0, finalPath, finalPath + ".tmp",
                                           b.md5s[size], size);
    const double seconds = Seconds(start);
    if (!ok) state.SkipWithError("DownloadFile failed");
    Record(b.ours[size], state, size, seconds, benchsupport::PeakMiBSince(baseline));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void BM_CurlDownload(benchmark::State& state) {
  Bench& b = *g_bench;
  const std::uint64_t size = kSizes[state.range(0)];
  const std::string target = b.folder + "/curl.bin";
  const std::string sums = b.folder + "/curl.md5";
  const std::string url = b.album.StorageUrl() + "/api/file/download.do";
  // Built once, outside the timing, with the token the client holds at this point. With -f an HTTP
  // error becomes a non-zero exit, which Run reports as false.
  const std::vector<std::string> head = {
      "curl", "-s", "-f", "-H", "Content-Type: application/octet-stream;charset=UTF-8",
      "-H", std::string("openId: ") + kOpenId, "-H", "source: 4", "-H", std::string("token: ") + kToken,
      "-H", "version: 3006000.20240321171112", "-H", "x-yun-metaid: " + b.metaIds[size], "-H", "x-yun-mode: 0",
      "-H", "x-yun-ststoken: " + b.client->GetStsTokenText()};
  // The same requests as the client: whole below 100 MiB, else one per 32 MiB range.
  std::vector<std::string> ranges;
  if (size < AlbumSpace::AlbumHttpReq::kWholeFileLimit) {
    ranges.push_back(std::string());
  } else {
    // HTTP ranges include their last byte, hence the minus one. With 32 MiB parts, 200 MiB gives
    // seven ranges, from 0-33554431 to the 8 MiB tail 201326592-209715199.
    for (std::uint64_t at = 0; at < size; at += AlbumSpace::AlbumHttpReq::kPartLength)
      ranges.push_back(std::to_string(at) + "-" +
                       std::to_string(std::min(size, at + AlbumSpace::AlbumHttpReq::kPartLength) - 1));
  }
  for (auto _ : state) {
    // Leftover bytes would stay in front of the appended ranges and spoil the digest.
    std::filesystem::remove(target);
    std::filesystem::remove(sums);
    const auto start = Clock::now();
    bool ok = true;
    for (const auto& range : ranges) {
      std::vector<std::string> args = head;
      if (!range.empty()) args.insert(args.end(), {"-r", range});
      args.push_back(url);
      // After one failed range the remaining ones are not requested.
      ok = ok && Run(args, target);
    }
    std::string line;
    // Inside the timed span, because the client's time includes its digest check too. A match also
    // shows that the ranges were joined in the right order.
    ok = ok && Run({"md5sum", target}, sums, &line) && line.substr(0, 32) == b.md5s[size];
    const double seconds = Seconds(start);
    if (!ok) state.SkipWithError("curl download failed");
    // curl runs in a child process, so this process's memory says nothing about it and 0 is
    // passed.
    Record(b.curl[size], state, size, seconds, 0);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

BENCHMARK(BM_DownloadFile)->Arg(0)->Arg(1)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlDownload)->Arg(0)->Arg(1)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);

// Takes a copy, so the caller's run order survives the sort. Three runs give the middle one; an
// even count gives the upper of the two middle values.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Print(std::uint64_t size, const Figures& ours, const Figures& curl) {
  auto mm = [](const std::vector<double>& v, bool max) {
    return v.empty() ? 0.0 : (max ? *std::max_element(v.begin(), v.end()) : *std::min_element(v.begin(), v.end()));
  };
  // Client over curl: medians of 450 and 500 give 0.90. Without curl figures the ratio is 0.
  const double ratio = Median(curl.mbps) > 0 ? Median(ours.mbps) / Median(curl.mbps) : 0;
  std::printf("%5llu MiB  client MB/s min %.1f median %.1f max %.1f (peak +%.1f MiB)  curl+md5sum MB/s min %.1f "
              "median %.1f max %.1f  ratio %.2f (target >= 0.9)\n",
              static_cast<unsigned long long>(size / kMiB), mm(ours.mbps, false), Median(ours.mbps),
              mm(ours.mbps, true), ours.peakMiB, mm(curl.mbps, false), Median(curl.mbps), mm(curl.mbps, true),
              ratio);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Bench bench;
  g_bench = &bench;
  const bool ready = Setup(bench);
  if (!ready) {
    std::printf("set-up failed: stand-in album cloud, curl, md5sum or the transfer and crypto modules missing\n");
  } else {
    benchmark::RunSpecifiedBenchmarks();
    // A size left out by a benchmark filter gets empty Figures from operator[] and prints as
    // zeros.
    for (std::uint64_t size : kSizes) Print(size, bench.ours[size], bench.curl[size]);
  }
  // The client goes first, while the server it talks to and the host it was given still exist.
  bench.client.reset();
  bench.album.Stop();
  std::error_code ec;
  std::filesystem::remove_all(bench.folder, ec);
  benchmark::Shutdown();
  return ready ? 0 : 1;
}
