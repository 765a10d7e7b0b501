// The transfer scheduler fetching thumbnails and originals from the stand-in's storage server for
// rows written straight into the store: 2,000 thumbnails of 16 KiB on the task thread, 200
// originals of 4 MiB and 2 of 256 MiB on the original-download thread, each checked by digest
// and written back to its row. The reference in the same run is one curl process fetching the
// same files with the same headers from a config file, reusing its connection as the transfer
// module reuses its shared one, then md5sum over the files, then as many one-row commits through
// the sqlite3 C API in the same folder (each task's write-back), in the same journal as the store.
// Thumbnails and 4 MiB originals run on both journals, the old rollback journal (a full sync at
// every commit) and the write-ahead window the plug-in opens while it runs; the 256 MiB originals
// (two commits) on the window only. Figures: files/s, MB/s and the ratios, printed (the memory is
// to stay flat through the 256 MiB files); the disk syncs per file of each come from a run of this
// program under strace.
// Apart from the timed sides, each run also times the executors' own write-back statements, one
// commit each, on a copy of the store, so the figures show what the store's commits cost beside
// the reference's.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "Plugins/GalleryWeave/Module/SyncDown/SyncDown.h"
#include "bench/support/BenchTools.h"
#include "outside/cloud/album/AlbumCloud.h"
#include "outside/weavehost/RecordingController.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1048576;
const char* const kOpenId = "bench-u1";
const char* const kToken = "bench-login-token";
// Runs of each side; GALLERYWEAVE_BENCH_RUNS sets another count, BENCH_JOURNAL one journal only.
const int kRuns = benchsupport::EnvInt("GALLERYWEAVE_BENCH_RUNS", 5);

using benchsupport::Journal;

// The figures of one group on one journal.
struct SideFigures {
  std::vector<double> oursSeconds, refSeconds;
  // The reference's curl alone, for the plain ratio.
  std::vector<double> curlSeconds;
  // Per commit: the reference's one-row commits, and the write-backs on a copy of the store.
  std::vector<double> refCommitSeconds, storeCommitSeconds;
  double peakMiB = 0;
  long long diskSyncs = -1;  // of one counted run of the group
};

// One group of files the scheduler fetches in one run.
struct Group {
  const char* name = "";
  int count = 0;
  std::int64_t bytes = 0;  // of each file
  bool thumb = false;
  std::int64_t firstId = 0;
  std::vector<std::string> metaIds;
  std::vector<std::string> md5s;
  std::map<Journal, SideFigures> sides;
};

class QuietEngine : public DataSyncController {
 public:
  void SetSyncState(SyncStatusEnum) override {}
  void NotifySync() override {}
  bool CurUserIsTourist() override { return false; }
  bool IsFullSync() override { return false; }
};

class NoUploads : public AlbumSpace::IUpTaskExecutor {
 public:
  bool UploadTaskExec(AlbumSpace::stQueueItem*) override { return false; }
};

struct Bench;
Bench* g_bench = nullptr;

struct Bench {
  standin::cloud::AlbumCloud album;
  weavehost::RecordingController host;
  QuietEngine engine;
  std::string folder;
  std::unique_ptr<AlbumSpace::SyncDb> db;
  sqlite3* raw = nullptr;
  std::unique_ptr<AlbumSpace::SyncCorrespond> scheduler;
  std::string stsToken;
  std::vector<Group> groups;
};

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

bool Exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

// The first 32 characters of each line of md5sum's output for files, in their order.
bool Md5sums(const std::vector<std::string>& files, const std::string& outFile, std::vector<std::string>& digests) {
  std::vector<std::string> args = {"md5sum"};
  args.insert(args.end(), files.begin(), files.end());
  if (benchsupport::RunProgram(args, outFile) != 0) return false;
  std::ifstream in(outFile);
  digests.clear();
  for (std::string line; std::getline(in, line);) digests.push_back(line.substr(0, 32));
  return digests.size() == files.size();
}

std::string ItemFolder(const Bench& b) { return b.folder + "/ours"; }
bool Seed(Bench& b, Group& g, std::int64_t firstId) {
  g.firstId = firstId;
  std::vector<std::string> files;
  for (int i = 0; i < g.count; ++i) {
    Json::Value item(Json::objectValue);
    item["fileName"] = std::to_string(firstId + i) + ".mp4";
    item["status"] = 2;
    if (g.thumb) {
      item["text"] = "x";
      // Each thumbnail its own bytes: its number, then filling.
      std::string thumb = std::to_string(i) + " ";
      thumb.resize(static_cast<std::size_t>(g.bytes), static_cast<char>('a' + i % 26));
      item["thumbText"] = thumb;
    } else {
      item["size"] = static_cast<Json::Int64>(g.bytes);
      item["contentSeed"] = static_cast<Json::UInt64>(firstId + i);
    }
    const std::string metaId = b.album.SeedItem(kOpenId, item);
    if (metaId.empty()) return false;
    g.metaIds.push_back(metaId);
    files.push_back(b.album.ItemFile(kOpenId, metaId));
  }
  if (g.thumb) return true;
  return Md5sums(files, b.folder + "/seed.md5", g.md5s);
}

bool WriteRows(Bench& b, const Group& g) {
  if (!Exec(b.raw, "begin;")) return false;
  for (int i = 0; i < g.count; ++i) {
    const std::string id = std::to_string(g.firstId + i);
    const std::string md5 = g.thumb ? std::string() : g.md5s[i];
    const std::string sql =
        "insert into AlbumFront(_id, metaId, fileName, save_dir, original_data, thumb_data, totalSize, "
        "clientCreateTime) values (" +
        id + ", '" + g.metaIds[i] + "', '" + id + ".mp4', '" + ItemFolder(b) + "', '/Camera/" + id + ".mp4', '/thumb/" +
        id + ".jpg', " + std::to_string(g.thumb ? 1 : g.bytes) + ", " + id +
        "); insert into AlbumLocal(front_id, schedule_task, updated_task, original_task, renew_times, md5, data_url, "
        "clientCreateTime) values (" +
        id + ", 0, 0, 0, 0, '" + md5 + "', '" + b.album.StorageUrl() + "', " + id + ");";
    if (!Exec(b.raw, sql)) return false;
  }
  return Exec(b.raw, "commit;");
}

std::string Range(const Group& g) {
  return "front_id between " + std::to_string(g.firstId) + " and " + std::to_string(g.firstId + g.count - 1);
}

Group MakeGroup(const char* name, int count, std::int64_t bytes, bool thumb) {
  Group g;
  g.name = name;
  g.count = count;
  g.bytes = bytes;
  g.thumb = thumb;
  return g;
}

bool Setup(Bench& b) {
  b.folder = benchsupport::NewFolder("GALLERYWEAVE_BENCH_DIR", "album-transfer");
  if (b.folder.empty() || !b.album.Start()) return false;
  b.album.AddAccount(kOpenId, kToken);
  b.groups.resize(3);
  b.groups[0] = MakeGroup("thumbnails 16 KiB", 2000, 16 * kKiB, true);
  b.groups[1] = MakeGroup("originals 4 MiB", 200, 4 * kMiB, false);
  b.groups[2] = MakeGroup("originals 256 MiB", 2, 256 * kMiB, false);
  std::int64_t next = 1;
  for (auto& g : b.groups) {
    if (!Seed(b, g, next)) return false;
    next += g.count;
  }
  b.db = std::make_unique<AlbumSpace::SyncDb>();
  std::string dbDir = b.folder;
  b.db->SetDbDir(dbDir);
  if (!b.db->Load() || !b.db->CreateConfigTable() || !b.db->CreateTable(0)) return false;
  if (sqlite3_open_v2((b.folder + "/AlbumSync.db").c_str(), &b.raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return false;
  sqlite3_busy_timeout(b.raw, 60000);
  for (const auto& g : b.groups)
    if (!WriteRows(b, g)) return false;
  auto down = std::make_unique<AlbumSpace::SyncDown>();
  down->Initialize(&b.host, b.db.get());
  b.scheduler = std::make_unique<AlbumSpace::SyncCorrespond>(std::make_unique<AlbumSpace::AlbumHttpReq>(),
                                                             std::make_unique<AlbumSpace::AlbumHttpReq>(),
                                                             std::move(down), std::make_unique<NoUploads>());
  stLoginInfo login;
  login.token = kToken;
  login.openId = kOpenId;
  login.serverUrl = b.album.BaseUrl();
  if (!b.scheduler->Initialize(&b.host, &b.engine, login, b.db.get())) return false;
  // The reference's STS token, from a client of its own.
  AlbumSpace::AlbumHttpReq client;
  client.m_serverUrl = b.album.BaseUrl();
  client.UpdateUserInfo(kToken, kOpenId);
  if (client.SetStsTokenBean(false) != 0) return false;
  b.stsToken = client.GetStsTokenText();
  return true;
}

int Waiting(Bench& b, const Group& g) {
  sqlite3_stmt* st = nullptr;
  const std::string sql = "select count(*) from AlbumLocal where " + Range(g) + " and " +
                          (g.thumb ? "schedule_task=5" : "original_task=1") + ";";
  if (sqlite3_prepare_v2(b.raw, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return -1;
  const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
  sqlite3_finalize(st);
  return n;
}

// One run of the scheduler over the group; false when a file did not arrive.
bool RunOurs(Bench& b, Group& g, SideFigures& f) {
  std::error_code ec;
  std::filesystem::remove_all(ItemFolder(b), ec);
  if (!Exec(b.raw, std::string("update AlbumLocal set renew_times=0, ") +
                       (g.thumb ? "schedule_task=5" : "original_task=1") + " where " + Range(g) + ";"))
    return false;
  b.host.Clear();
  const std::int64_t baseline = benchsupport::ResetPeak();
  const auto start = Clock::now();
  if (!b.scheduler->StartThread()) return false;
  b.scheduler->WaitForTheadTaskQuit();
  f.oursSeconds.push_back(Seconds(start));
  f.peakMiB = std::max(f.peakMiB, benchsupport::PeakMiBSince(baseline));
  return Waiting(b, g) == 0;
}

// The curl config for the group: per request its URL, output and headers; the connection is kept
// from one request to the next, as the transfer module's shared connection cache keeps it.
std::vector<std::string> WriteConfig(Bench& b, const Group& g, const std::string& config) {
  std::ofstream out(config);
  std::vector<std::string> files;
  const std::string common = "header = \"Content-Type: application/octet-stream;charset=UTF-8\"\nheader = \"openId: " +
                             std::string(kOpenId) + "\"\nheader = \"source: 4\"\nheader = \"token: " + kToken +
                             "\"\nheader = \"version: 3006000.20240321171112\"\n";
  bool first = true;
  for (int i = 0; i < g.count; ++i) {
    const std::string base = b.folder + "/ref/" + std::to_string(g.firstId + i);
    std::vector<std::pair<std::string, std::string>> requests;  // range, output
    if (g.thumb || static_cast<std::uint64_t>(g.bytes) < AlbumSpace::AlbumHttpReq::kWholeFileLimit) {
      requests.emplace_back(std::string(), base);
    } else {
      // The same 32 MiB ranges as the client, each into a file of its own.
      int part = 0;
      for (std::int64_t at = 0; at < g.bytes; at += AlbumSpace::AlbumHttpReq::kPartLength, ++part)
        requests.emplace_back(
            std::to_string(at) + "-" +
                std::to_string(std::min<std::int64_t>(g.bytes, at + AlbumSpace::AlbumHttpReq::kPartLength) - 1),
            base + ".part" + std::to_string(part));
    }
    for (const auto& r : requests) {
      if (!first) out << "next\n";
      first = false;
      if (g.thumb)
        out << "url = \"" << b.album.StorageUrl() << "/api/file/thumb/" << g.metaIds[i] << "/w640h480?stsToken="
            << b.stsToken << "&mode=0\"\n";
      else
        out << "url = \"" << b.album.StorageUrl() << "/api/file/download.do\"\nheader = \"x-yun-metaid: "
            << g.metaIds[i] << "\"\nheader = \"x-yun-mode: 0\"\nheader = \"x-yun-ststoken: " << b.stsToken << "\"\n";
      if (!r.first.empty()) out << "range = \"" << r.first << "\"\n";
      out << "output = \"" << r.second << "\"\n" << common << "silent\nfail\n";
      files.push_back(r.second);
    }
  }
  return files;
}

// The pragmas a connection of side's journal runs first: none for SQLite's defaults.
const char* JournalPragmas(Journal side) {
  return side == Journal::Window ? "pragma journal_mode=wal; pragma synchronous=normal;" : "";
}

bool RunReference(Bench& b, Group& g, Journal side, SideFigures& f) {
  std::error_code ec;
  std::filesystem::remove_all(b.folder + "/ref", ec);
  std::filesystem::create_directories(b.folder + "/ref");
  const std::string config = b.folder + "/curl.config";
  const std::vector<std::string> files = WriteConfig(b, g, config);
  sqlite3* ref = nullptr;
  const std::string refDb = b.folder + "/ref/Reference.db";
  if (sqlite3_open(refDb.c_str(), &ref) != SQLITE_OK) return false;
  Exec(ref, std::string(JournalPragmas(side)) +
                "create table AlbumLocal(front_id integer primary key, schedule_task integer, updated_task integer, "
                "original_task integer, renew_times integer);"
                "with recursive n(i) as (select 1 union all select i+1 from n where i<" +
                std::to_string(g.count) + ") insert into AlbumLocal select i, 5, 0, 1, 0 from n;");
  const auto start = Clock::now();
  bool ok = benchsupport::RunProgram({"curl", "-K", config}, b.folder + "/curl.out") == 0;
  f.curlSeconds.push_back(Seconds(start));
  std::vector<std::string> digests;
  ok = ok && Md5sums(files, b.folder + "/ref.md5", digests);
  if (ok) {
    const auto commits = Clock::now();
    const char* const update = g.thumb ? "update AlbumLocal set schedule_task=0, updated_task=0 where front_id="
                                       : "update AlbumLocal set original_task=0, renew_times=0 where front_id=";
    for (int i = 1; i <= g.count && ok; ++i) ok = Exec(ref, update + std::to_string(i) + ";");
    f.refCommitSeconds.push_back(Seconds(commits) / g.count);
  }
  f.refSeconds.push_back(Seconds(start));
  sqlite3_close(ref);
  // Whole files are checked against their digests; parts only by their count.
  if (ok && !g.thumb && files.size() == g.md5s.size())
    for (std::size_t i = 0; i < files.size(); ++i) ok = ok && digests[i] == g.md5s[i];
  return ok;
}

// Untimed for the ratio: the executors' success write-backs of the group, one commit each, on a copy
// of the store in the same folder.
bool TimeStoreWriteBacks(Bench& b, Group& g, Journal side, SideFigures& f) {
  const std::string path = b.folder + "/WriteBack.db";
  std::error_code ec;
  std::filesystem::remove(path, ec);
  sqlite3* copy = nullptr;
  bool ok = sqlite3_open(path.c_str(), &copy) == SQLITE_OK;
  if (ok) {
    sqlite3_backup* backup = sqlite3_backup_init(copy, "main", b.raw, "main");
    ok = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
    if (backup) sqlite3_backup_finish(backup);
  }
  ok = ok && Exec(copy, JournalPragmas(side));
  ok = ok && Exec(copy, std::string("update AlbumLocal set ") + (g.thumb ? "schedule_task=5" : "original_task=1") +
                            " where " + Range(g) + ";");
  const auto start = Clock::now();
  for (int i = 0; i < g.count && ok; ++i) {
    AlbumSpace::stAlbumLocalData row;
    row.front_id = g.firstId + i;
    if (g.thumb) {
      row.schedule_task = 0;
      row.updated_task = 0;
    } else {
      row.original_task = 0;
      row.renew_times = 0;
    }
    ok = Exec(copy, b.db->GetUpdateLocalSql(row));
  }
  if (ok) f.storeCommitSeconds.push_back(Seconds(start) / g.count);
  if (copy) sqlite3_close(copy);
  for (const char* tail : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + tail, ec);
  return ok;
}

std::vector<double> Rates(const std::vector<double>& seconds, double amount) {
  std::vector<double> out;
  for (double s : seconds) out.push_back(s > 0 ? amount / s : 0);
  return out;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Print(const Group& g, Journal side, const SideFigures& f) {
  const double files = g.count;
  const double mb = static_cast<double>(g.count) * static_cast<double>(g.bytes) / 1e6;
  const auto oursFiles = Rates(f.oursSeconds, files), refFiles = Rates(f.refSeconds, files);
  const auto oursMb = Rates(f.oursSeconds, mb), refMb = Rates(f.refSeconds, mb);
  const double ratio = Median(refMb) > 0 ? Median(oursMb) / Median(refMb) : 0;
  std::printf("%-18s %-8s scheduler files/s %s MB/s %s | curl+md5sum+commits files/s %s MB/s %s | ratio %.2f",
              g.name, benchsupport::JournalName(side), benchsupport::Spread(oursFiles, "%.0f/%.0f/%.0f").c_str(),
              benchsupport::Spread(oursMb, "%.1f/%.1f/%.1f").c_str(),
              benchsupport::Spread(refFiles, "%.0f/%.0f/%.0f").c_str(),
              benchsupport::Spread(refMb, "%.1f/%.1f/%.1f").c_str(), ratio);
  if (!g.thumb) std::printf(" | peak +%.1f MiB", f.peakMiB);
  std::printf("\n");
  // Run by run: the fair ratio against curl + md5sum + commits, the plain one against curl alone.
  std::vector<double> fair, plain;
  for (std::size_t i = 0; i < f.oursSeconds.size(); ++i) {
    if (i < f.refSeconds.size() && f.oursSeconds[i] > 0) fair.push_back(f.refSeconds[i] / f.oursSeconds[i]);
    if (i < f.curlSeconds.size() && f.oursSeconds[i] > 0) plain.push_back(f.curlSeconds[i] / f.oursSeconds[i]);
  }
  std::printf("%-27s ratio run by run: fair (curl+md5sum+commits) %s | plain (curl alone) %s\n", "",
              benchsupport::Spread(fair, "%.2f/%.2f/%.2f").c_str(), benchsupport::Spread(plain, "%.2f/%.2f/%.2f").c_str());
  std::vector<double> storeMs, refMs;
  for (double v : f.storeCommitSeconds) storeMs.push_back(v * 1e3);
  for (double v : f.refCommitSeconds) refMs.push_back(v * 1e3);
  std::printf("%-27s write-back commits on a copy of the store %s ms each | the reference's one-row commits %s ms "
              "each | %s\n",
              "", benchsupport::Spread(storeMs, "%.3f/%.3f/%.3f").c_str(),
              benchsupport::Spread(refMs, "%.3f/%.3f/%.3f").c_str(),
              benchsupport::SyncsPer(f.diskSyncs, g.count, "file").c_str());
}

// Puts the store on side's journal: its write-ahead window open, as the engine's start opens it,
// or closed. The reading connection steps aside while the file changes its journal.
bool StoreJournal(Bench& b, Journal side) {
  sqlite3_close(b.raw);
  b.raw = nullptr;
  bool ok = true;
  if (side == Journal::Window)
    ok = b.db->OpenWriteWindow();
  else
    b.db->CloseWriteWindow();
  ok = sqlite3_open_v2((b.folder + "/AlbumSync.db").c_str(), &b.raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK && ok;
  if (b.raw) sqlite3_busy_timeout(b.raw, 60000);
  return ok;
}

// Each iteration runs both sides, in turn first, so that the load of a shared machine and the page
// cache fall on both alike; the iteration's time is the scheduler's. The store's window is open
// for the journal's runs.
void BM_Transfer(benchmark::State& state) {
  Group& g = g_bench->groups[static_cast<std::size_t>(state.range(0))];
  const Journal side = static_cast<Journal>(state.range(1));
  SideFigures& f = g.sides[side];
  const bool counted = benchsupport::InSyncCountRun();
  if (!StoreJournal(*g_bench, side)) {
    state.SkipWithError("the store did not take the journal");
    return;
  }
  int run = 0;
  for (auto _ : state) {
    const bool oursFirst = run++ % 2 == 0;
    // A counted run is the scheduler's alone.
    bool ok = oursFirst || counted ? RunOurs(*g_bench, g, f) : RunReference(*g_bench, g, side, f);
    if (!counted) {
      ok = (oursFirst ? RunReference(*g_bench, g, side, f) : RunOurs(*g_bench, g, f)) && ok;
      ok = TimeStoreWriteBacks(*g_bench, g, side, f) && ok;
    }
    if (!ok) state.SkipWithError("a file did not arrive, or curl, md5sum or the commits failed");
    state.SetIterationTime(f.oursSeconds.empty() ? 0 : f.oursSeconds.back());
  }
  StoreJournal(*g_bench, Journal::Rollback);
}

// The group and journal of a run, for the benchmark filter.
std::string TransferName(std::size_t group, Journal side) {
  return "BM_Transfer/" + std::to_string(group) + "/" + std::to_string(static_cast<int>(side)) + "/";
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
    std::printf("set-up failed: stand-in album cloud, store, curl, md5sum or the modules missing\n");
  } else {
    for (std::size_t g = 0; g < b.groups.size(); ++g)
      for (Journal side : benchsupport::JournalSides()) {
        // Two commits in all: the journal changes nothing there.
        if (g == 2 && side == Journal::Rollback) continue;
        benchmark::RegisterBenchmark("BM_Transfer", BM_Transfer)
            ->Args({static_cast<int64_t>(g), static_cast<int64_t>(side)})
            ->UseManualTime()
            ->Iterations(kRuns)
            ->Unit(benchmark::kMillisecond);
      }
    benchmark::RunSpecifiedBenchmarks();
    if (!benchsupport::InSyncCountRun()) {
      for (std::size_t g = 0; g < b.groups.size(); ++g)
        for (auto& kv : b.groups[g].sides)
          kv.second.diskSyncs = benchsupport::CountDiskSyncs(
              kv.first, {"--benchmark_filter=" + TransferName(g, kv.first)}, {"GALLERYWEAVE_BENCH_RUNS=1"}, b.folder);
      std::printf("figures min/median/max over the runs of each side\n");
      for (const auto& g : b.groups)
        for (const auto& kv : g.sides) Print(g, kv.first, kv.second);
    }
  }
  b.scheduler.reset();
  if (b.raw) sqlite3_close(b.raw);
  b.db.reset();
  b.album.Stop();
  std::error_code ec;
  if (!b.folder.empty()) std::filesystem::remove_all(b.folder, ec);
  benchmark::Shutdown();
  return ready ? 0 : 1;
}
