// The first document sync of 1,000 documents (4 KiB to 2 MiB, log-uniform sizes of a fixed seed,
// 50 of them in the recycle bin) from the stand-in cloud on loopback, the store and the files in a
// fresh folder on disk (/var/tmp unless MEMOWEAVE_BENCH_DIR names another), then a poll that finds
// nothing. Runs (MEMOWEAVE_BENCH_RUNS, default 5), min/median/max; run it pinned to two cores
// (taskset -c A,B), since the stand-in, the pool and curl then share them as on a small machine:
// - server time: the union of the stand-in's served spans; client overhead: the sync's wall time
//   minus that. Target: overhead <= 1.0 x server time.
// - the fair reference: curl making the pass's own requests per document (file information, a
//   download token, the download; bodies and headers copied from the pass's request log) in the
//   pass's order, two documents at a time (two curl runs, each keeping its connection), once as
//   they are and once with `md5sum` over each run's files after it, as the pass checks each file's
//   digest. Ratio reference/sync, target >= 0.9 against the one with MD5.
// - the plain reference: curl fetching only the same files, two at a time (one `curl --parallel
//   --parallel-max 2` run, one download token for every URL). Ratio curl/sync.
// - documents/s and store commits per document (a commit hook on every connection the table
//   module opens).
// MEMOWEAVE_BENCH_DOCS sets another number of documents.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <json/json.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Common/Model/DocumentDBModule.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Common/Model/UserDBModule.h"
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocDBHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocSyncController.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSync.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSyncProxy.h"
#include "Plugins/MemoWeave/Doc/DocSyncParam.h"
#include "bench/support/BenchTools.h"
#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/StandinCloud.h"
#include "outside/cloud/SyncStore.h"
#include "outside/weavehost/RecordingController.h"

namespace {
std::atomic<long> g_commits{0};

int CountCommit(void*) {
  ++g_commits;
  return 0;
}
}  // namespace

// Every connection the table module opens passes here (the executable's definition, exported,
// comes before the SQLite library's) and gets a hook that counts its commits.
extern "C" __attribute__((visibility("default"))) int sqlite3_open_v2(const char* name, sqlite3** db, int flags,
                                                                    const char* vfs) {
  using Open = int (*)(const char*, sqlite3**, int, const char*);
  using Hook = void* (*)(sqlite3*, int (*)(void*), void*);
  // The table module is loaded on its own: its SQLite library is reached by name.
  static void* const library = ::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD);
  static const Open real = reinterpret_cast<Open>(::dlsym(library ? library : RTLD_NEXT, "sqlite3_open_v2"));
  static const Hook hook = reinterpret_cast<Hook>(::dlsym(library ? library : RTLD_NEXT, "sqlite3_commit_hook"));
  const int rc = real ? real(name, db, flags, vfs) : SQLITE_ERROR;
  if (rc == SQLITE_OK && hook && db && *db) hook(*db, &CountCommit, nullptr);
  return rc;
}

namespace {

using namespace SyncService;
using Clock = std::chrono::steady_clock;
namespace paths = standin::cloud::paths;

constexpr int kDefaultDocs = 1000;
constexpr int kRecycled = 50;
constexpr int kDefaultRuns = 5;
constexpr std::size_t kMinBytes = 4 * 1024;
constexpr std::size_t kMaxBytes = 2 * 1024 * 1024;
constexpr unsigned kSeed = 20261218;
constexpr double kOverheadTarget = 1.0;
constexpr double kCurlTarget = 0.9;
constexpr int kFairWorkers = 2;
const char* const kOpenId = "open-docsync-bench";
const char* const kToken = "tok-docsync-bench";

double SecondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User and system time of every thread of this process so far: the pass and the stand-in.
double ProcessCpuSeconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string UrlEncoded(const std::string& text) {
  std::string out;
  char hex[4];
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

struct Seeded {
  std::vector<std::string> metaIds;
  std::uint64_t bytes = 0;
};

// The account's documents: sizes log-uniform in [4 KiB, 2 MiB], the last kRecycled in the bin.
Seeded Seed(standin::cloud::StandinCloud& cloud, int docs) {
  Seeded out;
  std::mt19937 random(kSeed);
  std::uniform_real_distribution<double> exponent(std::log(double(kMinBytes)), std::log(double(kMaxBytes)));
  const long long now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  for (int i = 0; i < docs; ++i) {
    const std::size_t size = static_cast<std::size_t>(std::exp(exponent(random)));
    std::string bytes(size, '\0');
    for (std::size_t b = 0; b < size; b += 4) {
      const std::uint32_t word = random();
      for (std::size_t k = 0; k < 4 && b + k < size; ++k) bytes[b + k] = static_cast<char>(word >> (8 * k));
    }
    const std::string guid = "doc-" + std::to_string(i);
    Json::Value d(Json::objectValue);
    d["guid"] = guid;
    d["name"] = guid + ".pdf";
    d["mime"] = "pdf";
    d["documentKey"] = cloud.SeedFile(kOpenId, guid + ".pdf", bytes, 3, "pdf");
    d["domainAddr"] = cloud.FileServiceUrl();
    d["documentSize"] = static_cast<int>(size);
    d["deleted"] = i >= docs - kRecycled ? 0 : 1;
    d["createTime"] = static_cast<Json::Int64>(now - 1000);
    d["updateTime"] = static_cast<Json::Int64>(now - i);
    cloud.SeedElement(kOpenId, standin::cloud::kSyncDocuments, "documents", d);
    out.metaIds.push_back(d["documentKey"].asString());
    out.bytes += size;
  }
  return out;
}

struct Figures {
  double wall = 0, server = 0, pollWall = 0, curlWall = 0, fairWall = 0, fairMd5Wall = 0, commitsPerDoc = 0, cpu = 0;
  bool ok = false;
};

// A text as a quoted string of a curl config file.
std::string ConfigString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The config lines of one recorded POST: its URL, its headers as the pass sent them (curl adds
// its own Host, Accept and Content-Length), its body.
std::string ConfigPost(const std::string& base, const standin::cloud::CloudRequest& request) {
  std::string out = "url = " + ConfigString(base + request.path) + "\n";
  for (const auto& h : request.headers) {
    std::string name = h.first;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "host" || name == "accept" || name == "content-length" || name == "expect") continue;
    // "Name;" sends a header whose value is blank, as the pass does.
    const bool blank = h.second.find_first_not_of(' ') == std::string::npos;
    out += "header = " + ConfigString(blank ? h.first + ";" : h.first + ": " + h.second) + "\n";
  }
  return out + "data-binary = " + ConfigString(request.body) + "\noutput = \"/dev/null\"\nfail\n";
}

// The fair reference: every document's file information, download token and download, in seed
// order, documents shared out in turn between the workers; each worker is one curl run (one kept
// connection), then with md5 one md5sum over its files. Its wall time, or a negative one when a
// request, a file or the pass's log is missing.
double RunFairReference(const std::string& folder, const std::string& base, const Seeded& seeded,
                        const std::vector<standin::cloud::CloudRequest>& log, const std::string& token, bool md5) {
  std::map<std::string, const standin::cloud::CloudRequest*> infoOf;
  const standin::cloud::CloudRequest* tokenRequest = nullptr;
  for (const auto& r : log) {
    if (r.path == paths::kFileInfo && r.isJson) infoOf[r.json["metaId"].asString()] = &r;
    if (r.path == paths::kStsToken && !tokenRequest) tokenRequest = &r;
  }
  if (!tokenRequest) {
    std::fprintf(stderr, "fair reference: the pass asked no download token\n");
    return -1;
  }
  std::vector<std::string> configs(kFairWorkers);
  std::vector<std::vector<std::string>> sums(kFairWorkers, std::vector<std::string>{"md5sum"});
  for (std::size_t i = 0; i < seeded.metaIds.size(); ++i) {
    const auto info = infoOf.find(seeded.metaIds[i]);
    if (info == infoOf.end()) {
      std::fprintf(stderr, "fair reference: the pass asked no file information for %s\n", seeded.metaIds[i].c_str());
      return -1;
    }
    const std::size_t w = i % kFairWorkers;
    const std::string output = folder + "/fair-" + std::to_string(i) + ".bin";
    // curl's "next" stands between two requests, never after the last.
    if (!configs[w].empty()) configs[w] += "next\n";
    configs[w] += ConfigPost(base, *info->second) + "next\n" + ConfigPost(base, *tokenRequest) + "next\n";
    configs[w] += "url = " +
                  ConfigString(base + paths::kDownload + "?stsToken=" + UrlEncoded(token) + "&openid=" + kOpenId +
                               "&metaId=" + seeded.metaIds[i] + "&asMedia=false") +
                  "\noutput = " + ConfigString(output) + "\nfail\n";
    sums[w].push_back(output);
  }
  for (int w = 0; w < kFairWorkers; ++w) {
    std::ofstream out(folder + "/fair-" + std::to_string(w) + ".config", std::ios::binary);
    out << configs[w];
  }
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < kFairWorkers; ++w)
    workers.emplace_back([&, w] {
      const std::string config = folder + "/fair-" + std::to_string(w) + ".config";
      const std::string out = folder + "/fair-" + std::to_string(w) + ".out";
      if (benchsupport::RunProgram({"curl", "-sS", "-K", config}, out) != 0) {
        failed = true;
        std::fprintf(stderr, "fair reference: %s\n", benchsupport::ReadText(out).c_str());
      }
      if (md5 && benchsupport::RunProgram(sums[w], "/dev/null") != 0) failed = true;
    });
  for (std::thread& t : workers) t.join();
  const double wall = SecondsOf(Clock::now() - start);
  std::error_code ec;
  for (std::size_t i = 0; i < seeded.metaIds.size(); ++i)
    std::filesystem::remove(folder + "/fair-" + std::to_string(i) + ".bin", ec);
  return failed ? -1 : wall;
}

// One first sync into a fresh store, a poll, then the references against the same stand-in.
Figures RunOnce(standin::cloud::StandinCloud& cloud, weavehost::RecordingController& controller, const Seeded& seeded,
                int docs) {
  Figures f;
  const std::string folder = benchsupport::NewFolder("MEMOWEAVE_BENCH_DIR", "docsync");
  if (folder.empty()) return f;
  NoteControlInfo* control = NoteControlInfo::GetInstance();
  auto helper = std::make_unique<DatabaseHelper>();
  if (!helper->ConfigDBPath(folder.c_str())) return f;
  control->SetDatabaseHelper(helper.get());
  UserDBModule().InitDB();
  DocumentDBModule().InitDB();
  FileDBModule().InitDB();
  UserDBModule().InsertIfNotExist(kOpenId);
  control->SetStoragePath(folder + "/storage");
  auto account = std::make_unique<AccountHelper>();
  account->Init();
  account->SetOpenID(kOpenId);
  account->SetToken(kToken);
  control->SetAccountHelper(account.get());
  DocDBHelper::instance().Init(helper->GetDBHeadle());
  DocSyncController::instance().Init(&controller);
  DocAccountHelper::instance().Init(nullptr, account.get());
  DocAccountHelper::instance().SetOpenID(kOpenId);
  DocAccountHelper::instance().SetToken(kToken);
  {
    DocSync sync;
    sync.Init(nullptr);
    const long commitsBefore = g_commits.load();
    cloud.ClearServedSpans();
    cloud.ClearRequests();
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = Clock::now();
    Doc_Sync_Param first(DOC_POLL_SYNC);
    f.ok = sync.DoPollSyncMsg(first) && first.response.result;
    f.wall = SecondsOf(Clock::now() - start);
    f.cpu = ProcessCpuSeconds() - cpuBefore;
    std::vector<std::pair<long long, long long>> spans;
    for (const auto& s : cloud.ServedSpans())
      spans.emplace_back(s.start.time_since_epoch().count(), s.end.time_since_epoch().count());
    f.server = benchsupport::BusySeconds(spans);
    f.commitsPerDoc = double(g_commits.load() - commitsBefore) / docs;
    const std::vector<standin::cloud::CloudRequest> log = cloud.Requests();
    const auto pollStart = Clock::now();
    Doc_Sync_Param poll(DOC_POLL_SYNC);
    f.ok = sync.DoPollSyncMsg(poll) && f.ok;
    f.pollWall = SecondsOf(Clock::now() - pollStart);

    // The same files from the same file service, two at a time, one curl run.
    std::error_code ec;
    std::string token;
    sync.m_cloudDiskClient->GetTempToken(token);
    const std::string config = folder + "/curl.config";
    {
      std::ofstream out(config, std::ios::binary);
      for (std::size_t i = 0; i < seeded.metaIds.size(); ++i) {
        out << "url = \"" << cloud.BaseUrl() << paths::kDownload << "?stsToken=" << UrlEncoded(token)
            << "&openid=" << kOpenId << "&metaId=" << seeded.metaIds[i] << "&asMedia=false\"\n";
        out << "output = \"" << folder << "/curl-" << i << ".bin\"\n";
      }
    }
    const auto curlStart = Clock::now();
    const std::vector<std::string> curl = {"curl", "-s", "-f", "--parallel", "--parallel-max", "2", "-K", config};
    if (benchsupport::RunProgram(curl, "/dev/null") != 0) f.ok = false;
    f.curlWall = SecondsOf(Clock::now() - curlStart);
    for (int i = 0; i < docs; ++i) std::filesystem::remove(folder + "/curl-" + std::to_string(i) + ".bin", ec);
    f.fairWall = RunFairReference(folder, cloud.BaseUrl(), seeded, log, token, false);
    f.fairMd5Wall = RunFairReference(folder, cloud.BaseUrl(), seeded, log, token, true);
    if (f.fairWall <= 0 || f.fairMd5Wall <= 0) f.ok = false;
    sync.Stop();
  }
  DocSyncProxy::instance().Init(nullptr);
  DocAccountHelper::instance().Init(nullptr, nullptr);
  DocSyncController::instance().Init(nullptr);
  DocDBHelper::instance().Init(nullptr);
  control->SetAccountHelper(nullptr);
  account.reset();
  control->SetStoragePath("");
  control->SetDatabaseHelper(nullptr);
  helper.reset();
  std::error_code removed;
  std::filesystem::remove_all(folder, removed);
  return f;
}

struct Spread {
  std::vector<double> values;
  void Add(double v) { values.push_back(v); }
  std::string Text(const char* format = "%.2f") const {
    if (values.empty()) return "none";
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    char line[160];
    const std::string f = std::string(format) + "/" + format + "/" + format;
    std::snprintf(line, sizeof line, f.c_str(), v.front(), v[v.size() / 2], v.back());
    return line;
  }
};

void BM_DocumentFirstSync(benchmark::State& state) {
  const int docs = benchsupport::EnvInt("MEMOWEAVE_BENCH_DOCS", kDefaultDocs);
  const int runs = benchsupport::EnvInt("MEMOWEAVE_BENCH_RUNS", kDefaultRuns);
  standin::cloud::StandinCloud cloud;
  if (!cloud.Start()) {
    state.SkipWithError("stand-in did not start");
    return;
  }
  cloud.AddAccount(kOpenId, kToken);
  cloud.SetKeptBytesLimit(std::int64_t(docs) * std::int64_t(kMaxBytes) + 1);
  weavehost::RecordingController controller;
  controller.SetHost(cloud.BaseUrl());
  SyncUserInfo user;
  user.isTourist = false;
  user.openId = kOpenId;
  user.noteSyncOn = true;
  controller.SetUserInfo(user);
  NoteControlInfo* control = NoteControlInfo::GetInstance();
  control->SetSyncController(&controller);
  control->UpdateHostAddr();
  control->SetControl(NoteControlInfo::SyncOn);
  const Seeded seeded = Seed(cloud, docs);
  const double megabytes = double(seeded.bytes) / (1024.0 * 1024.0);

  Spread wall, server, overhead, ratio, poll, curl, mbps, curlMbps, curlRatio, docsPerSecond, commits;
  Spread fair, fairMd5, fairRatio, fairMd5Ratio, cpu;
  bool ok = true;
  for (auto _ : state) {
    for (int r = 0; r < runs; ++r) {
      const Figures f = RunOnce(cloud, controller, seeded, docs);
      ok = ok && f.ok;
      wall.Add(f.wall);
      server.Add(f.server);
      overhead.Add(f.wall - f.server);
      ratio.Add(f.server > 0 ? (f.wall - f.server) / f.server : 0);
      poll.Add(f.pollWall * 1000);
      curl.Add(f.curlWall);
      mbps.Add(megabytes / f.wall);
      curlMbps.Add(megabytes / f.curlWall);
      curlRatio.Add(f.curlWall / f.wall);
      cpu.Add(f.cpu);
      fair.Add(f.fairWall);
      fairMd5.Add(f.fairMd5Wall);
      fairRatio.Add(f.fairWall / f.wall);
      fairMd5Ratio.Add(f.fairMd5Wall / f.wall);
      docsPerSecond.Add(docs / f.wall);
      commits.Add(f.commitsPerDoc);
    }
    state.SetIterationTime(1);
  }
  control->SetSyncController(nullptr);
  cloud.Stop();
  if (!ok) state.SkipWithError("a sync or the curl reference failed");
  std::printf("\nfirst document sync of %d documents (%.1f MiB, %d in the recycle bin), %d runs, min/median/max:\n",
              docs, megabytes, kRecycled, runs);
  std::printf("  wall %s s; server %s s; client overhead %s s\n", wall.Text().c_str(), server.Text().c_str(),
              overhead.Text().c_str());
  std::printf("  overhead/server %s (target <= %.2f)\n", ratio.Text().c_str(), kOverheadTarget);
  std::printf("  CPU of the pass and the stand-in together during the sync %s s\n", cpu.Text().c_str());
  std::printf("  fair reference (file information, token, download per document, two at a time): %s s, "
              "ratio reference/sync %s\n",
              fair.Text().c_str(), fairRatio.Text().c_str());
  std::printf("  fair reference with md5sum: %s s, ratio reference/sync %s (target >= %.2f)\n", fairMd5.Text().c_str(),
              fairMd5Ratio.Text().c_str(), kCurlTarget);
  std::printf("  plain reference, downloads only: download %s MB/s; curl, two at a time, %s MB/s in %s s; "
              "ratio curl/sync %s\n",
              mbps.Text("%.1f").c_str(), curlMbps.Text("%.1f").c_str(), curl.Text().c_str(), curlRatio.Text().c_str());
  std::printf("  %s documents/s; %s commits per document; the following poll %s ms\n",
              docsPerSecond.Text("%.0f").c_str(), commits.Text().c_str(), poll.Text("%.1f").c_str());
  // Both figures move with what else the machine runs: the load goes with them.
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3) std::printf("  machine load %.1f %.1f %.1f\n", load[0], load[1], load[2]);
}

BENCHMARK(BM_DocumentFirstSync)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
