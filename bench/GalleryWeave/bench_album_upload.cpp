// One upload task (UploadTaskExec: preUpload, STS token, the file, the confirmation) of a 256 MiB
// file, whole and in 8 MiB parts, to the stand-in album cloud, against the curl program making the
// same requests with the same headers, each digest (the file's, or every part's) taken by md5sum
// in the same timed loop; one connection per request on both sides, as the transfer module opens
// one per request. Each stand-in runs in a child process, so the client's peak memory is its own:
// about one part, or the file when it goes whole. Target: at least 0.9 of curl's MB/s.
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
#include "Plugins/GalleryWeave/Module/DataSync/QueueItem.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "Plugins/GalleryWeave/Module/SyncUp/SyncUp.h"
#include "outside/cloud/album/AlbumCloud.h"
#include "outside/weavehost/RecordingController.h"
#include "base/SqlText.h"
#include "bench/support/BenchTools.h"

extern char** environ;

namespace {

using benchsupport::ResetPeak;

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kMiB = 1048576;
constexpr std::int64_t kFileSize = 256 * kMiB;
// Must divide kFileSize: Setup cuts 256 / 8 = 32 part files with an integer division, so a
// remainder would end up in no part.
constexpr std::int64_t kPartSize = 8 * kMiB;
// Above the file: the whole-file stand-in answers one part.
constexpr std::int64_t kWholePartSize = 512 * kMiB;
constexpr std::int64_t kRecordId = 1;
constexpr int kIterations = 3;
const char* const kOpenId = "bench-u1";
const char* const kToken = "bench-login-token";
// Only the presence of these variables counts, not their value; main tests them before it does
// anything else.
const char* const kServerVariable = "ALBUM_UPLOAD_BENCH_SERVER";
const char* const kWholeServerVariable = "ALBUM_UPLOAD_BENCH_WHOLE_SERVER";
// The first two repeat kOpenId and kToken, which RunServer registers as the account, so they have
// to change together.
const char* const kCommonHeaders[] = {"openId: bench-u1", "token: bench-login-token", "source: 4",
                                      "version: 3006000.20240321171112"};

int RunServer(std::int64_t partSize) {
  standin::cloud::AlbumCloud album;
  if (!album.Start()) return 1;
  album.AddAccount(kOpenId, kToken, 64LL << 30);
  album.SetPartSize(partSize);
  album.SetThumbNeeded(false);  // the file alone is measured
  std::printf("%s\n", album.BaseUrl().c_str());
  // Standard output that is not a terminal is buffered in blocks, so without the flush the address
  // would stay in the buffer while the server runs.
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
  // The child's standard output becomes the pipe; its standard error stays that of this process.
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  std::vector<char*> argv;
  // posix_spawnp wants non-const pointers. They point into args, which outlives the call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // Looks the program up in PATH, and reports failure through its return value rather than errno.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  std::string text;
  char buffer[4096];
  // Reads until end of file, which comes only when no write end is open, hence the parent closes
  // its own copy first. Draining before waitpid also matters: a child with more output than the
  // pipe holds would block and never exit.
  for (ssize_t n; (n = ::read(pipefd[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  // Tested only here so that both pipe ends are closed on a failed spawn too; with no writer left,
  // the loop above ends at once.
  if (rc != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  // Filled even when the program exits with an error, so callers must look at the return value
  // before they trust the text.
  if (out) *out = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The parser's verdict is not passed on. Empty text gives a null value, whose fields read as null
// again and as empty strings, so a missing metaId reaches Forget as "" and is refused there.
Json::Value ParseJson(const std::string& text) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  return root;
}

struct Figures {
  // One entry per recorded iteration, in MiB per second.
  std::vector<double> mbps;
  // The highest of the iterations, not the last; it stays 0 for curl, whose memory belongs to
  // other processes.
  double peakMiB = 0;
};

// One stand-in with the client that talks to it.
struct Side {
  benchsupport::ChildServer server;
  std::unique_ptr<AlbumSpace::AlbumHttpReq> client;
  Figures ours, curl;
};

struct Bench {
  // Declared first and so destroyed last, after the clients and the SyncUp object that were given
  // its address.
  weavehost::RecordingController host;
  std::unique_ptr<AlbumSpace::SyncDb> store;
  AlbumSpace::SyncUp up;
  std::string folder;
  std::string file;
  std::string md5;
  std::vector<std::string> partFiles;
  Side parts, whole;
};
// Benchmark functions receive only their State, so the set-up reaches them through this pointer.
// It is valid only inside the block in main that owns the Bench.
Bench* g_bench = nullptr;

bool StartSide(Bench& b, Side& side, const std::string& self, const char* variable) {
  if (!side.server.Start(self, variable)) return false;
  side.client = std::make_unique<AlbumSpace::AlbumHttpReq>();
  if (!side.client->HasTransferModule() || !side.client->HasCryptoModule()) return false;
  side.client->m_serverUrl = side.server.baseUrl;
  side.client->UpdateUserInfo(kToken, kOpenId);
  side.client->Initialize(&b.host);
  return true;
}

bool Setup(Bench& b, const std::string& self) {
  b.folder = benchsupport::NewFolder("OLMAR_BENCH_DIR", "album-upload-bench");
  if (b.folder.empty()) return false;
  if (!StartSide(b, b.parts, self, kServerVariable) || !StartSide(b, b.whole, self, kWholeServerVariable))
    return false;
  b.file = b.folder + "/source.mp4";
  {
    // The inner scope closes the stream, so all bytes are written out before the file is read back
    // and handed to md5sum.
    std::ofstream out(b.file, std::ios::binary);
    std::string block(static_cast<std::size_t>(kMiB), '\0');
    // A fixed seed gives the same bytes on every run. The first step gives 7 * 1103515245 + 12345
    // = 3429651764 modulo 2^32; shifted right by 16 that is 52332, whose low byte is 108. x
    // carries on from block to block instead of starting over.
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
    // The position in this list is the part index that CurlUpload sends, so the order must be that
    // of the file.
    b.partFiles.push_back(b.folder + "/part" + std::to_string(i));
    std::ofstream(b.partFiles.back(), std::ios::binary).write(part.data(), kPartSize);
  }
  std::string out;
  if (!Run({"md5sum", b.file}, &out) || out.size() < 32) return false;
  // md5sum prints the 32 hex digits first, then the file name.
  b.md5 = out.substr(0, 32);
  std::string dbDir = b.folder;
  b.store = std::make_unique<AlbumSpace::SyncDb>();
  b.store->SetDbDir(dbDir);
  // Evaluated left to right: the store is loaded and has its tables before SyncUp is given it.
  return b.store->Load() && b.store->CreateConfigTable() && b.store->CreateTable(0) &&
         b.up.Initialize(&b.host, b.store.get());
}

// The preUpload body the window prepares for the file.
Json::Value Announcement(const Bench& b) {
  // Shared by both sides: PrepareRows stores it in original_media, CurlUpload posts it directly.
  Json::Value body(Json::objectValue);
  body["fileName"] = "source.mp4";
  body["fileSize"] = static_cast<Json::Int64>(kFileSize);
  body["checkSum"] = b.md5;
  body["checkSumVersion"] = "1";
  body["mediaType"] = 3;
  body["clientPath"] = "";
  return body;
}

// The item's two rows as the window writes them before its upload is queued.
bool PrepareRows(Bench& b) {
  // Each iteration uses the same record id, so the old rows go first and every upload starts from
  // the same state, with version and renew_times back at 0.
  std::vector<std::string> sqls = {
      "delete from AlbumFront; delete from AlbumLocal;",
      "insert into AlbumFront(_id, metaId, fileName, original_data, save_dir, original_media, user_status, version) "
      "values (" + std::to_string(kRecordId) + ", '/source.mp4', 'source.mp4', '/source.mp4', " +
          SystemTool::SqlText::Literal(b.folder) + ", " +
          SystemTool::SqlText::Literal(Json::FastWriter().write(Announcement(b))) + ", 2, 0);",
      "insert into AlbumLocal(front_id, schedule_task, updated_task, renew_times) values (" +
          std::to_string(kRecordId) + ", 1, 0, 0);"};
  return b.store->ExecBatchQuery(sqls);
}

// Removes the finished item for good, so the next upload finds no bytes to share.
bool Forget(AlbumSpace::AlbumHttpReq& client, const std::string& metaId, long long version) {
  // An upload that left no metaId counts as failed without a request being sent.
  return !metaId.empty() && client.RemovePermanentReq(metaId, version);
}

void Record(Figures& f, benchmark::State& state, double seconds, double peakMiB) {
  // The benchmarks use manual time, so this is the only duration the library gets. 256 MiB in 0.5
  // s is recorded as 512.
  state.SetIterationTime(seconds);
  f.mbps.push_back(static_cast<double>(kFileSize) / static_cast<double>(kMiB) / seconds);
  f.peakMiB = std::max(f.peakMiB, peakMiB);
}

void UploadTask(benchmark::State& state, Side& side) {
  Bench& b = *g_bench;
  for (auto _ : state) {
    bool ok = PrepareRows(b);
    if (!ok) state.SkipWithError("the rows could not be written");
    AlbumSpace::stQueueItem task;
    task.taskType = AlbumSpace::kTaskUpload;
    task.taskId = -1;
    task.recordId = kRecordId;
    task.exdata = "1";
    task.cloudClient = side.client.get();
    // Taken directly before the clock starts, so memory used by the set-up and the row writing is
    // not counted as the upload's.
    const int64_t baseline = ResetPeak();
    const auto start = Clock::now();
    // When ok is already false the upload is not attempted; SkipWithError does not leave the loop
    // body by itself.
    ok = ok && b.up.UploadTaskExec(&task);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double peak = benchsupport::PeakMiBSince(baseline);
    std::vector<AlbumSpace::stAlbumFrontData> rows;
    // Forget needs the metaId and version as they stand after the upload; PrepareRows had put in
    // '/source.mp4' and 0.
    b.store->QueryFront("_id=" + std::to_string(kRecordId), rows, 1, 100, std::string());
    ok = ok && !rows.empty() && Forget(*side.client, rows.front().metaId, rows.front().version);
    if (!ok) state.SkipWithError("UploadTaskExec failed");
    Record(side.ours, state, seconds, peak);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_UploadTaskParts(benchmark::State& state) { UploadTask(state, g_bench->parts); }
void BM_UploadTaskWhole(benchmark::State& state) { UploadTask(state, g_bench->whole); }

std::vector<std::string> CurlHead(const char* contentType) {
  // With -f an HTTP error becomes a non-zero exit, which Run reports as false. The empty "Expect:"
  // stops curl from adding its "100-continue" header and waiting for an answer before a large
  // body.
  std::vector<std::string> args = {"curl", "-s", "-f", "-H", "Expect:", "-H", contentType};
  for (const char* h : kCommonHeaders) args.insert(args.end(), {"-H", h});
  return args;
}

// The same upload by curl: preUpload, STS token, the digest of each piece by md5sum and its PUT,
// then the confirmation the pieces ask for.
void CurlUpload(benchmark::State& state, Side& side, bool inParts) {
  Bench& b = *g_bench;
  const std::string api = side.server.baseUrl + "/talbum/api/suite/pc/meta/";
  for (auto _ : state) {
    // The clock covers every curl and md5sum process, their start included, and the parsing of the
    // answers.
    const auto start = Clock::now();
    std::string out;
    std::vector<std::string> args = CurlHead("Content-Type: application/json;charset=UTF-8");
    args.insert(args.end(),
                {"-X", "POST", "--data-binary", Json::FastWriter().write(Announcement(b)), api + "preUpload.do"});
    bool ok = Run(args, &out);
    const Json::Value pre = ParseJson(out)["data"];
    args = CurlHead("Content-Type: application/json;charset=UTF-8");
    args.insert(args.end(), {"-X", "POST", "--data-binary", "", api + "getStsToken.do"});
    ok = ok && Run(args, &out);
    const std::string sts = ParseJson(out)["data"]["stsToken"].asString();
    const std::string metaId = pre["metaId"].asString();
    const std::vector<std::string> pieces = inParts ? b.partFiles : std::vector<std::string>{b.file};
    Json::Value confirm(Json::objectValue);
    confirm["metaId"] = metaId;
    // Stops at the first piece that fails.
    for (std::size_t i = 0; ok && i < pieces.size(); ++i) {
      ok = Run({"md5sum", pieces[i]}, &out) && out.size() >= 32;
      const std::string sum = out.substr(0, 32);
      // Entry i of the list belongs to x-yun-partidx i, as both come from the same loop.
      confirm["checkSumList"].append(sum);
      args = CurlHead("Content-Type: application/octet-stream;charset=UTF-8");
      args.insert(args.end(), {"-H", "x-yun-ststoken: " + sts, "-H", "x-yun-metaid: " + metaId, "-H",
                               "x-yun-checksum: " + sum, "-H", "x-yum-checksum-version: 1", "-H", "x-yun-mode: 0"});
      if (inParts)
        args.insert(args.end(), {"-H", "x-yun-partidx: " + std::to_string(i), "-H",
                                 "x-yun-length: " + std::to_string(kPartSize)});
      const char* path = inParts ? "/api/file/rangeUpload.do" : "/api/file/upload.do";
      // With -T curl sends the file as a PUT body; as the address does not end in a slash, no file
      // name is added to it.
      args.insert(args.end(), {"-T", pieces[i], pre["uploadUrl"].asString() + path});
      ok = ok && Run(args, &out) && ParseJson(out)["code"].asInt() == 0;
    }
    if (inParts) {
      confirm["singlePartCheckSum"] = b.md5;
      args = CurlHead("Content-Type: application/json;charset=UTF-8");
      args.insert(args.end(),
                  {"-X", "POST", "--data-binary", Json::FastWriter().write(confirm), api + "confirmRangeUpload.do"});
      ok = ok && Run(args, &out) && ParseJson(out)["code"].asInt() == 0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // out holds the last answer: the confirmation's in parts, the upload's own when whole. That is
    // why the version is read from a different field in each case.
    const Json::Value done = ParseJson(out)["data"];
    ok = ok && Forget(*side.client, metaId, (inParts ? done["currentVersion"] : done["version"]).asInt64());
    if (!ok) state.SkipWithError("curl upload failed");
    Record(side.curl, state, seconds, 0);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_CurlParts(benchmark::State& state) { CurlUpload(state, g_bench->parts, true); }
void BM_CurlWhole(benchmark::State& state) { CurlUpload(state, g_bench->whole, false); }

// The iteration count is fixed, so the library does not search for one; every further iteration
// would send the whole file again.
BENCHMARK(BM_UploadTaskParts)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlParts)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadTaskWhole)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlWhole)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);

// Takes a copy because it sorts. {300, 250, 280} gives 280; an even count gives the upper of the
// two middle values, and no values give 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(kServerVariable)) return RunServer(kPartSize);
  if (std::getenv(kWholeServerVariable)) return RunServer(kWholePartSize);
  ::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  char self[4096];
  // readlink does not terminate the text, so one byte is kept free for the zero written below.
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
        // An empty list, as when a filter leaves a benchmark out, must not reach max_element,
        // whose result could not be dereferenced.
        return v.empty() ? 0.0 : (max ? *std::max_element(v.begin(), v.end()) : *std::min_element(v.begin(), v.end()));
      };
      auto line = [&](const char* name, const Side& side) {
        // Ours over curl's, so 900 against 1000 gives 0.90. It is 0 when curl has no figures,
        // which avoids a division by zero.
        const double ratio = Median(side.curl.mbps) > 0 ? Median(side.ours.mbps) / Median(side.curl.mbps) : 0;
        std::printf("256 MiB %s  UploadTaskExec MB/s min %.1f median %.1f max %.1f (peak +%.1f MiB)  "
                    "curl+md5sum MB/s min %.1f median %.1f max %.1f  ratio %.2f (target >= 0.9)\n",
                    name, mm(side.ours.mbps, false), Median(side.ours.mbps), mm(side.ours.mbps, true),
                    side.ours.peakMiB, mm(side.curl.mbps, false), Median(side.curl.mbps), mm(side.curl.mbps, true),
                    ratio);
      };
      line("in 8 MiB parts", bench.parts);
      line("whole         ", bench.whole);
    }
    bench.parts.client.reset();
    bench.whole.client.reset();
    // The store lives in the folder removed below, so it is let go first. This clean-up also runs
    // after a failed set-up.
    bench.store.reset();
    // With an error code remove_all reports a failure instead of throwing, so leftover files do
    // not change the exit status.
    std::error_code ec;
    std::filesystem::remove_all(bench.folder, ec);
  }
  benchmark::Shutdown();
  return rc;
}
