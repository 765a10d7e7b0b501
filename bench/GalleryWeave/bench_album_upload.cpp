// The album client's ranged upload of a 256 MiB file in 32 MiB parts (pre-upload, one STS token,
// eight parts with their digests, the range confirm) to the stand-in album cloud, against the
// curl program making the same requests with the same headers, each part's digest taken by
// md5sum in the same timed loop; one connection per request on both sides, as the transfer
// module opens one per request. The stand-in runs in a child process, so the client's peak
// memory is its own: about one part. Target: at least 0.9 of curl's MB/s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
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
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <json/json.h>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "base/UploadPlanBuffer.h"
#include "outside/cloud/album/AlbumCloud.h"
#include "outside/weavehost/RecordingController.h"
#include "bench/support/BenchTools.h"

extern char** environ;

namespace {

using benchsupport::ResetPeak;

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kMiB = 1048576;
constexpr std::int64_t kFileSize = 256 * kMiB;
constexpr std::int64_t kPartSize = 32 * kMiB;
constexpr int kIterations = 3;
const char* const kOpenId = "bench-u1";
const char* const kToken = "bench-login-token";
const char* const kServerVariable = "ALBUM_UPLOAD_BENCH_SERVER";
const char* const kCommonHeaders[] = {"openId: bench-u1", "token: bench-login-token", "source: 4",
                                      "version: 3006000.20240321171112"};

int RunServer() {
  standin::cloud::AlbumCloud album;
  if (!album.Start()) return 1;
  album.AddAccount(kOpenId, kToken, 64LL << 30);
  album.SetPartSize(kPartSize);
  std::printf("%s\n", album.BaseUrl().c_str());
  std::fflush(stdout);
  benchsupport::ServeUntilInputCloses(album);
  album.Stop();
  return 0;
}

// Runs a program; its standard output in *out when given.
bool Run(const std::vector<std::string>& args, std::string* out = nullptr) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipefd[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  if (rc != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  if (out) *out = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Json::Value ParseJson(const std::string& text) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  return root;
}

std::string RandomHex(std::mt19937& gen) {
  static const char kHex[] = "0123456789abcdef";
  std::string s(32, '0');
  for (auto& c : s) c = kHex[gen() & 15];
  return s;
}

struct Figures {
  std::vector<double> mbps;
  double peakMiB = 0;
};

struct Bench {
  benchsupport::ChildServer server;
  weavehost::RecordingController host;
  std::unique_ptr<AlbumSpace::AlbumHttpReq> client;
  std::string folder;
  std::string file;
  std::string md5;
  std::vector<std::string> partFiles;
  std::mt19937 gen{11};
  Figures ours, curl;
};
Bench* g_bench = nullptr;

bool Setup(Bench& b, const std::string& self) {
  char pattern[] = "/var/tmp/album-upload-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return false;
  b.folder = pattern;
  if (!b.server.Start(self, kServerVariable)) return false;
  b.file = b.folder + "/source.mp4";
  {
    std::ofstream out(b.file, std::ios::binary);
    std::string block(static_cast<std::size_t>(kMiB), '\0');
    unsigned x = 7;
    for (std::int64_t m = 0; m < kFileSize / kMiB; ++m) {
      for (auto& c : block) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  // curl sends a part from a file of its own: split once, outside the timing.
  std::ifstream in(b.file, std::ios::binary);
  std::string part(static_cast<std::size_t>(kPartSize), '\0');
  for (std::int64_t i = 0; i < kFileSize / kPartSize; ++i) {
    in.read(&part[0], kPartSize);
    b.partFiles.push_back(b.folder + "/part" + std::to_string(i));
    std::ofstream(b.partFiles.back(), std::ios::binary).write(part.data(), kPartSize);
  }
  std::string out;
  if (!Run({"md5sum", b.file}, &out) || out.size() < 32) return false;
  b.md5 = out.substr(0, 32);
  b.client = std::make_unique<AlbumSpace::AlbumHttpReq>();
  if (!b.client->HasTransferModule() || !b.client->HasCryptoModule()) return false;
  b.client->m_serverUrl = b.server.baseUrl;
  b.client->UpdateUserInfo(kToken, kOpenId);
  b.client->Initialize(&b.host);
  return true;
}

// The announced checksum is a new one each time, so the cloud never finds the bytes it holds.
AlbumSpace::stPreUploadReq Announcement(Bench& b) {
  AlbumSpace::stPreUploadReq req;
  req.fileName = "source.mp4";
  req.fileSize = kFileSize;
  req.checkSum = RandomHex(b.gen);
  req.checkSumVersion = "1";
  req.mediaType = 3;
  return req;
}

void Record(Figures& f, benchmark::State& state, double seconds, double peakMiB) {
  state.SetIterationTime(seconds);
  f.mbps.push_back(static_cast<double>(kFileSize) / static_cast<double>(kMiB) / seconds);
  f.peakMiB = std::max(f.peakMiB, peakMiB);
}

void BM_RangeUploadReq(benchmark::State& state) {
  Bench& b = *g_bench;
  for (auto _ : state) {
    const int64_t baseline = ResetPeak();
    const auto start = Clock::now();
    AlbumSpace::stPreUploadReq req = Announcement(b);
    AlbumSpace::stPreUploadResp resp;
    std::string data;
    bool ok = b.client->PreUploadReqFromData(req, resp, data) && b.client->SetStsTokenBean(true) == 0 &&
              resp.partsCount == static_cast<int>(kFileSize / kPartSize);
    b.client->UploadBegin(kFileSize);
    std::vector<std::string> sums;
    stFileUploadInfo plan;
    SystemTool::UploadPlanBuffer owned(plan);
    for (int i = 0; ok && i < resp.partsCount; ++i) {
      plan.bPart = true;
      plan.llPartSize = resp.partSize;
      plan.nPartIndex = i;
      std::string sum;
      ok = b.client->RangeUploadReq(resp.uploadUrl, 0, resp.dataMetaId, i, sum, 1, 0, b.file, &plan) == 0;
      sums.push_back(sum);
    }
    long long version = 0;
    ok = ok && b.client->ConfirmRangeUploadReq(resp.dataMetaId, sums, b.md5, version);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) state.SkipWithError("RangeUploadReq failed");
    Record(b.ours, state, seconds, benchsupport::PeakMiBSince(baseline));
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

std::vector<std::string> CurlHead(const char* contentType) {
  std::vector<std::string> args = {"curl", "-s", "-f", "-H", "Expect:", "-H", contentType};
  for (const char* h : kCommonHeaders) args.insert(args.end(), {"-H", h});
  return args;
}

void BM_CurlRangeUpload(benchmark::State& state) {
  Bench& b = *g_bench;
  const std::string api = b.server.baseUrl + "/talbum/api/suite/pc/meta/";
  for (auto _ : state) {
    const auto start = Clock::now();
    AlbumSpace::stPreUploadReq req = Announcement(b);
    Json::Value body(Json::objectValue);
    body["fileName"] = req.fileName;
    body["fileSize"] = static_cast<Json::Int64>(req.fileSize);
    body["checkSum"] = req.checkSum;
    body["checkSumVersion"] = "1";
    body["mediaType"] = 3;
    std::string out;
    std::vector<std::string> args = CurlHead("Content-Type: application/json;charset=UTF-8");
    args.insert(args.end(), {"-X", "POST", "--data-binary", Json::FastWriter().write(body), api + "preUpload.do"});
    bool ok = Run(args, &out);
    const Json::Value pre = ParseJson(out)["data"];
    args = CurlHead("Content-Type: application/json;charset=UTF-8");
    args.insert(args.end(), {"-X", "POST", "--data-binary", "", api + "getStsToken.do"});
    ok = ok && Run(args, &out);
    const std::string sts = ParseJson(out)["data"]["stsToken"].asString();
    const std::string metaId = pre["metaId"].asString();
    Json::Value confirm(Json::objectValue);
    confirm["metaId"] = metaId;
    for (std::size_t i = 0; ok && i < b.partFiles.size(); ++i) {
      ok = Run({"md5sum", b.partFiles[i]}, &out) && out.size() >= 32;
      const std::string sum = out.substr(0, 32);
      confirm["checkSumList"].append(sum);
      args = CurlHead("Content-Type: application/octet-stream;charset=UTF-8");
      args.insert(args.end(), {"-H", "x-yun-ststoken: " + sts, "-H", "x-yun-metaid: " + metaId, "-H",
                               "x-yun-checksum: " + sum, "-H", "x-yum-checksum-version: 1", "-H", "x-yun-mode: 0",
                               "-H", "x-yun-partidx: " + std::to_string(i), "-H",
                               "x-yun-length: " + std::to_string(kPartSize), "-T", b.partFiles[i],
                               pre["uploadUrl"].asString() + "/api/file/rangeUpload.do"});
      ok = ok && Run(args, &out) && ParseJson(out)["code"].asInt() == 0;
    }
    confirm["singlePartCheckSum"] = b.md5;
    args = CurlHead("Content-Type: application/json;charset=UTF-8");
    args.insert(args.end(),
                {"-X", "POST", "--data-binary", Json::FastWriter().write(confirm), api + "confirmRangeUpload.do"});
    ok = ok && Run(args, &out) && ParseJson(out)["code"].asInt() == 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) state.SkipWithError("curl upload failed");
    Record(b.curl, state, seconds, 0);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

BENCHMARK(BM_RangeUploadReq)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlRangeUpload)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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
  int rc = 0;
  {
    Bench bench;
    g_bench = &bench;
    if (!Setup(bench, self)) {
      std::printf("set-up failed: stand-in album cloud, md5sum or the transfer and crypto modules missing\n");
      rc = 1;
    } else {
      benchmark::RunSpecifiedBenchmarks();
      auto mm = [](const std::vector<double>& v, bool max) {
        return v.empty() ? 0.0 : (max ? *std::max_element(v.begin(), v.end()) : *std::min_element(v.begin(), v.end()));
      };
      const double ratio = Median(bench.curl.mbps) > 0 ? Median(bench.ours.mbps) / Median(bench.curl.mbps) : 0;
      std::printf("256 MiB in 32 MiB parts  client MB/s min %.1f median %.1f max %.1f (peak +%.1f MiB)  "
                  "curl+md5sum MB/s min %.1f median %.1f max %.1f  ratio %.2f (target >= 0.9)\n",
                  mm(bench.ours.mbps, false), Median(bench.ours.mbps), mm(bench.ours.mbps, true), bench.ours.peakMiB,
                  mm(bench.curl.mbps, false), Median(bench.curl.mbps), mm(bench.curl.mbps, true), ratio);
    }
    bench.client.reset();
    std::error_code ec;
    std::filesystem::remove_all(bench.folder, ec);
  }
  benchmark::Shutdown();
  return rc;
}
