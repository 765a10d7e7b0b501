// The cloud-disk client's transfers of a 256 MiB file against the curl program moving the same
// bytes to and from the same stand-in file service in the same run:
// - Upload (one PUT of the whole file) against curl -T (target ratio at least 0.8);
// - RangeUpload in 8 MiB parts against one curl run sending the same parts (target at least 0.8);
// - Download against curl -o (target at least 0.9), and against curl -o followed by md5sum.
// The stand-in cloud runs in a child process (this program, started again), so the peak memory
// and CPU figures are the client's own: whole upload about the file, part upload about one part.
// On a loaded machine the CPU seconds are the steadier figure: the client's download also takes
// the digest of every byte, which curl does not.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "base/PocoCommon.h"
#include "bench/MemoWeave/BenchFolder.h"
#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/StandinCloud.h"
#include "outside/weavehost/RecordingController.h"
#include "bench/support/BenchTools.h"

namespace {

using benchsupport::PeakMiBSince;
using benchsupport::ResetPeak;

using namespace SyncService;
using Clock = std::chrono::steady_clock;

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kFileSize = 256 * kMiB;
constexpr int64_t kPartSize = 8 * kMiB;
constexpr int kParts = static_cast<int>(kFileSize / kPartSize);
constexpr int kIterations = 3;
constexpr int kDownloadRounds = 5;
const char* const kServerVariable = "CLOUD_DISK_BENCH_SERVER";
const char* const kOpenId = "open-bench";
const char* const kToken = "tok-bench";

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// ---- the stand-in cloud in a child process -------------------------------------------------

int RunServer() {
  standin::cloud::StandinCloud cloud;
  if (!cloud.Start()) return 1;
  cloud.AddAccount(kOpenId, kToken);
  cloud.SetKeptBytesLimit(2 * kFileSize);
  cloud.SetPartRule(kPartSize, kPartSize);
  std::printf("%s\n", cloud.BaseUrl().c_str());
  std::fflush(stdout);
  benchsupport::ServeUntilInputCloses(cloud);
  cloud.Stop();
  return 0;
}

// ---- memory --------------------------------------------------------------------------------

double CpuSeconds(const rusage& usage) {
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User and system time of this process, every thread included.
double OwnCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return CpuSeconds(usage);
}

// Runs curl with an argument vector; its peak resident size in MiB through peakMiB, its CPU time
// through cpuSeconds.
bool RunCurl(const std::vector<std::string>& args, double* peakMiB, double* cpuSeconds) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, STDOUT_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return false;
  if (peakMiB) *peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (cpuSeconds) *cpuSeconds = CpuSeconds(usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- the client side -----------------------------------------------------------------------

struct Figures {
  double mbps = 0;
  double peakMiB = 0;
  double cpuSeconds = 0;  // the least of the runs
};

struct Bench {
  benchsupport::ChildServer server;
  weavehost::RecordingController controller;
  std::unique_ptr<DatabaseHelper> database;
  std::unique_ptr<AccountHelper> account;
  std::unique_ptr<CloudDiskClientModule> client;
  std::string folder;
  std::string source;
  std::vector<std::string> partFiles;
  std::list<std::string> partSums;
  std::string checkSum;
  std::string downloadMetaId;
  Figures upload, curlUpload, range, curlRange, download, curlDownload;
  // Per download round: the reference's time over the client's.
  std::vector<double> plainRatios, fairRatios;
  double fairCpu = 0;  // curl plus md5sum, the least of the rounds
  bool ready = false;

  bool Setup(const std::string& self) {
    folder = memoweave_bench::MakeBenchFolder("cloud-disk-bench");
    if (folder.empty() || !server.Start(self, kServerVariable)) return false;
    source = folder + "/source.bin";
    {
      std::ofstream out(source, std::ios::binary);
      std::string block(static_cast<std::size_t>(kMiB), '\0');
      unsigned x = 7;
      for (int64_t m = 0; m < kFileSize / kMiB; ++m) {
        for (auto& c : block) {
          x = x * 1103515245u + 12345u;
          c = static_cast<char>(x >> 16);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    checkSum = PocoCommon::GetFileMD5(source);
    std::ifstream in(source, std::ios::binary);
    std::string part(static_cast<std::size_t>(kPartSize), '\0');
    for (int i = 0; i < kParts; ++i) {
      in.read(&part[0], static_cast<std::streamsize>(part.size()));
      partFiles.push_back(folder + "/part" + std::to_string(i));
      std::ofstream(partFiles.back(), std::ios::binary).write(part.data(), static_cast<std::streamsize>(part.size()));
      partSums.push_back(PocoCommon::GetStrMD5(part.data(), static_cast<long long>(part.size())));
    }

    NoteControlInfo* control = NoteControlInfo::GetInstance();
    control->SetControl(NoteControlInfo::SyncOn);
    controller.SetHost(server.baseUrl);
    control->SetSyncController(&controller);
    control->UpdateHostAddr();
    database = std::make_unique<DatabaseHelper>();
    if (!database->ConfigDBPath(folder.c_str())) return false;
    control->SetDatabaseHelper(database.get());
    account = std::make_unique<AccountHelper>();
    if (!account->Init()) return false;
    account->SetOpenID(kOpenId);
    account->SetToken(kToken);
    control->SetAccountHelper(account.get());
    client = std::make_unique<CloudDiskClientModule>(account.get());
    if (!client->Init(false)) return false;
    // The file the downloads fetch.
    auto seed = Announced("download-seed");
    int64_t version = 0;
    bool reset = false;
    int32_t code = 0;
    if (!seed || !client->Upload(seed, version, reset, code)) return false;
    downloadMetaId = seed->metaId;
    ready = true;
    return ready;
  }

  void Teardown() {
    client.reset();
    NoteControlInfo* control = NoteControlInfo::GetInstance();
    control->SetAccountHelper(nullptr);
    account.reset();
    control->SetDatabaseHelper(nullptr);
    database.reset();
    controller.SetHost("");
    control->UpdateHostAddr();
    control->SetSyncController(nullptr);
    if (!folder.empty()) {
      std::error_code ignored;
      for (const auto& p : partFiles) std::remove(p.c_str());
      std::remove(source.c_str());
      std::remove((folder + "/target.bin").c_str());
      std::remove((folder + "/curl-target.bin").c_str());
      std::remove((folder + "/NoteSync.db").c_str());
      ::rmdir(folder.c_str());
    }
  }

  // Gives the file new content (its first byte), so the service cannot take it as one it already
  // holds and skip the upload.
  void Vary(int n) {
    const char mark = static_cast<char>('A' + n % 26);
    for (const std::string& path : {source, partFiles.front()}) {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(0);
      f.write(&mark, 1);
    }
    checkSum = PocoCommon::GetFileMD5(source);
    partSums.front() = PocoCommon::GetFileMD5(partFiles.front());
  }

  std::shared_ptr<File> Announced(const std::string& guid) {
    static int variant = 0;
    Vary(++variant);
    auto file = std::make_shared<File>();
    file->guid = guid;
    file->name = "source.bin";
    file->path = source;
    file->fileSize = kFileSize;
    file->checkSum = checkSum;
    file->checkSumVersion = "1";
    file->metaType = 3;
    file->mimeType = "bin";
    CloudDiskFileInfo info;
    int32_t code = 0;
    if (!client->PreUpload(file, info, code)) return nullptr;
    return file;
  }

  std::string UploadToken() {
    std::string token;
    client->GetReusableToken(token);
    return token;
  }

  std::vector<std::string> CurlHead(const std::string& token, const std::string& metaId) {
    return {"curl", "-s", "-f", "-X", "PUT",
            "-H", "Content-Type: application/octet-stream;charset=UTF-8",
            "-H", "x-yun-ststoken: " + token,
            "-H", "x-yun-openid: " + std::string(kOpenId),
            "-H", "x-yun-metaid: " + metaId,
            "-H", "x-yun-checksum-version: 1",
            "-H", "x-biz-source: " + NoteControlInfo::clientSource,
            "-H", "x-biz-version: " + NoteControlInfo::clientVersion,
            "-H", "Expect:"};
  }
};

Bench* g_bench = nullptr;

void Record(Figures& f, benchmark::State& state, double seconds, double peakMiB, double cpuSeconds) {
  state.SetIterationTime(seconds);
  const double mbps = static_cast<double>(kFileSize) / kMiB / seconds;
  f.mbps = f.mbps == 0 ? mbps : std::max(f.mbps, mbps);
  f.peakMiB = std::max(f.peakMiB, peakMiB);
  f.cpuSeconds = f.cpuSeconds == 0 ? cpuSeconds : std::min(f.cpuSeconds, cpuSeconds);
}

void BM_Upload(benchmark::State& state) {
  Bench& b = *g_bench;
  int n = 0;
  for (auto _ : state) {
    auto file = b.Announced("whole-" + std::to_string(n++));
    b.UploadToken();
    const int64_t base = ResetPeak();
    const double cpu = OwnCpuSeconds();
    const auto start = Clock::now();
    int64_t version = 0;
    bool reset = false;
    int32_t code = 0;
    if (!file || !b.client->Upload(file, version, reset, code)) state.SkipWithError("Upload failed");
    Record(b.upload, state, Seconds(start), PeakMiBSince(base), OwnCpuSeconds() - cpu);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_CurlUpload(benchmark::State& state) {
  Bench& b = *g_bench;
  int n = 0;
  for (auto _ : state) {
    auto file = b.Announced("curl-whole-" + std::to_string(n++));
    const std::string token = b.UploadToken();
    std::vector<std::string> args = b.CurlHead(token, file ? file->metaId : "");
    args.insert(args.end(), {"-H", "x-yun-checksum: " + b.checkSum, "-T", b.source,
                             b.server.baseUrl + standin::cloud::paths::kUpload});
    const auto start = Clock::now();
    double peak = 0;
    double cpu = 0;
    if (!file || !RunCurl(args, &peak, &cpu)) state.SkipWithError("curl upload failed");
    Record(b.curlUpload, state, Seconds(start), peak, cpu);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_RangeUpload(benchmark::State& state) {
  Bench& b = *g_bench;
  int n = 0;
  for (auto _ : state) {
    auto file = b.Announced("parts-" + std::to_string(n++));
    std::string first;
    b.client->GetReusableToken(first);
    const int64_t base = ResetPeak();
    const double cpu = OwnCpuSeconds();
    const auto start = Clock::now();
    bool ok = file != nullptr;
    std::string failure = file ? std::string() : "pre-upload failed";
    auto sum = b.partSums.begin();
    for (int i = 0; ok && i < kParts; ++i, ++sum) {
      stFileUploadInfo plan;
      plan.bPart = true;
      plan.llPartSize = kPartSize;
      plan.nPartIndex = i;
      int64_t version = 0;
      bool reset = false;
      int32_t code = 0;
      ok = b.client->GetCurl()->CreateUploadInfo(b.source, &plan) &&
           b.client->RangeUpload(file, plan, *sum, kPartSize, version, reset, code);
      if (!ok) failure = "part " + std::to_string(i) + " failed with code " + std::to_string(code);
      if (plan.pSendBuf) {
        std::free(plan.pSendBuf->pData);
        std::free(plan.pSendBuf);
      }
    }
    const double seconds = Seconds(start);
    const double peak = PeakMiBSince(base);
    const double cpuUsed = OwnCpuSeconds() - cpu;
    bool reset = false;
    int32_t code = 0;
    if (ok && !b.client->ConfirmRangeUpload(file, b.partSums, reset, code))
      failure = "confirmation failed with code " + std::to_string(code);
    if (!failure.empty()) state.SkipWithError(failure.c_str());
    Record(b.range, state, seconds, peak, cpuUsed);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_CurlRangeUpload(benchmark::State& state) {
  Bench& b = *g_bench;
  int n = 0;
  for (auto _ : state) {
    auto file = b.Announced("curl-parts-" + std::to_string(n++));
    const std::string token = b.UploadToken();
    // One curl run, one kept-alive connection, the parts one after another.
    std::vector<std::string> args;
    auto sum = b.partSums.begin();
    for (int i = 0; i < kParts; ++i, ++sum) {
      std::vector<std::string> head = b.CurlHead(token, file ? file->metaId : "");
      if (i > 0) head.erase(head.begin());  // "curl" only once
      if (i > 0) args.push_back("--next");
      args.insert(args.end(), head.begin(), head.end());
      args.insert(args.end(), {"-H", "x-yun-partidx: " + std::to_string(i), "-H",
                               "x-yun-length: " + std::to_string(kPartSize), "-H", "x-yun-checksum: " + *sum, "-T",
                               b.partFiles[static_cast<std::size_t>(i)],
                               b.server.baseUrl + standin::cloud::paths::kRangeUpload});
    }
    const auto start = Clock::now();
    double peak = 0;
    double cpu = 0;
    if (!file || !RunCurl(args, &peak, &cpu)) state.SkipWithError("curl part upload failed");
    Record(b.curlRange, state, Seconds(start), peak, cpu);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

std::string Encoded(const std::string& text) {
  std::string out;
  char hex[4];
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// One round: the client's Download, curl -o, and the fair reference, curl -o followed by md5sum
// of the file (the client checks the service's digest of every byte it receives; curl -o does not).
// Rounds interleave the three so that each ratio compares runs under the same load.
void BM_DownloadRounds(benchmark::State& state) {
  Bench& b = *g_bench;
  auto file = std::make_shared<File>();
  file->metaId = b.downloadMetaId;
  file->uploadUrl = b.server.baseUrl + standin::cloud::paths::kFileService;
  file->metaType = 3;
  file->path = b.folder + "/target.bin";
  const std::string target = b.folder + "/curl-target.bin";
  for (auto _ : state) {
    const int64_t base = ResetPeak();
    const double cpu = OwnCpuSeconds();
    auto start = Clock::now();
    int32_t code = 0;
    if (b.downloadMetaId.empty() || !b.client->Download(file, code)) state.SkipWithError("Download failed");
    const double ours = Seconds(start);
    Record(b.download, state, ours, PeakMiBSince(base), OwnCpuSeconds() - cpu);

    // Each curl run takes a token of its own, as each Download does.
    auto url = [&] {
      std::string token;
      b.client->GetTempToken(token);
      return b.server.baseUrl + standin::cloud::paths::kDownload + "?stsToken=" + Encoded(token) +
             "&openid=" + kOpenId + "&metaId=" + b.downloadMetaId + "&asMedia=false";
    };
    double peak = 0;
    double curlCpu = 0;
    start = Clock::now();
    if (!RunCurl({"curl", "-s", "-f", "-o", target, url()}, &peak, &curlCpu)) state.SkipWithError("curl download failed");
    const double plain = Seconds(start);
    Figures& curlFigures = b.curlDownload;
    curlFigures.mbps = std::max(curlFigures.mbps, static_cast<double>(kFileSize) / kMiB / plain);
    curlFigures.peakMiB = std::max(curlFigures.peakMiB, peak);
    curlFigures.cpuSeconds = curlFigures.cpuSeconds == 0 ? curlCpu : std::min(curlFigures.cpuSeconds, curlCpu);

    const std::string fairUrl = url();
    double md5Cpu = 0;
    start = Clock::now();
    if (!RunCurl({"curl", "-s", "-f", "-o", target, fairUrl}, nullptr, &curlCpu) ||
        !RunCurl({"md5sum", target}, nullptr, &md5Cpu))
      state.SkipWithError("curl download with md5sum failed");
    const double fair = Seconds(start);
    b.plainRatios.push_back(plain / ours);
    b.fairRatios.push_back(fair / ours);
    b.fairCpu = b.fairCpu == 0 ? curlCpu + md5Cpu : std::min(b.fairCpu, curlCpu + md5Cpu);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

BENCHMARK(BM_Upload)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlUpload)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeUpload)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlRangeUpload)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadRounds)->UseManualTime()->Iterations(kDownloadRounds)->Unit(benchmark::kMillisecond);

void PrintRatio(const char* what, const Figures& ours, const Figures& curl, double target) {
  std::printf(
      "%-12s client %7.1f MB/s (peak +%.0f MiB, cpu %.2f s)  curl %7.1f MB/s (peak %.0f MiB, cpu %.2f s)  ratio %.2f "
      "(target >= %.1f)\n",
      what, ours.mbps, ours.peakMiB, ours.cpuSeconds, curl.mbps, curl.peakMiB, curl.cpuSeconds,
      curl.mbps > 0 ? ours.mbps / curl.mbps : 0.0, target);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(kServerVariable)) return RunServer();
  ::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 1;
  self[length] = '\0';
  Bench bench;
  g_bench = &bench;
  if (!bench.Setup(self)) {
    std::printf("set-up failed: stand-in cloud, database or libWireFetch.dylib missing\n");
    bench.Teardown();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  std::printf("256 MiB file, best of %d runs each (CPU: the least):\n", kIterations);
  PrintRatio("Upload", bench.upload, bench.curlUpload, 0.8);
  PrintRatio("RangeUpload", bench.range, bench.curlRange, 0.8);
  PrintRatio("Download", bench.download, bench.curlDownload, 0.9);
  std::printf("Download over %d rounds, ratio min / median / max (target >= 0.9 at the median):\n", kDownloadRounds);
  std::printf("  plain, against curl -o:                %s\n",
              benchsupport::Spread(bench.plainRatios, "%.2f / %.2f / %.2f").c_str());
  std::printf("  fair, against curl -o and then md5sum: %s  (reference cpu %.2f s)\n",
              benchsupport::Spread(bench.fairRatios, "%.2f / %.2f / %.2f").c_str(), bench.fairCpu);
  bench.Teardown();
  benchmark::Shutdown();
  return 0;
}
