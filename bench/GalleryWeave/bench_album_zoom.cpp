// ZOOM_PIC for an item whose 1 GiB original and thumbnail are in place, their digest in
// AlbumLocal.md5: the album plug-in, loaded in-process with the recording controller, hashes the
// original on its command thread and decides that nothing has to be downloaded. Against md5sum of
// the same file in the same run: the time from the command to the decision, and the cloud
// client's file digest alone (the crypto module's, which the decision calls). Target: our rate
// at least 0.9 of md5sum's at the median. Printed beside it: the "recv ok" latency of a command
// queued right behind the ZOOM_PIC.
// The file is read once before the first run and the sides alternate within each run, first
// one, then the other leading, so both find the page cache in the same state.
//
// Settings: GALLERYWEAVE_BENCH_RUNS (runs, 10), GALLERYWEAVE_ZOOM_MIB (the original's size, 1024),
// GALLERYWEAVE_BENCH_DIR (the folder the files go in, /var/tmp).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/AlbumLog.h"
#include "base/DllLoader.h"
#include "base/IO/Directory.h"
#include "base/ModuleLoader.h"
#include "base/Sync/ISyncSubModule.h"
#include "bench/support/BenchTools.h"
#include "outside/cloud/album/AlbumCloud.h"
#include "outside/weavehost/RecordingController.h"

namespace {

using benchsupport::Spread;
using Clock = std::chrono::steady_clock;
using CreateFn = ISyncSubModule* (*)();
using DestroyFn = void (*)(ISyncSubModule*);

constexpr std::int64_t kMiB = 1048576;
constexpr std::int64_t kThumbBytes = 16 * 1024;
constexpr std::int64_t kItemId = 1;
// The whole file is hashed on the command thread; a decision not made by then never comes.
constexpr int kDecisionBoundMs = 300000;
const char* const kOpenId = "bench-zoom";
const char* const kToken = "bench-zoom-login";
const char* const kMetaId = "bench-zoom-meta-0001";

const int kRuns = benchsupport::EnvInt("GALLERYWEAVE_BENCH_RUNS", 10);
const std::int64_t kOriginalBytes = benchsupport::EnvInt("GALLERYWEAVE_ZOOM_MIB", 1024) * kMiB;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// When each "recv ok" was sent, by task id: stamped on the sending thread, as the host gets it.
class AckClock {
 public:
  void Note(const std::string& line) {
    if (line.find("\"recv ok\"") == std::string::npos) return;
    const std::size_t at = line.find("\"taskId\":");
    if (at == std::string::npos) return;
    const long long id = std::atoll(line.c_str() + at + 9);
    const auto now = Clock::now();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_sent.emplace(id, now);
    }
    m_changed.notify_all();
  }
  bool Wait(long long taskId, int boundMs, Clock::time_point& when) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return m_sent.count(taskId) > 0; }))
      return false;
    when = m_sent[taskId];
    return true;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<long long, Clock::time_point> m_sent;
};

struct Figures {
  std::vector<double> md5sumSeconds, digestSeconds, decisionSeconds, behindSeconds;
  std::vector<double> digestRatio, decisionRatio;  // md5sum's time over ours: our rate over its rate
};

struct Bench {
  standin::cloud::AlbumCloud album;
  weavehost::RecordingController host;
  AckClock acks;
  std::unique_ptr<SystemTool::DllLoader> lib;
  std::unique_ptr<SystemTool::ModuleLoader<SystemTool::IO::ILogger>> logger;
  DestroyFn destroy = nullptr;
  ISyncSubModule* module = nullptr;
  std::unique_ptr<AlbumSpace::AlbumHttpReq> client;
  std::string folder, original, thumb, dbPath, md5;
  long long nextTaskId = -1000;
  Figures f;
  std::string why;  // why the ZOOM_PIC side was left out
};
Bench* g_bench = nullptr;

// Pseudo-random bytes, a MiB at a time, so the file never sits in memory whole.
bool WriteContent(const std::string& path, std::int64_t bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  std::vector<std::uint64_t> block(static_cast<std::size_t>(kMiB / 8));
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  bool ok = true;
  for (std::int64_t done = 0; ok && done < bytes; done += kMiB) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(kMiB, bytes - done));
    ok = std::fwrite(block.data(), 1, n, out) == n;
  }
  return std::fclose(out) == 0 && ok;
}

// md5sum's digest of the file; empty when it did not run.
std::string Md5sum(const Bench& b) {
  const std::string out = b.folder + "/md5sum.out";
  if (benchsupport::RunProgram({"md5sum", b.original}, out) != 0) return std::string();
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  return line.size() >= 32 ? line.substr(0, 32) : std::string();
}

bool Exec(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_busy_timeout(db, 30000);
    ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_close(db);
  return ok;
}

// The item's AlbumLocal columns the transfers change, as one text.
std::string LocalState(const std::string& dbPath) {
  sqlite3* db = nullptr;
  std::string state;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 30000);
    sqlite3_stmt* st = nullptr;
    const std::string sql = "select schedule_task, updated_task, original_task, renew_times, md5 from AlbumLocal "
                            "where front_id=" + std::to_string(kItemId) + ";";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      for (int c = 0; c < 5; ++c) {
        const unsigned char* text = sqlite3_column_text(st, c);
        state += std::string(text ? reinterpret_cast<const char*>(text) : "null") + "|";
      }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return state;
}

std::string Command(const std::string& cmd, long long taskId, const std::string& extra) {
  return R"({"cmd":")" + cmd + R"(","taskId":)" + std::to_string(taskId) + extra + "}";
}

// Sends a marker and waits for its "recv ok": every text before it has been handled.
bool Handled(Bench& b) {
  const long long id = b.nextTaskId--;
  Clock::time_point when;
  return b.module->Receive(Command("MARK", id, "")) && b.acks.Wait(id, 60000, when);
}

bool StartPlugin(Bench& b) {
  const std::string bin = SystemTool::IO::Directory::GetExcutableDirectory();
  b.lib = std::make_unique<SystemTool::DllLoader>();
  if (!b.lib->Load(bin + "libGalleryWeave.dylib")) {
    std::fprintf(stderr, "libGalleryWeave.dylib: %s\n", b.lib->GetErrorText().c_str());
    return false;
  }
  auto create = reinterpret_cast<CreateFn>(b.lib->GetSymbol("CreateModule"));
  b.destroy = reinterpret_cast<DestroyFn>(b.lib->GetSymbol("DestoryModule"));
  if (!create || !b.destroy) return false;
  b.logger = std::make_unique<SystemTool::ModuleLoader<SystemTool::IO::ILogger>>(bin + "libLogKeep.dylib");
  SyncUserInfo user;
  user.openId = kOpenId;
  user.token = kToken;
  user.isTourist = false;
  // Switched off: no sync pass reads the store or the disk while the sides are timed; the
  // decision comes before the switch is looked at.
  user.albumSyncOn = false;
  user.databaseDir = b.folder + "/db/";
  user.storageDir = b.folder + "/storage";
  std::filesystem::create_directories(user.databaseDir);
  std::filesystem::create_directories(user.storageDir);
  b.host.SetHost(b.album.BaseUrl());
  b.host.SetLoopTime(60);
  b.host.SetUserInfo(user, true);
  b.host.SetPrinter([&b](const std::string& line) { b.acks.Note(line); });
  b.module = create();
  if (!b.module) return false;
  b.module->Config(&b.host, b.logger->m_module);
  if (!b.module->Start() || !Handled(b)) return false;
  b.dbPath = user.databaseDir + "AlbumSync.db";
  const std::string saveDir = b.folder + "/album";
  const std::string id = std::to_string(kItemId);
  return Exec(b.dbPath,
              "insert into AlbumFront(_id, metaId, fileName, save_dir, original_data, thumb_data, totalSize, status, "
              "user_status, clientCreateTime) values (" + id + ", '" + kMetaId + "', 'ZOOM_0001.mp4', '" + saveDir +
                  "', '/Camera/ZOOM_0001.mp4', '/thumb/ZOOM_0001.jpg', " + std::to_string(kOriginalBytes) +
                  ", 2, 0, 1700000000000); insert into AlbumLocal(front_id, schedule_task, updated_task, "
                  "original_task, renew_times, md5, data_url, clientCreateTime) values (" + id + ", 0, 0, 0, 0, '" +
                  b.md5 + "', '" + b.album.StorageUrl() + "', 1700000000000);");
}

bool Setup(Bench& b) {
  b.folder = benchsupport::NewFolder("GALLERYWEAVE_BENCH_DIR", "album-zoom");
  if (b.folder.empty()) return false;
  // The album log lands below the user data folder, as the plug-in writes it.
  ::setenv("HOME", b.folder.c_str(), 1);
  std::filesystem::create_directories(b.folder + "/album/Camera");
  std::filesystem::create_directories(b.folder + "/album/thumb");
  b.original = b.folder + "/album/Camera/ZOOM_0001.mp4";
  b.thumb = b.folder + "/album/thumb/ZOOM_0001.jpg";
  if (!WriteContent(b.original, kOriginalBytes) || !WriteContent(b.thumb, kThumbBytes)) return false;
  // Also the read before the first run, so the first side timed is not the one that warms the cache.
  b.md5 = Md5sum(b);
  if (b.md5.empty()) return false;
  b.client = std::make_unique<AlbumSpace::AlbumHttpReq>();
  if (!b.client->HasCryptoModule()) return false;
  if (!b.album.Start()) return false;
  b.album.AddAccount(kOpenId, kToken);
  return StartPlugin(b);
}

// md5sum of the file as a child; its seconds, -1 on a wrong digest.
double TimeMd5sum(Bench& b) {
  const auto start = Clock::now();
  const std::string digest = Md5sum(b);
  const double seconds = Seconds(Clock::now() - start);
  return digest == b.md5 ? seconds : -1;
}

// The cloud client's file digest, as the decision calls it (lower-cased by its callers).
double TimeDigest(Bench& b) {
  const auto start = Clock::now();
  std::string digest = b.client->GetFileMd5(b.original);
  const double seconds = Seconds(Clock::now() - start);
  std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::tolower(c); });
  return digest == b.md5 ? seconds : -1;
}

std::string AlbumLogText() {
  std::ifstream in(AlbumSpace::AlbumLogFolder() + AlbumSpace::kAlbumLogName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ZOOM_PIC, and a command right behind it: the decision is made when that one's "recv ok" goes
// out. With the switch off, an original found wanting is turned away with " AlbumSwitchOff" in
// the album log; an intact one is not, and nothing is written. False, with the reason, when the
// ZOOM_PIC was not decided that way.
bool TimeZoom(Bench& b, double& decision, double& behind) {
  const long long zoomId = b.nextTaskId--;
  const long long behindId = b.nextTaskId--;
  // A name of its own, so its line in the album log closes this run's lines.
  const std::string behindCmd = "MARK_" + std::to_string(-behindId);
  const std::size_t logFrom = AlbumLogText().size();
  const std::string before = LocalState(b.dbPath);
  const auto start = Clock::now();
  if (!b.module->Receive(Command("ZOOM_PIC", zoomId, R"(,"exdata":"","recordIdTable":[)" + std::to_string(kItemId) +
                                                         "]")))
    return false;
  const auto queued = Clock::now();
  if (!b.module->Receive(Command(behindCmd, behindId, ""))) return false;
  Clock::time_point done;
  if (!b.acks.Wait(behindId, kDecisionBoundMs, done)) {
    b.why = "no \"recv ok\" behind the ZOOM_PIC";
    return false;
  }
  decision = Seconds(done - start);
  behind = Seconds(done - queued);
  // The logger may write on a thread of its own.
  std::string lines;
  const auto bound = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    const std::string text = AlbumLogText();
    lines = text.size() > logFrom ? text.substr(logFrom) : std::string();
    if (lines.find("undefined:" + behindCmd) != std::string::npos || Clock::now() > bound) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (lines.find("undefined:" + behindCmd) == std::string::npos) {
    b.why = "the album log does not show the run";
  } else if (lines.find("undefined:ZOOM_PIC") != std::string::npos) {
    b.why = "the plug-in has no ZOOM_PIC handler";
  } else if (lines.find(" AlbumSwitchOff") != std::string::npos) {
    b.why = "the original was found wanting (its download would be queued)";
  } else if (LocalState(b.dbPath) != before) {
    b.why = "the item's row was written (" + LocalState(b.dbPath) + ")";
  }
  return b.why.empty();
}

// One run: the sides in turn, md5sum first in even runs, last in odd ones.
void BM_ZoomRun(benchmark::State& state) {
  Bench& b = *g_bench;
  for (auto _ : state) {
    const bool md5sumFirst = state.range(0) % 2 == 0;
    double md5sum = -1, digest = -1, decision = -1, behind = -1;
    bool zoomed = true;
    if (md5sumFirst) md5sum = TimeMd5sum(b);
    digest = TimeDigest(b);
    if (b.why.empty()) zoomed = TimeZoom(b, decision, behind);
    if (!md5sumFirst) md5sum = TimeMd5sum(b);
    if (md5sum <= 0 || digest <= 0) {
      state.SkipWithError("a digest came out wrong");
      break;
    }
    state.SetIterationTime(zoomed && decision > 0 ? decision : digest);
    Figures& f = b.f;
    f.md5sumSeconds.push_back(md5sum);
    f.digestSeconds.push_back(digest);
    f.digestRatio.push_back(md5sum / digest);
    state.counters["md5sum_s"] = md5sum;
    state.counters["digest_s"] = digest;
    if (zoomed && decision > 0) {
      f.decisionSeconds.push_back(decision);
      f.behindSeconds.push_back(behind);
      f.decisionRatio.push_back(md5sum / decision);
      state.counters["decision_s"] = decision;
      state.counters["behind_s"] = behind;
    } else if (b.why.empty()) {
      b.why = "the ZOOM_PIC could not be sent";
    }
  }
}

void Print(const Bench& b) {
  const Figures& f = b.f;
  const double mib = static_cast<double>(kOriginalBytes) / kMiB;
  auto rates = [&](const std::vector<double>& seconds) {
    std::vector<double> out;
    for (double s : seconds) out.push_back(mib / s);
    return out;
  };
  const char* mbps = "%.0f / %.0f / %.0f MiB/s";
  const char* ratio = "%.2f / %.2f / %.2f";
  std::printf("\nZOOM_PIC on an item with its %.0f MiB original in place (min / median / max of %zu runs):\n", mib,
              f.md5sumSeconds.size());
  std::printf("  md5sum of the file:                      %s\n", Spread(rates(f.md5sumSeconds), mbps).c_str());
  std::printf("  the cloud client's file digest:          %s, ratio to md5sum %s (target >= 0.9)\n",
              Spread(rates(f.digestSeconds), mbps).c_str(), Spread(f.digestRatio, ratio).c_str());
  if (b.why.empty()) {
    std::printf("  ZOOM_PIC to the decision:                %s, ratio to md5sum %s (target >= 0.9)\n",
                Spread(rates(f.decisionSeconds), mbps).c_str(), Spread(f.decisionRatio, ratio).c_str());
    std::printf("  \"recv ok\" of the command queued behind: %s\n",
                Spread(f.behindSeconds, "%.3f / %.3f / %.3f s").c_str());
  } else {
    std::printf("  ZOOM_PIC left out: %s\n", b.why.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Bench b;
  g_bench = &b;
  const bool ready = Setup(b);
  if (!ready) {
    std::printf("set-up failed: bench folder, md5sum, the crypto module, the stand-in album cloud or the album "
                "plug-in\n");
  } else {
    for (int run = 0; run < kRuns; ++run)
      benchmark::RegisterBenchmark("ZoomRun", BM_ZoomRun)
          ->Arg(run)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    Print(b);
  }
  if (b.module) b.destroy(b.module);
  b.client.reset();
  b.lib.reset();
  b.album.Stop();
  std::error_code ec;
  std::filesystem::remove_all(b.folder, ec);
  benchmark::Shutdown();
  return ready ? 0 : 1;
}
