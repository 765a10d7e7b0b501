// The first full sync of 10,000 notes (a tag on each, a file on one in ten) against the stand-in
// cloud on loopback, the store in a fresh folder on disk (/var/tmp unless MEMOWEAVE_BENCH_DIR
// names another). Server time is the time in which the stand-in was serving at least one request,
// from reading it to writing its answer; client overhead is the sync's wall time minus that. Target: overhead at most the server time.
// Also the page commits' rows per second against one sqlite3 C API transaction of the same rows.
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskThreadPool.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/NoteFirstSyncHelper.h"
#include "Plugins/MemoWeave/Note/NoteFirstSyncHelperPrivate.h"
#include "bench/MemoWeave/BenchFolder.h"
#include "bench/MemoWeave/BenchSync.h"
#include "outside/cloud/StandinCloud.h"
#include "tests/Plugins/MemoWeave/support/NoteProbes.h"

namespace {

using namespace SyncService;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultNotes = 10000;
constexpr int kFileEvery = 10;
constexpr int kPoolThreads = 0;  // the plug-in's own rule
constexpr int kNotesSyncType = 0;
const char* const kDiskFolder = "/var/tmp";
const char* const kOpenId = "open-bench";
const char* const kToken = "tok-bench";

double SecondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The union of the served spans: time in which at least one request was being handled.
double BusySeconds(std::vector<standin::cloud::ServedSpan> spans) {
  std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  Clock::duration busy{0};
  Clock::time_point from{}, to{};
  bool open = false;
  for (const auto& s : spans) {
    if (open && s.start <= to) {
      to = std::max(to, s.end);
      continue;
    }
    if (open) busy += to - from;
    from = s.start;
    to = s.end;
    open = true;
  }
  if (open) busy += to - from;
  return SecondsOf(busy);
}

Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

// The same number of rows in one sqlite3 C API transaction, in a table shaped like Note's key part.
double ReferenceSeconds(const std::string& folder, int rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open((folder + "/reference.db").c_str(), &db) != SQLITE_OK) return -1;
  sqlite3_exec(db, "create table R(id integer primary key, guid text unique, noteGuid text, body text);", nullptr,
               nullptr, nullptr);
  const auto start = Clock::now();
  sqlite3_exec(db, "begin;", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "insert into R(guid, noteGuid, body) values(?, ?, ?);", -1, &stmt, nullptr);
  const std::string body(200, 'b');
  for (int i = 0; i < rows; ++i) {
    const std::string guid = "row-" + std::to_string(i);
    sqlite3_bind_text(stmt, 1, guid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, "note", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 3, body.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
  const double seconds = SecondsOf(Clock::now() - start);
  sqlite3_close(db);
  return seconds;
}

void BM_FirstSync(benchmark::State& state) {
  // MEMOWEAVE_BENCH_NOTES sets a smaller store for a quick look.
  const char* notesText = std::getenv("MEMOWEAVE_BENCH_NOTES");
  const int kNotes = notesText && std::atoi(notesText) > 0 ? std::atoi(notesText) : kDefaultNotes;
  const std::string folder = memoweave_bench::MakeBenchFolder("first-sync", kDiskFolder);
  if (folder.empty()) return state.SkipWithError("no bench folder");
  setenv("HOME", folder.c_str(), 1);
  standin::cloud::StandinCloud cloud;
  if (!cloud.Start()) return state.SkipWithError("no loopback server");
  cloud.AddAccount(kOpenId, kToken);
  cloud.SeedElement(kOpenId, kNotesSyncType, "noteBooks", Parse(R"({"guid":"nb","name":"book","deleted":1})"));
  const std::string picture(4096, 'p');
  for (int i = 0; i < kNotes; ++i) {
    const std::string guid = "note-" + std::to_string(i);
    cloud.SeedElement(kOpenId, kNotesSyncType, "notes",
                      Parse(R"({"guid":")" + guid + R"(","title":"t","noteBookGuid":"nb","content":"<p>)" + guid +
                            R"(</p>","deleted":1})"));
    cloud.SeedElement(kOpenId, kNotesSyncType, "tags",
                      Parse(R"({"guid":"tag-)" + std::to_string(i) + R"(","noteGuid":")" + guid +
                            R"(","name":"x","deleted":1})"));
    if (i % kFileEvery == 0) {
      const std::string name = "pic" + std::to_string(i) + ".png";
      const std::string key = cloud.SeedFile(kOpenId, name, picture, 3, "image/png");
      cloud.SeedElement(kOpenId, kNotesSyncType, "resources",
                        Parse(R"({"guid":"res-)" + std::to_string(i) + R"(","noteGuid":")" + guid +
                              R"(","mime":"image/png","name":")" + name + R"(","resourceKey":")" + key +
                              R"(","domainAddr":")" + cloud.FileServiceUrl() + R"(","deleted":1})"));
    }
  }

  NoteControlInfo* control = NoteControlInfo::GetInstance();
  memoweave_bench::SyncClient client;
  if (!client.Open(folder, cloud.BaseUrl(), kOpenId, kToken))
    return state.SkipWithError("libTableKit.dylib could not be loaded");
  control->SetStoragePath(folder + "/storage");
  {
    NoteDBModule tables;
    tables.InitNoteBookTable();
    tables.InitNoteTable();
    tables.InitTagTable();
    tables.InitResourceTable();
    FileDBModule().InitDB();
  }
  auto pool = std::make_unique<CloudDiskThreadPool>(kPoolThreads);
  pool->Init();
  control->SetCloudDiskThreadPool(pool.get());

  double wall = 0;
  double commitSeconds = 0;
  std::size_t committedRecords = 0;
  for (auto _ : state) {
    NoteFirstSyncHelper first;
    first.Init();
    cloud.ClearServedSpans();
    const auto start = Clock::now();
    first.Start();
    wall = SecondsOf(Clock::now() - start);
    if (first.GetIsInterrupted()) state.SkipWithError("the first sync was interrupted");
    commitSeconds = NoteFirstSyncHelperProbe::D(first).commitSeconds;
    committedRecords = NoteFirstSyncHelperProbe::D(first).committedRecords;
  }
  const auto spans = cloud.ServedSpans();
  const double server = BusySeconds(spans);
  // The slowest kind of request, to show where server time went.
  std::map<std::string, double> byPath;
  for (const auto& s : spans) byPath[s.path] += SecondsOf(s.end - s.start);
  for (const auto& p : byPath)
    if (p.second > server / 10) std::printf("  served %-45s %.2f s\n", p.first.c_str(), p.second);
  const double overhead = wall - server;
  std::vector<std::vector<std::string>> count;
  client.helper.Select("select (select count(*) from Note) + (select count(*) from Tag) + (select count(*) from Resource) + "
                "(select count(*) from File) + (select count(*) from NoteBook);",
                count);
  const int rows = count.empty() ? 0 : std::atoi(count[0][0].c_str());
  const double reference = ReferenceSeconds(folder, static_cast<int>(committedRecords));
  std::printf("first sync of %d notes: wall %.2f s, server %.2f s, client overhead %.2f s, overhead/server %.2f "
              "(target <= 1.00)\n",
              kNotes, wall, server, overhead, server > 0 ? overhead / server : 0.0);
  const double pageRate = commitSeconds > 0 ? committedRecords / commitSeconds : 0.0;
  const double referenceRate = reference > 0 ? committedRecords / reference : 0.0;
  std::printf("rows in the tables: %d; page commits stored %zu rows in %.3f s: %.0f rows/s; one sqlite3 "
              "transaction of as many rows %.0f rows/s; reference/page %.2f\n",
              rows, committedRecords, commitSeconds, pageRate, referenceRate,
              pageRate > 0 ? referenceRate / pageRate : 0.0);
  state.counters["server_s"] = server;
  state.counters["overhead_s"] = overhead;

  control->SetCloudDiskThreadPool(nullptr);
  pool.reset();
  client.Close();
  cloud.Stop();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

BENCHMARK(BM_FirstSync)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
