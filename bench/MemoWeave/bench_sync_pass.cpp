// Incremental passes over a store of 50,000 notes (a tag on each) on disk (/var/tmp unless
// MEMOWEAVE_BENCH_DIR names another), against the stand-in cloud on loopback.
// - A pass with nothing changed on either side: its wall time, against the same pass over the
//   same file with the partial indexes of the dirty and locked rows dropped (the earlier layout).
//   Target: at most 5 ms.
// - A pass that uploads 10 locally edited notes: the disk syncs (fsync and fdatasync calls of the
//   whole process) it makes, against one sqlite3 C API transaction that writes the same rows.
//   Target: at most 12 in total.
// Each figure is taken in 5 repetitions and given as min/median/max.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <json/json.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelper.h"
#include "bench/MemoWeave/BenchFolder.h"
#include "bench/MemoWeave/BenchSync.h"
#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/StandinCloud.h"

// Every disk sync of the process passes here: the executable's definitions, exported in spite of
// the hidden default, come before the C library's for the SQLite library and the table module.
namespace {
std::atomic<long> g_syncs{0};

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  static const auto real = Next<int (*)(int)>("fsync");
  ++g_syncs;
  return real ? real(fd) : -1;
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
  static const auto real = Next<int (*)(int)>("fdatasync");
  ++g_syncs;
  return real ? real(fd) : -1;
}

namespace {

using namespace SyncService;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultNotes = 50000;
constexpr int kEdited = 10;
constexpr int kNotesSyncType = 0;
constexpr int kRepetitions = 5;
constexpr int kPassesPerRepetition = 20;
constexpr double kPassTargetMs = 5.0;
constexpr long kSyncTarget = 12;
const char* const kDiskFolder = "/var/tmp";
const char* const kOpenId = "open-pass";
const char* const kToken = "tok-pass";
const char* const kNotebook = "nb-pass";

const std::vector<std::string> kDropPartialIndexes = {
    "drop index indexNotebookDirty;", "drop index indexNoteDirty;", "drop index indexNoteSyncLock;",
    "drop index indexTagDirty;", "drop index indexResourceDirty;"};

Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

std::string NoteGuid(int i) { return "note-" + std::to_string(i); }

// The store, the cloud and the engine, made once for every benchmark of the run.
struct World {
  std::string folder;
  standin::cloud::StandinCloud cloud;
  memoweave_bench::SyncClient client;
  std::unique_ptr<NoteSyncHelper> helper;
  std::int64_t stamp = 0;
  std::string error;

  bool Make(int notes) {
    folder = memoweave_bench::MakeBenchFolder("sync-pass", kDiskFolder);
    if (folder.empty()) return Fail("no bench folder");
    setenv("HOME", folder.c_str(), 1);
    if (!cloud.Start()) return Fail("no loopback server");
    cloud.AddAccount(kOpenId, kToken);
    if (!client.Open(folder, cloud.BaseUrl(), kOpenId, kToken)) return Fail("libTableKit.dylib could not be loaded");
    NoteControlInfo::GetInstance()->SetStoragePath(folder + "/storage");
    NoteDBModule tables;
    tables.InitNoteBookTable();
    tables.InitNoteTable();
    tables.InitTagTable();
    tables.InitResourceTable();
    FileDBModule().InitDB();

    // The cloud knows the notebook and the notes that will be edited; the other notes are
    // clean local rows that a pass never sends.
    cloud.SeedElement(kOpenId, kNotesSyncType, "noteBooks",
                      Parse(std::string(R"({"guid":")") + kNotebook + R"(","name":"book","deleted":1})"));
    std::vector<std::string> sqls;
    auto book = std::dynamic_pointer_cast<Notebook2>(NoteElementFactory::MakeNotebook(NoteControlInfo::NotebookVersion));
    book->guid = kNotebook;
    book->name = book->nameNew = "book";
    book->parentGuid = "-1";
    book->iconColor = "yellow";
    book->updateSequenceNum = 1;
    sqls.push_back(book->GetReplaceSQL(SQLOperatorType::Insert));
    for (int i = 0; i < notes; ++i) {
      const std::string guid = NoteGuid(i);
      const std::string content = "<p>" + guid + "</p>";
      std::int64_t usn = 1;
      if (i < kEdited) {
        usn = cloud.SeedElement(kOpenId, kNotesSyncType, "notes",
                                Parse(R"({"guid":")" + guid + R"(","title":"t","noteBookGuid":")" + kNotebook +
                                      R"(","content":")" + content + R"(","deleted":1})"));
      }
      auto note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
      note->guid = guid;
      note->title = "t";
      note->noteBookGuid = kNotebook;
      note->contentNote = content;
      note->updateSequenceNum = usn;
      note->createTime = note->updateTime = 1;
      sqls.push_back(note->GetReplaceSQL(SQLOperatorType::Insert));
      auto tag = NoteElementFactory::MakeTag(NoteControlInfo::TagVersion);
      tag->guid = "tag-" + std::to_string(i);
      tag->noteGuid = guid;
      tag->name = "x";
      tag->bgColor = "red";
      tag->updateSequenceNum = 1;
      sqls.push_back(tag->GetReplaceSQL(SQLOperatorType::Insert));
    }
    if (!client.helper.Transaction(sqls)) return Fail("the store could not be filled");
    const std::int64_t usn = cloud.UpdateCount(kOpenId, kNotesSyncType);
    client.account.WriteNoteUSN(usn);
    client.account.SetNoteUSN(usn);

    helper = std::make_unique<NoteSyncHelper>(nullptr);
    helper->Init(nullptr);
    return true;
  }

  bool Fail(const char* why) {
    error = why;
    return false;
  }

  void Close() {
    helper.reset();
    client.Close();
    cloud.Stop();
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }

  // One pass; its code.
  int Pass() {
    std::int32_t code = 0;
    helper->Sync(false, code);
    return code;
  }

  // The window's edit of the first kEdited notes, as it leaves the rows.
  bool Edit() {
    ++stamp;
    std::vector<std::string> sqls;
    const std::int64_t now = 1700000000000 + stamp * 1000;
    for (int i = 0; i < kEdited; ++i) {
      sqls.push_back("update Note set title = 'edited " + std::to_string(stamp) + "', dirty = 1, localDataStatus = 2, "
                     "updateTime = " + std::to_string(now) + ", contentUpdateTime = " + std::to_string(now) +
                     ", attrUpdateTime = " + std::to_string(now) + " where guid = '" + NoteGuid(i) + "';");
    }
    return client.helper.Transaction(sqls);
  }

  int DirtyNotes() {
    int count = -1;
    client.helper.Count("select count(*) from Note where dirty = 1;", count);
    return count;
  }
};

World* g_world = nullptr;
int g_notes = kDefaultNotes;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  std::vector<double> values;
  void Add(double v) { values.push_back(v); }
  double At(double q) const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[static_cast<std::size_t>(q * (v.size() - 1) + 0.5)];
  }
  double Min() const { return At(0); }
  double Median() const { return At(0.5); }
  double Max() const { return At(1); }
};

// Median wall time of kPassesPerRepetition passes with nothing changed, per repetition.
Figures NothingChanged(bool partialIndexes, std::string& error) {
  Figures figures;
  if (!partialIndexes && !g_world->client.helper.Transaction(kDropPartialIndexes)) {
    error = "the partial indexes could not be dropped";
    return figures;
  }
  for (int r = 0; r < kRepetitions; ++r) {
    Figures passes;
    for (int p = 0; p < kPassesPerRepetition; ++p) {
      const auto start = Clock::now();
      const int code = g_world->Pass();
      passes.Add(Millis(Clock::now() - start));
      if (code != 2121) error = "a pass with nothing changed gave code " + std::to_string(code);
    }
    figures.Add(passes.Median());
  }
  if (!partialIndexes) {
    NoteDBModule tables;
    tables.InitNoteBookTable();
    tables.InitNoteTable();
    tables.InitTagTable();
    tables.InitResourceTable();
  }
  return figures;
}

void BM_PassNothingChanged(benchmark::State& state) {
  if (!g_world) return state.SkipWithError("no store");
  std::string error;
  Figures product, reference;
  for (auto _ : state) {
    reference = NothingChanged(false, error);
    product = NothingChanged(true, error);
  }
  if (!error.empty()) return state.SkipWithError(error.c_str());
  std::printf("pass with nothing changed, %d notes: %.2f/%.2f/%.2f ms (min/median/max of %d); without the partial "
              "indexes %.2f/%.2f/%.2f ms; reference/pass %.1f; target <= %.1f ms: %s\n",
              g_notes, product.Min(), product.Median(), product.Max(), kRepetitions, reference.Min(),
              reference.Median(), reference.Max(), reference.Median() / std::max(product.Median(), 1e-9),
              kPassTargetMs, product.Median() <= kPassTargetMs ? "met" : "missed");
  state.counters["pass_ms"] = product.Median();
  state.counters["reference_ms"] = reference.Median();
}

// The syncs of one sqlite3 C API transaction writing what the pass writes back for the edited
// notes: the floor of any one commit on this file system.
long ReferenceSyncs(const std::string& folder) {
  const std::string path = folder + "/reference.db";
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return -1;
  sqlite3_exec(db, "create table R(guid text primary key, usn integer, dirty integer, status integer);", nullptr,
               nullptr, nullptr);
  for (int i = 0; i < kEdited; ++i)
    sqlite3_exec(db, ("insert into R values('" + NoteGuid(i) + "', 1, 1, 2);").c_str(), nullptr, nullptr, nullptr);
  const long before = g_syncs.load();
  sqlite3_exec(db, "begin;", nullptr, nullptr, nullptr);
  for (int i = 0; i < kEdited; ++i)
    sqlite3_exec(db, ("update R set usn = usn + 1, dirty = 0, status = 0 where guid = '" + NoteGuid(i) + "';").c_str(),
                 nullptr, nullptr, nullptr);
  sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
  const long syncs = g_syncs.load() - before;
  sqlite3_close(db);
  std::remove(path.c_str());
  return syncs;
}

void BM_PassTenEditedNotes(benchmark::State& state) {
  if (!g_world) return state.SkipWithError("no store");
  Figures syncs, millis;
  std::string error;
  for (auto _ : state) {
    for (int r = 0; r < kRepetitions; ++r) {
      if (!g_world->Edit()) error = "the notes could not be edited";
      const std::size_t uploadsBefore = g_world->cloud.RequestsTo(standin::cloud::paths::kCombineSync).size();
      const long before = g_syncs.load();
      const auto start = Clock::now();
      const int code = g_world->Pass();
      millis.Add(Millis(Clock::now() - start));
      syncs.Add(static_cast<double>(g_syncs.load() - before));
      const std::size_t uploads = g_world->cloud.RequestsTo(standin::cloud::paths::kCombineSync).size() - uploadsBefore;
      if (code != 2122) error = "the pass gave code " + std::to_string(code);
      if (uploads != static_cast<std::size_t>(kEdited)) error = "uploads: " + std::to_string(uploads);
      if (g_world->DirtyNotes() != 0) error = "notes stayed dirty";
    }
  }
  if (!error.empty()) return state.SkipWithError(error.c_str());
  const long reference = ReferenceSyncs(g_world->folder);
  std::printf("pass uploading %d edited notes: %.0f/%.0f/%.0f disk syncs (min/median/max of %d), %.1f/%.1f/%.1f ms; "
              "one sqlite3 transaction of the same rows: %ld syncs; target <= %ld: %s\n",
              kEdited, syncs.Min(), syncs.Median(), syncs.Max(), kRepetitions, millis.Min(), millis.Median(),
              millis.Max(), reference, kSyncTarget, syncs.Median() <= kSyncTarget ? "met" : "missed");
  state.counters["syncs"] = syncs.Median();
  state.counters["reference_syncs"] = static_cast<double>(reference);
}

BENCHMARK(BM_PassNothingChanged)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassTenEditedNotes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // MEMOWEAVE_BENCH_NOTES sets a smaller store for a quick look.
  const char* notesText = std::getenv("MEMOWEAVE_BENCH_NOTES");
  g_notes = notesText && std::atoi(notesText) > 0 ? std::atoi(notesText) : kDefaultNotes;
  World world;
  if (world.Make(g_notes)) {
    g_world = &world;
  } else {
    std::fprintf(stderr, "set-up failed: %s\n", world.error.c_str());
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_world = nullptr;
  world.Close();
  return 0;
}
