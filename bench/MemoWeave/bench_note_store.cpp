// Elements per second of NoteDBModule::WriteCloudElementLocally writing 10,000 cloud notes with
// two tags and one resource each (every element an existence count and one statement through
// libTableKit, as the first full sync writes them), from one thread and from four, against the
// sqlite3 C API inserting the same rows with prepared statements in one transaction.
#include <benchmark/benchmark.h>

#include "bench/MemoWeave/BenchFolder.h"
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"

namespace {

using namespace SyncService;

// These sizes fix the workload for both sides. Each note counts as 1 note + 2 tags + 1 resource =
// 4 elements, so a pass writes 40,000 rows. Rates are counted in elements, not notes, so a change
// to the rows per note has to be carried into kElementsPerNote.
constexpr int kNotes = 10000;
constexpr int kTagsPerNote = 2;
constexpr int kElementsPerNote = 1 + kTagsPerNote + 1;
constexpr int kElements = kNotes * kElementsPerNote;
constexpr int kWriterThreads = 4;

// main sets this before any benchmark runs, because OpenNotesDb builds its paths under it.
std::string g_dir;
int g_folderNo = 0;
// The benchmarks leave their rates here for main's closing summary. A rate stays 0 when its
// benchmark is filtered out on the command line or stops before a pass is timed.
double g_rawRate = 0;
double g_oneThreadRate = 0;
double g_fourThreadRate = 0;

// The elements are held by pointer, so a const vector of these does not make the elements
// themselves const. The threaded benchmark hands each note, with its tags and resource, to one
// writer.
struct CloudNote {
  std::shared_ptr<Note4> note;
  std::vector<std::shared_ptr<Tag>> tags;
  std::shared_ptr<Resource4> resource;
};

// Cloud notes as a first sync brings them, each with its tags and its picture.
std::vector<CloudNote> CloudNotes() {
  std::vector<CloudNote> notes;
  notes.reserve(kNotes);
  for (int i = 0; i < kNotes; ++i) {
    CloudNote c;
    // The cast gives null for any other type, so the factory must return a Note4 for NoteVersion.
    // The same holds for Resource4 and ResourceVersion below.
    c.note = std::dynamic_pointer_cast<Note4>(NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion));
    c.note->guid = Tool::GetGUID();
    c.note->noteBookGuid = "notebook-1";
    // The apostrophe here and the one in contentNote would end a quoted SQL literal unless
    // escaped. The raw side binds its text and needs no escaping.
    c.note->title = "Meeting's notes " + std::to_string(i);
    c.note->contentDigest = "Agenda, decisions and the next steps";
    // The body comes to 434 bytes: 13 for the first paragraph, 17 up to the filler, 400 of filler
    // and 4 for the closing tag.
    c.note->contentNote = "<p>Agenda</p><p>It's decided: " + std::string(400, 'x') + "</p>";
    // Numbers run from 1000 for the first note to 10999 for the last. A note's tags and resource
    // take the same number and times as the note itself.
    c.note->updateSequenceNum = 1000 + i;
    c.note->createTime = 1700000000000 + i;
    c.note->updateTime = 1700000000500 + i;
    c.note->contentUpdateTime = c.note->updateTime;
    c.note->attrUpdateTime = c.note->updateTime;
    c.note->ex3 = "0";
    c.note->syncProtocolVersion = 100;
    for (int t = 0; t < kTagsPerNote; ++t) {
      auto tag = NoteElementFactory::MakeTag(NoteControlInfo::TagVersion);
      tag->guid = Tool::GetGUID();
      // The note's guid ties the tag to it, so it has to be assigned before the tags and the
      // resource are built. The two tag names repeat in every note; the guid is what tells the
      // rows apart.
      tag->noteGuid = c.note->guid;
      tag->name = t == 0 ? "work" : "to read";
      tag->bgColor = "#ffcc00";
      tag->type = 1;
      tag->updateSequenceNum = c.note->updateSequenceNum;
      tag->createTime = c.note->createTime;
      tag->updateTime = c.note->updateTime;
      c.tags.push_back(tag);
    }
    c.resource =
        std::dynamic_pointer_cast<Resource4>(NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion));
    c.resource->guid = Tool::GetGUID();
    c.resource->noteGuid = c.note->guid;
    c.resource->name = "picture " + std::to_string(i) + ".jpg";
    c.resource->mime = "jpg";
    c.resource->resourceKey = Tool::GetGUID();
    c.resource->domainAddr = "https://disk.example.com";
    c.resource->resourceSize = 250000 + i;
    c.resource->fileID = Tool::GetGUID();
    c.resource->updateSequenceNum = c.note->updateSequenceNum;
    c.resource->createTime = c.note->createTime;
    c.resource->updateTime = c.note->updateTime;
    notes.push_back(std::move(c));
  }
  return notes;
}

// A NoteSync.db in a new folder with the four note tables, published in the control block as
// the plug-in does it. Empty (and the benchmark skipped) without libTableKit.
std::string OpenNotesDb(DatabaseHelper& helper, benchmark::State& state) {
  // The counter gives db1, db2 and so on, so no pass meets rows left by an earlier one. That
  // matters because the raw benchmark inserts the same guids in each of its passes.
  const std::string folder = g_dir + "/db" + std::to_string(++g_folderNo);
  std::filesystem::create_directories(folder);
  if (!helper.ConfigDBPath(folder.c_str())) {
    state.SkipWithError("libTableKit.dylib could not be loaded");
    return std::string();
  }
  // Published before the tables are made, because NoteDBModule is built without being given a
  // database. The pointer is to the caller's local helper, so the caller must clear it before that
  // helper goes out of scope.
  NoteControlInfo::GetInstance()->SetDatabaseHelper(&helper);
  NoteDBModule tables;
  tables.InitNoteBookTable();
  tables.InitNoteTable();
  tables.InitTagTable();
  tables.InitResourceTable();
  return folder;
}

void BM_RawSqliteOneTransaction(benchmark::State& state) {
  const auto notes = CloudNotes();
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string folder;
    {
      // The helper lives just long enough to create the tables, so both benchmarks write to the
      // same schema. Its pointer is withdrawn from the control block before the block ends, and
      // the raw connection is opened after that.
      DatabaseHelper helper;
      folder = OpenNotesDb(helper, state);
      NoteControlInfo::GetInstance()->SetDatabaseHelper(nullptr);
    }
    if (folder.empty()) break;
    const std::string path = folder + "/NoteSync.db";
    sqlite3* db = nullptr;
    // Without the create flag SQLite does not make a missing file, so this depends on the
    // NoteSync.db that OpenNotesDb has set up.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    state.ResumeTiming();

    // The clock covers BEGIN, preparing the statements, the inserts and COMMIT. Creating the
    // tables and opening and closing the connection stay outside it.
    const auto start = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* noteStmt = nullptr;
    sqlite3_stmt* tagStmt = nullptr;
    sqlite3_stmt* resourceStmt = nullptr;
    // There are 29 parameters for 33 columns; dirty, isReady, localDataStatus and syncLock are
    // literal zeros. Binding goes by position, so a column added here needs its text or num call
    // at the same place below.
    sqlite3_prepare_v2(db,
                       "insert into Note(guid, deleted, updateSequenceNum, createTime, updateTime, noteBookGuid, "
                       "type, title, contentDigest, contentNote, originContent, thumbnail, importantLevel, bgColor, "
                       "alarmTime, oldAlarmTime, encryptType, pictureMode, stickTop, stickTopTime, paperTexture, "
                       "symbolCnf, dirty, isReady, localDataStatus, pageMargins, contentUpdateTime, attrUpdateTime, "
                       "ex3, syncProtocolVersion, ex2, syncLock, isAiNote) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, 0, ?, ?, ?, ?, ?, ?, 0, ?);",
                       -1, &noteStmt, nullptr);
    sqlite3_prepare_v2(db,
                       "insert into Tag (guid, deleted, updateSequenceNum, createTime, updateTime, noteGuid, name, "
                       "bgColor, type, dirty) values (?, ?, ?, ?, ?, ?, ?, ?, ?, 0);",
                       -1, &tagStmt, nullptr);
    sqlite3_prepare_v2(db,
                       "insert into Resource (guid, deleted, updateSequenceNum, createTime, updateTime, noteGuid, "
                       "name, mime, resourceKey, domainAddr, resourceSize, resType, localDataStatus, fileID, sort, "
                       "syncProtocolVersion, category) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
                       -1, &resourceStmt, nullptr);
    for (const auto& c : notes) {
      sqlite3_stmt* stmt = noteStmt;
      // SQLite numbers parameters from 1. The lambdas capture stmt and k by reference, so
      // switching to the tag or resource statement means setting both before the next bind.
      int k = 1;
      auto text = [&](const std::string& s) {
        sqlite3_bind_text(stmt, k++, s.c_str(), static_cast<int>(s.size()), SQLITE_STATIC);
      };
      auto num = [&](long long v) { sqlite3_bind_int64(stmt, k++, v); };
      auto step = [&] {
        // An insert returns no rows, so success is SQLITE_DONE. The reset lets the statement be
        // bound and run again for the next element.
        if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("raw insert failed");
        sqlite3_reset(stmt);
      };
      const Note4& n = *c.note;
      text(n.guid); num(n.deleted); num(n.updateSequenceNum); num(n.createTime); num(n.updateTime);
      text(n.noteBookGuid); num(n.type); text(n.title); text(n.contentDigest); text(n.contentNote);
      // contentNote is bound a second time here, to fill originContent.
      text(n.contentNote); text(n.thumbnail); num(n.importantLevel); text(n.bgColor); num(n.alarmTime);
      num(n.oldAlarmTime); num(n.encryptType); num(n.pictureMode); num(n.stickTop); num(n.stickTopTime);
      text(n.paperTexture); text(n.symbolCnf); text(n.pageMargins); num(n.contentUpdateTime);
      num(n.attrUpdateTime); text(n.ex3); num(n.syncProtocolVersion); text(std::to_string(n.contentUpdateTime));
      num(n.isAiNote);
      step();
      for (const auto& tag : c.tags) {
        stmt = tagStmt;
        k = 1;
        text(tag->guid); num(tag->deleted); num(tag->updateSequenceNum); num(tag->createTime);
        num(tag->updateTime); text(tag->noteGuid); text(tag->name); text(tag->bgColor); num(tag->type);
        step();
      }
      stmt = resourceStmt;
      k = 1;
      const Resource4& r = *c.resource;
      text(r.guid); num(r.deleted); num(r.updateSequenceNum); num(r.createTime); num(r.updateTime);
      text(r.noteGuid); text(r.name); text(r.mime); text(r.resourceKey); text(r.domainAddr);
      num(r.resourceSize); num(r.resType); num(r.localDataStatus); text(r.fileID); num(r.sort);
      num(r.syncProtocolVersion); num(r.category);
      step();
    }
    sqlite3_finalize(noteStmt);
    sqlite3_finalize(tagStmt);
    sqlite3_finalize(resourceStmt);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    // Time is added up over the passes, commit included, and divided only after the loop.
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    sqlite3_close_v2(db);
    state.ResumeTiming();
  }
  // With 3 passes taking 0.3 s in total, this gives 40,000 * 3 / 0.3 = 400,000 elements per
  // second. The guard avoids dividing by zero when no pass was timed.
  g_rawRate = total > 0 ? kElements * state.iterations() / total : 0;
  state.counters["elements_per_s"] = g_rawRate;
}

// Writes notes [begin, end) with their tags and resource; false on the first failed write.
bool WriteRange(const std::vector<CloudNote>& notes, std::size_t begin, std::size_t end) {
  // Each call has its own NoteDBModule, so writer threads share the published database helper but
  // not the module object.
  NoteDBModule store;
  for (std::size_t i = begin; i < end; ++i) {
    if (!store.WriteCloudElementLocally(notes[i].note)) return false;
    for (const auto& tag : notes[i].tags)
      if (!store.WriteCloudElementLocally(tag)) return false;
    if (!store.WriteCloudElementLocally(notes[i].resource)) return false;
  }
  return true;
}

// Each pass splits the notes among the given number of threads and waits for them all. It is
// registered with real time because this thread spends the pass in join, where its own CPU time
// would not show the writers' work.
void BM_WriteCloudElementLocally(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const auto notes = CloudNotes();
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DatabaseHelper helper;
    if (OpenNotesDb(helper, state).empty()) break;
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    // Atomic because several writers may clear it at once. A failed writer stops its own range
    // while the others finish theirs, and the flag is read after the joins.
    std::atomic<bool> ok{true};
    std::vector<std::thread> writers;
    const std::size_t share = notes.size() / threads;
    for (int t = 0; t < threads; ++t) {
      const std::size_t begin = share * t;
      // The last thread takes whatever the division leaves over. Four threads get 2,500 notes
      // each; three would get 3,333, 3,333 and 3,334.
      const std::size_t end = t == threads - 1 ? notes.size() : begin + share;
      writers.emplace_back([&notes, &ok, begin, end] {
        if (!WriteRange(notes, begin, end)) ok = false;
      });
    }
    // Every thread must be joined before the vector is destroyed, or std::terminate is called. The
    // writers also hold references to ok and notes.
    for (auto& writer : writers) writer.join();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) state.SkipWithError("write failed");

    state.PauseTiming();
    // Cleared once no writer is running and before the helper is destroyed at the end of the pass.
    NoteControlInfo::GetInstance()->SetDatabaseHelper(nullptr);
    state.ResumeTiming();
  }
  // Any thread count other than 1 is stored as the four-thread rate, so another Arg would
  // overwrite that figure.
  const double rate = total > 0 ? kElements * state.iterations() / total : 0;
  (threads == 1 ? g_oneThreadRate : g_fourThreadRate) = rate;
  state.counters["elements_per_s"] = rate;
}

BENCHMARK(BM_RawSqliteOneTransaction)->Iterations(3)->Unit(benchmark::kMillisecond);
// Every element is its own count and statement, as the sync writes them: one pass each.
BENCHMARK(BM_WriteCloudElementLocally)->Arg(1)->Arg(kWriterThreads)->Iterations(1)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  g_dir = memoweave_bench::MakeBenchFolder("memoweave-note-bench");
  if (g_dir.empty()) return 1;

  // Initialize takes the library's own flags out of argv, such as a filter that picks which
  // benchmarks run.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nelements/s (%d notes, %d tags and 1 resource each): sqlite3 C API in one transaction %.0f, "
              "WriteCloudElementLocally 1 thread %.0f, %d threads %.0f\n",
              kNotes, kTagsPerNote, g_rawRate, g_oneThreadRate, kWriterThreads, g_fourThreadRate);
  // The ratios need the raw rate as divisor, so they are left out if that benchmark was skipped or
  // filtered out.
  if (g_rawRate > 0) {
    std::printf("ratio WriteCloudElementLocally / raw sqlite3: 1 thread %.4f, %d threads %.4f\n",
                g_oneThreadRate / g_rawRate, kWriterThreads, g_fourThreadRate / g_rawRate);
  }
  // With an error code remove_all reports failure without throwing, so a folder that cannot be
  // deleted does not change the exit status.
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  return 0;
}
