// The first full sync of 10,000 and 50,000 notes (a tag on each, a 4 KiB file on one in ten)
// against the stand-in cloud running as its own program (standin-cloud) on loopback, the store in
// a fresh folder on disk (/var/tmp unless MEMOWEAVE_BENCH_DIR names another). Five runs of each,
// min/median/max:
// - server time: the union of the stand-in's spans from a request fully read to its answer handed
//   to the socket; client overhead: the sync's wall time minus that. Target: overhead <= 1.0 x
//   server time.
// - the curl reference: the very requests the sync made, sent by one
//   `curl --parallel --parallel-max 8` run from a config file against the same stand-in. Target:
//   the sync's wall <= 1.5 x curl's.
// - peak resident size of this process during the sync over its size before it (the seeded
//   baseline). Target at 50,000: <= 24 MiB.
// Each run syncs once on each journal, in turn first: the old rollback journal (a full sync at
// every commit) and the write-ahead window the store opens for its bulk writes; the disk syncs per
// note of each come from a first sync of this program under strace.
// MEMOWEAVE_BENCH_NOTES runs one size only, MEMOWEAVE_BENCH_RUNS another number of runs,
// BENCH_JOURNAL one journal only.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <json/json.h>
#include <malloc.h>
#include <signal.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskThreadPool.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/NoteFirstSyncHelper.h"
#include "Plugins/MemoWeave/Note/NoteFirstSyncHelperPrivate.h"
#include "bench/MemoWeave/BenchFolder.h"
#include "bench/MemoWeave/BenchSync.h"
#include "bench/support/BenchTools.h"
#include "outside/cloud/CloudPaths.h"
#include "outside/standin/Programs.h"
#include "tests/Plugins/MemoWeave/support/NoteProbes.h"

namespace {

using benchsupport::ReadText;

using namespace SyncService;
using Clock = std::chrono::steady_clock;
namespace paths = standin::cloud::paths;

constexpr int kFileEvery = 10;
constexpr int kFileBytes = 4096;
constexpr int kDefaultRuns = 5;
constexpr int kPoolThreads = 0;  // the plug-in's own rule
constexpr int kCurlParallel = 8;
constexpr int kStartTimeoutMs = 300000;
constexpr int kPollMs = 20;
constexpr double kOverheadTarget = 1.0;
constexpr double kCurlTarget = 1.5;
constexpr double kRssTargetMiB = 24.0;
constexpr int kRssTargetNotes = 50000;
const char* const kDiskFolder = "/var/tmp";
const char* const kOpenId = "open-bench";
const char* const kToken = "tok-bench";

std::string BinDir() { return std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/"; }

double SecondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---- this process's memory -------------------------------------------------------------------

// A "Vm...:" line of /proc/self/status in KiB.
long StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, std::string(key).size(), key) == 0) return std::atol(line.c_str() + std::string(key).size());
  return -1;
}

// Starts a new peak: the kernel sets VmHWM back to the present size.
bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

// ---- the stand-in program --------------------------------------------------------------------

std::string SeedText(int notes) {
  Json::Value account(Json::objectValue);
  account["openId"] = kOpenId;
  account["token"] = kToken;
  Json::Value files(Json::arrayValue), books(Json::arrayValue), all(Json::arrayValue), tags(Json::arrayValue),
      resources(Json::arrayValue);
  Json::Value book(Json::objectValue);
  book["guid"] = "nb";
  book["name"] = "book";
  book["deleted"] = 1;
  books.append(book);
  const std::string picture(kFileBytes, 'p');
  // 'p' repeated: its base64 is "cHBw" repeated.
  std::string base64;
  for (int i = 0; i < kFileBytes / 3; ++i) base64 += "cHBw";
  base64 += kFileBytes % 3 == 1 ? "cA==" : (kFileBytes % 3 == 2 ? "cHA=" : "");
  for (int i = 0; i < notes; ++i) {
    const std::string guid = "note-" + std::to_string(i);
    Json::Value note(Json::objectValue);
    note["guid"] = guid;
    note["title"] = "t";
    note["noteBookGuid"] = "nb";
    note["content"] = "<p>" + guid + "</p>";
    note["deleted"] = 1;
    all.append(note);
    Json::Value tag(Json::objectValue);
    tag["guid"] = "tag-" + std::to_string(i);
    tag["noteGuid"] = guid;
    tag["name"] = "x";
    tag["deleted"] = 1;
    tags.append(tag);
    if (i % kFileEvery != 0) continue;
    const std::string id = "pic" + std::to_string(i);
    Json::Value file(Json::objectValue);
    file["id"] = id;
    file["name"] = id + ".png";
    file["base64"] = base64;
    file["metaType"] = 3;
    file["mimeType"] = "image/png";
    files.append(file);
    Json::Value resource(Json::objectValue);
    resource["guid"] = "res-" + std::to_string(i);
    resource["noteGuid"] = guid;
    resource["mime"] = "image/png";
    resource["name"] = id + ".png";
    resource["resourceKey"] = "@file:" + id;
    resource["domainAddr"] = "@fileService";
    resource["deleted"] = 1;
    resources.append(resource);
  }
  account["files"] = files;
  account["noteBooks"] = books;
  account["notes"] = all;
  account["tags"] = tags;
  account["resources"] = resources;
  Json::Value seed(Json::objectValue);
  seed["accounts"].append(account);
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, seed);
}

class Standin {
 public:
  ~Standin() { Stop(); }
  bool Start(const std::string& folder, int notes) {
    m_folder = folder;
    const std::string seed = folder + "/seed.json";
    std::ofstream(seed, std::ios::binary) << SeedText(notes);
    const std::string address = folder + "/standin.address";
    m_pid = standin::StartProgram({BinDir() + "standin-cloud", "--seed", seed, "--address-file", address, "--quiet", "1"},
                                  folder + "/standin.out");
    if (m_pid <= 0) return false;
    for (int waited = 0; waited < kStartTimeoutMs; waited += kPollMs) {
      const std::string url = ReadText(address);
      if (!url.empty() && url.back() == '\n') {
        m_url = url.substr(0, url.size() - 1);
        return true;
      }
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return false;
  }
  void Stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }
  const std::string& Url() const { return m_url; }
  // One of the stand-in's reports, taken (and so cleared) by a GET.
  Json::Value Take(const char* path) {
    const std::string out = m_folder + "/report.json";
    Json::Value value;
    if (benchsupport::RunProgram({"curl", "-s", "-f", "-o", out, m_url + path}, "/dev/null") != 0) return value;
    Json::CharReaderBuilder builder;
    std::string error;
    std::istringstream in(ReadText(out));
    Json::parseFromStream(builder, in, &value, &error);
    return value;
  }
  // The union of the served spans taken now: time in which at least one request was served.
  double ServerSeconds() {
    std::vector<std::pair<long long, long long>> spans;
    for (const auto& s : Take(paths::kServedSpans)) spans.emplace_back(s[0].asInt64(), s[1].asInt64());
    return benchsupport::BusySeconds(std::move(spans));
  }

 private:
  std::string m_folder;
  std::string m_url;
  pid_t m_pid = -1;
};

// ---- the curl reference ----------------------------------------------------------------------

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '\r') {
      out += "\\r";
      continue;
    }
    if (c == '\t') {
      out += "\\t";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// One transfer per recorded request, with its method, headers and body; answers go nowhere.
std::size_t WriteCurlConfig(const Json::Value& requests, const std::string& base, const std::string& file) {
  static const char* const kCurlOwn[] = {"host", "content-length", "connection", "expect", "accept-encoding",
                                         "transfer-encoding"};
  std::ofstream out(file, std::ios::binary);
  std::size_t n = 0;
  for (const auto& r : requests) {
    if (n++) out << "next\n";
    std::string url = base + r["path"].asString();
    if (!r["query"].asString().empty()) url += "?" + r["query"].asString();
    out << "url = " << Quoted(url) << "\n";
    out << "output = \"/dev/null\"\n";
    out << "request = " << Quoted(r["method"].asString()) << "\n";
    for (const auto& h : r["headers"]) {
      std::string name = h[0].asString();
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (std::find(std::begin(kCurlOwn), std::end(kCurlOwn), lower) != std::end(kCurlOwn)) continue;
      out << "header = " << Quoted(name + ": " + h[1].asString()) << "\n";
    }
    // A POST without a body still says so (Content-Length: 0), as the client did.
    if (!r["body"].asString().empty() || r["method"].asString() == "POST")
      out << "data-binary = " << Quoted(r["body"].asString()) << "\n";
  }
  return n;
}

// ---- figures ---------------------------------------------------------------------------------

struct Spread {
  std::vector<double> values;
  void Add(double v) { values.push_back(v); }
  double At(double q) const {
    if (values.empty()) return 0;
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
  }
  double Min() const { return At(0); }
  double Median() const { return At(0.5); }
  double Max() const { return At(1); }
  std::string Text(const char* format = "%.2f") const {
    char line[128];
    const std::string f = std::string(format) + "/" + format + "/" + format;
    std::snprintf(line, sizeof line, f.c_str(), Min(), Median(), Max());
    return line;
  }
};

struct Run {
  double wall = 0;
  double server = 0;
  double commitSeconds = 0;
  std::size_t records = 0;
  double rssMiB = 0;
  bool interrupted = false;
  std::string cause;  // why, when interrupted
};

// One first sync into a fresh store.
Run SyncOnce(const std::string& folder, Standin& standin, CloudDiskThreadPool* pool) {
  Run run;
  NoteControlInfo* control = NoteControlInfo::GetInstance();
  std::filesystem::create_directories(folder);
  setenv("HOME", folder.c_str(), 1);
  memoweave_bench::SyncClient client;
  if (!client.Open(folder, standin.Url(), kOpenId, kToken)) {
    run.interrupted = true;
    run.cause = "the table module did not load";
    return run;
  }
  control->SetStoragePath(folder + "/storage");
  {
    NoteDBModule tables;
    tables.InitNoteBookTable();
    tables.InitNoteTable();
    tables.InitTagTable();
    tables.InitResourceTable();
    FileDBModule().InitDB();
  }
  control->SetCloudDiskThreadPool(pool);
  {
    NoteFirstSyncHelper first;
    first.Init();
    standin.ServerSeconds();  // drops what came before
    ::malloc_trim(0);
    const long baseKiB = StatusKiB("VmRSS:");
    ResetPeak();
    const auto start = Clock::now();
    first.Start();
    run.wall = SecondsOf(Clock::now() - start);
    run.rssMiB = static_cast<double>(StatusKiB("VmHWM:") - baseKiB) / 1024.0;
    run.server = standin.ServerSeconds();
    run.interrupted = first.GetIsInterrupted();
    run.cause = NoteFirstSyncHelperProbe::D(first).interruptCause;
    run.commitSeconds = NoteFirstSyncHelperProbe::D(first).commitSeconds;
    run.records = NoteFirstSyncHelperProbe::D(first).committedRecords;
  }
  control->SetCloudDiskThreadPool(nullptr);
  client.Close();
  return run;
}

using benchsupport::Journal;

// The figures of one journal.
struct SideFigures {
  Spread wall, server, overhead, ratio, curlWall, curlServer, curlRatio, rss, commit, records;
  long long diskSyncs = -1;
  // By name, as a side's process hands them back.
  std::vector<std::pair<const char*, Spread*>> Fields() {
    return {{"wall", &wall},         {"server", &server},         {"overhead", &overhead}, {"ratio", &ratio},
            {"curlWall", &curlWall}, {"curlServer", &curlServer}, {"curlRatio", &curlRatio}, {"rss", &rss},
            {"commit", &commit},     {"records", &records}};
  }
};

// One first sync of notes in this process, and the curl reference of its requests after it;
// empty figures (the cause printed) when the sync was interrupted or curl failed.
SideFigures SyncHere(int notes) {
  SideFigures f;
  const std::string folder = memoweave_bench::MakeBenchFolder("first-sync", kDiskFolder);
  if (folder.empty()) return f;
  Standin standin;
  auto pool = std::make_unique<CloudDiskThreadPool>(kPoolThreads);
  pool->Init();
  const std::string runFolder = folder + "/run";
  if (!standin.Start(folder, notes)) {
    std::printf("standin-cloud did not start\n");
    return f;
  }
  // The stand-in's record of requests starts with the sync.
  standin.Take(paths::kRecordedRequests);
  const Run run = SyncOnce(runFolder, standin, pool.get());
  if (run.interrupted) {
    std::printf("the first sync was interrupted: %s; its folder stays: %s\n",
                run.cause.empty() ? "no cause recorded" : run.cause.c_str(), runFolder.c_str());
    return f;
  }
  // A counted run is the sync's alone.
  double curl = 0, curlServer = 0;
  if (!benchsupport::InSyncCountRun()) {
    const std::string config = folder + "/curl.config";
    const std::size_t transfers = WriteCurlConfig(standin.Take(paths::kRecordedRequests), standin.Url(), config);
    standin.ServerSeconds();
    const auto start = Clock::now();
    const int rc = benchsupport::RunProgram({"curl", "-s", "--no-progress-meter", "--parallel", "--parallel-max",
                                             std::to_string(kCurlParallel), "-K", config},
                                            "/dev/null");
    curl = SecondsOf(Clock::now() - start);
    curlServer = standin.ServerSeconds();
    if (rc != 0 || transfers == 0) {
      std::printf("the curl reference failed (%zu requests)\n", transfers);
      return f;
    }
  }
  pool.reset();
  standin.Stop();
  f.wall.Add(run.wall);
  f.server.Add(run.server);
  f.overhead.Add(run.wall - run.server);
  f.ratio.Add(run.server > 0 ? (run.wall - run.server) / run.server : 0);
  f.curlWall.Add(curl);
  f.curlServer.Add(curlServer);
  f.curlRatio.Add(curl > 0 ? run.wall / curl : 0);
  f.rss.Add(run.rssMiB);
  f.commit.Add(run.commitSeconds);
  f.records.Add(static_cast<double>(run.records));
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return f;
}

// Each run syncs once on each journal, each in a process of its own (the window's switch is read
// once a process), in turn first.
void BM_FirstSync(benchmark::State& state) {
  const int notes = static_cast<int>(state.range(0));
  const int runs = benchsupport::EnvInt("MEMOWEAVE_BENCH_RUNS", kDefaultRuns);
  if (benchsupport::RunProgram({"curl", "--version"}, "/dev/null") != 0) return state.SkipWithError("no curl program");
  // A side's process (or a counted one) makes one sync and hands its figures back.
  if (benchsupport::InSideRun() || benchsupport::InSyncCountRun()) {
    for (auto _ : state) {
      SideFigures f = SyncHere(notes);
      std::vector<std::pair<std::string, double>> figures;
      for (const auto& field : f.Fields())
        if (!field.second->values.empty()) figures.emplace_back(field.first, field.second->values.back());
      if (f.wall.values.empty() || (benchsupport::InSideRun() && !benchsupport::WriteFigures(figures)))
        state.SkipWithError("the first sync failed");
    }
    return;
  }
  const std::string folder = memoweave_bench::MakeBenchFolder("first-sync-sides", kDiskFolder);
  if (folder.empty()) return state.SkipWithError("no bench folder");
  const std::vector<std::string> settings = {"MEMOWEAVE_BENCH_RUNS=1",
                                             "MEMOWEAVE_BENCH_NOTES=" + std::to_string(notes)};
  const std::vector<std::string> filter = {"--benchmark_filter=BM_FirstSync/" + std::to_string(notes) + "/"};
  std::vector<Journal> sides = benchsupport::JournalSides();
  std::map<Journal, SideFigures> figures;
  for (auto _ : state) {
    for (int i = 0; i < runs; ++i) {
      for (Journal side : sides) {
        const auto got = benchsupport::RunSide(side, filter, settings, folder);
        if (got.empty()) {
          std::printf("run %d of %d on the %s journal failed; its output: %s/side-run.out\n", i + 1, runs,
                      benchsupport::JournalName(side), folder.c_str());
          return state.SkipWithError("the first sync failed");
        }
        for (const auto& field : figures[side].Fields()) {
          const auto it = got.find(field.first);
          if (it != got.end()) field.second->Add(it->second);
        }
      }
      std::reverse(sides.begin(), sides.end());
    }
  }
  for (auto& kv : figures) kv.second.diskSyncs = benchsupport::CountDiskSyncs(kv.first, filter, settings, folder);
  std::printf("first sync of %d notes, %d runs on each journal, min/median/max:\n", notes, runs);
  for (auto& kv : figures) {
    SideFigures& f = kv.second;
    const char* journal = benchsupport::JournalName(kv.first);
    std::printf(" %s journal:\n", journal);
    std::printf("  wall %s s; server %s s; client overhead %s s\n", f.wall.Text().c_str(), f.server.Text().c_str(),
                f.overhead.Text().c_str());
    std::printf("  overhead/server %s (target <= %.2f); %s\n", f.ratio.Text().c_str(), kOverheadTarget,
                benchsupport::SyncsPer(f.diskSyncs, notes, "note").c_str());
    std::printf("  curl reference (--parallel-max %d, the sync's requests): wall %s s, server %s s; sync/curl %s "
                "(target <= %.2f)\n",
                kCurlParallel, f.curlWall.Text().c_str(), f.curlServer.Text().c_str(), f.curlRatio.Text().c_str(),
                kCurlTarget);
    std::printf("  peak RSS over the seeded baseline %s MiB", f.rss.Text("%.1f").c_str());
    if (notes >= kRssTargetNotes) std::printf(" (target <= %.0f MiB)", kRssTargetMiB);
    std::printf("\n");
    std::printf("  page commits: %s rows in %s s\n", f.records.Text("%.0f").c_str(), f.commit.Text().c_str());
    state.counters[std::string("overhead_per_server_") + journal] = f.ratio.Median();
    state.counters[std::string("sync_per_curl_") + journal] = f.curlRatio.Median();
    state.counters[std::string("rss_MiB_") + journal] = f.rss.Median();
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

void Sizes(benchmark::internal::Benchmark* b) {
  const int only = benchsupport::EnvInt("MEMOWEAVE_BENCH_NOTES", 0);
  if (only > 0) {
    b->Arg(only);
    return;
  }
  b->Arg(10000)->Arg(50000);
}

BENCHMARK(BM_FirstSync)->Apply(Sizes)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
