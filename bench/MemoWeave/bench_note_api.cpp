// The note API client against its references in the same run:
// - parse and map of a 200-note getSyncChunk reply, per chunk, against one loopback round trip of
//   the same reply bytes through libWireFetch (target: at most 1 round trip), five runs; the
//   jsoncpp reading the client keeps for odd replies is printed beside it;
// - AsyncNoteGetContentAndItem for 1,000 notes on the cloud-disk pool against the curl program
//   fetching the same 1,000 bodies over one kept-alive connection, with the module-load cost
//   that each static call pays.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <list>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskThreadPool.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Note/Business/NoteBusinessClient.h"
#include "Plugins/MemoWeave/Note/Business/NoteCloudDiskTask.h"
#include "Plugins/MemoWeave/Note/Business/NoteReplyScan.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "base/ILibCurl.h"
#include "base/IO/Directory.h"
#include "base/ModuleLoader.h"
#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/StandinCloud.h"
#include "outside/standin/StandinServer.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/support/TestEnv.h"

namespace {

using namespace SyncService;
using Clock = std::chrono::steady_clock;

// This one number fixes the size of the reply, its updateCount and its chunkHighUsn. Note i
// carries updateSequenceNum i + 1, so the last of the 200 notes carries 200, the same as
// chunkHighUsn.
constexpr int kChunkNotes = 200;
constexpr int kContentNotes = 1000;
constexpr int kPoolThreads = 0;  // the plug-in's own rule: half the cores, at least two
// One limit for the whole batch of tasks, counted from the moment posting starts, not a limit for
// each task.
constexpr int kWaitLimitSeconds = 120;
const char* const kOpenId = "open-bench";
const char* const kToken = "tok-bench";

// Elapsed wall time as a fraction of a second. The steady clock cannot be set back, so a change of
// system time during a run does not alter a figure.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Builds the reply once, outside any timed code, so that the readers and the round trip work on
// identical bytes. Only the "notes" list has entries, which is why the benchmarks can expect
// exactly kChunkNotes elements.
std::string ChunkReply() {
  Json::Value data(Json::objectValue);
  data["updateCount"] = kChunkNotes;
  data["chunkHighUsn"] = kChunkNotes;
  for (int i = 0; i < kChunkNotes; ++i) {
    Json::Value note(Json::objectValue);
    note["guid"] = "note-" + std::to_string(i) + "-0f3a9c1e-5b7d-4e2a-9a61-2c4d8e7f1b30";
    note["updateSequenceNum"] = i + 1;
    note["deleted"] = 1;
    note["title"] = "A title of a note " + std::to_string(i);
    note["contentDigest"] = std::string(120, 'd');
    note["noteBookGuid"] = "book-1";
    // The value needs more than 32 bits, and the cast names the 64-bit overload of Json::Value
    // outright, because long long and Json::Int64 need not be the same type on every platform.
    note["createTime"] = static_cast<Json::Int64>(1700000000000LL + i);
    note["updateTime"] = static_cast<Json::Int64>(1700000000500LL + i);
    note["contentUpdateTime"] = static_cast<Json::Int64>(1700000000400LL + i);
    note["attrUpdateTime"] = static_cast<Json::Int64>(1700000000300LL + i);
    note["bgColor"] = "white";
    note["type"] = 1;
    note["syncProtocolVersion"] = 100;
    data["notes"].append(note);
  }
  // Both groups are present but empty, so reading them costs a lookup and adds no element to the
  // count.
  data["remove"] = Json::Value(Json::objectValue);
  data["delete"] = Json::Value(Json::objectValue);
  Json::Value root(Json::objectValue);
  root["code"] = 0;
  root["msg"] = "success";
  root["data"] = data;
  Json::StreamWriterBuilder builder;
  // An empty indentation makes the writer leave out line breaks and padding, so the reply is
  // compact and its size is not inflated by whitespace.
  builder["indentation"] = "";
  return Json::writeString(builder, root);
}

// State shared by the chunk benchmarks. curl is a borrowed pointer taken from loader, so it is
// valid only while loader lives. Members are destroyed in reverse order: client goes first, then
// loader, and server last. Keep that in mind when adding or moving a member.
struct World {
  standin::StandinServer server;
  std::string reply;
  std::string url;
  std::unique_ptr<SystemTool::ModuleLoader<ILibCurl>> loader;
  ILibCurl* curl = nullptr;
  std::unique_ptr<NoteBusinessClient> client;
  bool ready = false;
};

// Sets everything up on the first call and returns the same object afterwards. An early return
// leaves ready false, so callers must test ready before using curl or client, and a later call
// goes through the setup again.
World& TheWorld() {
  static World w;
  if (w.ready) return w;
  w.reply = ChunkReply();
  // The route handler captures its own copy of the bytes, so it holds no reference into World.
  const std::string body = w.reply;
  w.server.Route("POST", "/chunk", [body](const standin::Request&) { return standin::Reply::Json(200, body); });
  if (!w.server.Start()) return w;
  w.url = w.server.Url("/chunk");
  w.loader = std::make_unique<SystemTool::ModuleLoader<ILibCurl>>(SystemTool::IO::Directory::GetExcutableDirectory() +
                                                                  "libWireFetch.dylib");
  w.curl = w.loader->m_module;
  if (!w.curl) return w;
  // The request head is set once here, ahead of every Post, and so stays out of the timed loops.
  w.curl->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, nullptr);
  w.client = std::make_unique<NoteBusinessClient>();
  w.ready = true;
  return w;
}

// The vectors are filled together, so index n in each of them belongs to run n, and ratio[n] is
// map[n] / trip[n].
struct ChunkFigures {
  std::vector<double> map, jsoncpp, trip, ratio;  // seconds per chunk, one entry per run
};
ChunkFigures g_chunk;

// What SyncGetSyncChunk does with a reply: the on-demand reading of envelope and lists.
void BM_ParseAndMapChunk(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ready) return state.SkipWithError("no loopback server or libWireFetch");
  // The scanner is built once outside the loop, while each chunk is built and destroyed inside it,
  // so the cost of making and freeing the elements is part of the figure.
  NoteReplyScan scan;
  for (auto _ : state) {
    NoteReplyScan::Chunk chunk;
    // Both checks stay in the loop so that a reading that gives up early or drops notes ends as an
    // error, not as a good time.
    if (!scan.SyncChunk(w.reply, chunk)) return state.SkipWithError("reply not read");
    if (chunk.elements.size() != static_cast<std::size_t>(kChunkNotes))
      return state.SkipWithError("wrong element count");
    benchmark::DoNotOptimize(chunk);
  }
  state.counters["chunks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The jsoncpp reading of the same reply, which odd replies still take.
void BM_ParseAndMapChunkJsoncpp(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ready) return state.SkipWithError("no loopback server or libWireFetch");
  // lists and kinds are parallel arrays: lists[i] is read as kinds[i], so an entry added to one
  // needs its partner in the other and a new bound in the loops below.
  const char* lists[] = {"noteBooks", "notes", "tags", "resources"};
  const NoteElementType kinds[] = {NoteElementType::Notebook, NoteElementType::Note, NoteElementType::Tag,
                                   NoteElementType::Resource};
  for (auto _ : state) {
    Json::Value root;
    std::string errors;
    if (!w.client->CheckResJsonStrBody(w.reply, root, errors)) return state.SkipWithError("reply does not parse");
    // Taken as a const reference, so operator[] on a missing key yields a null value and does not
    // insert one into the tree.
    const Json::Value& data = root["data"];
    std::list<std::shared_ptr<IElement>> elements;
    bool hasLive = false;
    // The four top-level lists are read with flag 1, then the same four under "remove" and
    // "delete" with flag 0. That makes 4 + 2 * 4 = 12 calls per reply, of which only the one for
    // "notes" meets any entries here.
    for (int i = 0; i < 4; ++i) w.client->GetSyncChunkFormat(data, lists[i], kinds[i], 1, &elements, hasLive);
    for (const char* group : {"remove", "delete"})
      for (int i = 0; i < 4; ++i) w.client->GetSyncChunkFormat(data[group], lists[i], kinds[i], 0, &elements, hasLive);
    if (elements.size() != static_cast<std::size_t>(kChunkNotes)) return state.SkipWithError("wrong element count");
    benchmark::DoNotOptimize(elements);
  }
  state.counters["chunks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RoundTripSameBytes(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ready) return state.SkipWithError("no loopback server or libWireFetch");
  for (auto _ : state) {
    std::string response;
    // Comparing the length with the prepared reply catches a short or different answer that Post
    // itself reported as success.
    if (!w.curl->Post(w.url, "{}", response, std::string(), nullptr) || response.size() != w.reply.size())
      return state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(response);
  }
  state.counters["chunks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Five measured runs outside the framework's loop, each of the three readings in turn: the
// figures printed at the end.
void MeasureChunk() {
  // Every run times the three parts one after another, so a slow spell of the machine tends to
  // touch both sides of that run's ratio. The times are wall times, so waiting on the socket
  // counts towards the round trip.
  World& w = TheWorld();
  if (!w.ready) return;
  constexpr int kRuns = 5;
  constexpr int kRounds = 200;
  NoteReplyScan scan;
  for (int run = 0; run < kRuns; ++run) {
    auto start = Clock::now();
    for (int r = 0; r < kRounds; ++r) {
      NoteReplyScan::Chunk chunk;
      scan.SyncChunk(w.reply, chunk);
      benchmark::DoNotOptimize(chunk);
    }
    const double map = Seconds(start) / kRounds;
    start = Clock::now();
    for (int r = 0; r < kRounds; ++r) {
      std::string response;
      w.curl->Post(w.url, "{}", response, std::string(), nullptr);
      benchmark::DoNotOptimize(response);
    }
    const double trip = Seconds(start) / kRounds;
    start = Clock::now();
    // The jsoncpp part makes a tenth of the rounds, 200 / 10 = 20, and is divided by that same
    // number to stay a time per chunk. It maps the "notes" list alone, the one list with entries
    // in this reply.
    for (int r = 0; r < kRounds / 10; ++r) {
      Json::Value root;
      std::string errors;
      w.client->CheckResJsonStrBody(w.reply, root, errors);
      std::list<std::shared_ptr<IElement>> elements;
      bool hasLive = false;
      w.client->GetSyncChunkFormat(root["data"], "notes", NoteElementType::Note, 1, &elements, hasLive);
      benchmark::DoNotOptimize(elements);
    }
    g_chunk.jsoncpp.push_back(Seconds(start) / (kRounds / 10));
    g_chunk.map.push_back(map);
    g_chunk.trip.push_back(trip);
    // Divided within the run, not from the medians afterwards. A map of 400 us against a trip of
    // 500 us gives 0.80, which meets the target of 1.0.
    g_chunk.ratio.push_back(map / trip);
  }
}

// min / median / max of a run's figures, scaled.
std::string Spread(std::vector<double> v, double scale, const char* format) {
  // v is a copy, so sorting it leaves the run order in g_chunk intact. With five runs the middle
  // index is 5 / 2 = 2, the third smallest value; for an even count it would be the upper of the
  // two middle ones. format must hold exactly one conversion for a double, since it is repeated:
  // "%.1f" becomes "%.1f/%.1f/%.1f".
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  char text[128];
  const std::string f = std::string(format) + "/" + format + "/" + format;
  std::snprintf(text, sizeof(text), f.c_str(), v.front() * scale, v[v.size() / 2] * scale, v.back() * scale);
  return text;
}

// ran stays false when curl is not installed or the cloud does not start, and main then prints
// none of these figures. A curlNotesPerSecond of 0 means that the curl program did not exit with
// status 0.
struct ContentFigures {
  bool ran = false;
  double poolNotesPerSecond = 0;
  double curlNotesPerSecond = 0;
  double loadSecondsPerCall = 0;
  int fetched = 0;
};

ContentFigures MeasureContent() {
  ContentFigures f;
  const std::string curlProgram = testsupport::FindProgram("curl");
  if (curlProgram.empty()) {
    std::printf("curl not installed: content comparison skipped\n");
    return f;
  }
  standin::cloud::StandinCloud cloud;
  if (!cloud.Start()) return f;
  cloud.AddAccount(kOpenId, kToken);
  // The guids n0 to n999 are the link between the three places that use them: the seeded notes
  // here, the tasks for the pool and the curl requests. Change the pattern in all of them
  // together.
  for (int i = 0; i < kContentNotes; ++i) {
    Json::Value note(Json::objectValue);
    note["guid"] = "n" + std::to_string(i);
    note["title"] = "t";
    note["content"] = "<p>" + std::string(2000, 'c') + "</p>";
    cloud.SeedElement(kOpenId, 0, "notes", note);
  }
  // NoteControlInfo is a shared instance that is handed raw pointers to the locals below. They
  // must be taken out again before this function returns, as the block at the end does.
  NoteControlInfo* control = NoteControlInfo::GetInstance();
  weavehost::RecordingController controller;
  controller.SetHost(cloud.BaseUrl());
  control->SetSyncController(&controller);
  // Called once the controller is registered and carries the host. The teardown keeps the same
  // order, clearing the host while the controller is still registered.
  control->UpdateHostAddr();
  DatabaseHelper database;
  const std::string dbFolder = testsupport::MakeTempDir("bench-db");
  database.ConfigDBPath(dbFolder.c_str());
  control->SetDatabaseHelper(&database);
  AccountHelper account;
  account.Init();
  account.SetOpenID(kOpenId);
  account.SetToken(kToken);
  control->SetAccountHelper(&account);

  {
    // Each task holds only the raw pointer from pairing.get(), so this vector is what keeps the
    // NoteObjects alive. It is declared before tasks and pool and is therefore destroyed after
    // them.
    std::vector<std::shared_ptr<NoteObject>> pairings;
    std::vector<std::unique_ptr<NoteCloudDiskTask>> tasks;
    // Atomic because the tasks add to it from the pool's threads.
    std::atomic<int> fetched{0};
    for (int i = 0; i < kContentNotes; ++i) {
      auto note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
      note->guid = "n" + std::to_string(i);
      auto pairing = std::make_shared<NoteObject>();
      pairing->InitCloud(note, nullptr, nullptr);
      pairings.push_back(pairing);
      tasks.push_back(std::make_unique<NoteCloudDiskTask>());
      tasks.back()->SetFuncandData(
          [&fetched](void* data) {
            if (NoteBusinessClient::AsyncNoteGetContentAndItem(static_cast<NoteObject*>(data))) ++fetched;
          },
          pairing.get());
    }
    // The pool is created and initialised after all tasks are built and before the clock starts,
    // so the time covers posting and running, not preparation.
    CloudDiskThreadPool pool(kPoolThreads);
    pool.Init();
    const auto start = Clock::now();
    for (auto& task : tasks) pool.PostTask(task.get());
    // Waits for the tasks in posting order; one that finished early passes at once. After 120
    // seconds in total the remaining tasks are no longer waited for, and the printed fetched count
    // shows how many succeeded.
    for (auto& task : tasks)
      while (!task->IsReady() && Seconds(start) < kWaitLimitSeconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read before Stop, so shutting the pool down is not charged to the fetches.
    const double poolSeconds = Seconds(start);
    pool.Stop();
    f.fetched = fetched.load();
    f.poolNotesPerSecond = kContentNotes / poolSeconds;
  }

  // The module load and release each static call pays.
  {
    constexpr int kLoads = 50;
    const std::string module = SystemTool::IO::Directory::GetExcutableDirectory() + "libWireFetch.dylib";
    const auto start = Clock::now();
    for (int i = 0; i < kLoads; ++i) {
      // The loader lives for one turn of the loop, so each of the 50 turns pays for both its
      // construction and its destruction.
      SystemTool::ModuleLoader<ILibCurl> loader(module);
      benchmark::DoNotOptimize(loader.m_module);
    }
    f.loadSecondsPerCall = Seconds(start) / kLoads;
  }

  // curl: the same 1,000 requests in one process, one kept-alive connection.
  {
    const std::string config = testsupport::MakeTempDir("bench-curl") + "/requests.cfg";
    std::ofstream out(config);
    const std::string url = cloud.BaseUrl() + standin::cloud::paths::kContentAndItem;
    for (int i = 0; i < kContentNotes; ++i) {
      // "next" starts a new request with fresh options in a curl config, so the data, headers and
      // output have to be repeated for every note. The first request has nothing to separate it
      // from.
      if (i) out << "next\n";
      // The quotes inside data are escaped twice, once for C++ and once for curl's config syntax.
      // For i = 5 the body that is sent reads {"guid":"n5","ext":"0"}.
      out << "url = \"" << url << "\"\n"
          << "data = \"{\\\"guid\\\":\\\"n" << i << "\\\",\\\"ext\\\":\\\"0\\\"}\"\n"
          << "header = \"Content-Type: application/json;charset=UTF-8\"\n"
          << "header = \"openId: " << kOpenId << "\"\n"
          << "header = \"token: " << kToken << "\"\n"
          << "header = \"source: 4\"\n"
          << "output = \"/dev/null\"\n"
          << "silent\n";
    }
    // Closing flushes the stream, so curl finds the complete list when it opens the file.
    out.close();
    const auto start = Clock::now();
    const int status = testsupport::RunProgram({curlProgram, "--config", config});
    // This includes starting the curl process and reading the config, spread over the 1,000
    // requests.
    const double curlSeconds = Seconds(start);
    if (status == 0) f.curlNotesPerSecond = kContentNotes / curlSeconds;
  }

  // Clears the pointers to account, database and controller while those objects still exist, since
  // the shared instance outlives them.
  control->SetAccountHelper(nullptr);
  control->SetDatabaseHelper(nullptr);
  controller.SetHost("");
  control->UpdateHostAddr();
  control->SetSyncController(nullptr);
  cloud.Stop();
  f.ran = true;
  return f;
}

BENCHMARK(BM_ParseAndMapChunk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAndMapChunkJsoncpp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTripSameBytes)->Unit(benchmark::kMicrosecond);

}  // namespace

// The framework's benchmarks run first and the hand-timed measurements after them, so the summary
// comes last. An empty ratio list means that TheWorld never became ready, and the chunk part is
// then left out.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  MeasureChunk();
  if (!g_chunk.ratio.empty()) {
    std::printf("getSyncChunk of %d notes, 5 runs, min/median/max:\n", kChunkNotes);
    std::printf("  parse+map (on-demand) %s us\n", Spread(g_chunk.map, 1e6, "%.1f").c_str());
    std::printf("  libWireFetch round trip %s us\n", Spread(g_chunk.trip, 1e6, "%.1f").c_str());
    std::printf("  ratio %s (target <= 1.0)\n", Spread(g_chunk.ratio, 1, "%.2f").c_str());
    std::printf("  jsoncpp parse+map, for comparison %s us\n", Spread(g_chunk.jsoncpp, 1e6, "%.1f").c_str());
  }
  const ContentFigures f = MeasureContent();
  if (f.ran) {
    std::printf("AsyncNoteGetContentAndItem on the pool: %d/%d fetched, %.0f notes/s\n", f.fetched, kContentNotes,
                f.poolNotesPerSecond);
    // The guard prints a ratio of 0.00 when curl gave no figure, in place of a division by zero.
    std::printf("curl, one kept-alive connection: %.0f notes/s; pool/curl ratio %.2f\n", f.curlNotesPerSecond,
                f.curlNotesPerSecond > 0 ? f.poolNotesPerSecond / f.curlNotesPerSecond : 0.0);
    std::printf("module load + release per static call: %.1f us\n", f.loadSecondsPerCall * 1e6);
  }
  benchmark::Shutdown();
  return 0;
}
