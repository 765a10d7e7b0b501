// A whole backup through vaulthost and libVaultKit (from Configure to the final status) against
// two curl references, each one curl process reading a config file over kept-alive connections
// from the same stand-in phone in the same run:
//   plain: the two exchanges per file (download preparation POST, download GET);
//   fair:  every request the backup made, in its order, with its bodies (the album list and the
//          thumbnail list included), as recorded by the phone in the first run of the set.
// Sets: 300 photos of 4 MiB with 4 videos of 128 MiB (MB/s); 2,000 files of 64 KiB (files/s) on
// loopback, and with every answer of the phone delayed 1 ms and 3 ms (a phone on Wi-Fi); the next
// run with nothing to fetch. Five runs per set, our side and the references taking turns to go
// first; both sides write under TMPDIR (the host's HOME, which holds its log, included).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "outside/phone/StandinPhone.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long long kMiB = 1024 * 1024;
constexpr int kBigPhotos = 300;
constexpr long long kBigPhotoSize = 4 * kMiB;
constexpr int kBigVideos = 4;
constexpr long long kBigVideoSize = 128 * kMiB;
constexpr int kSmallFiles = 2000;
constexpr long long kSmallSize = 64 * 1024;
constexpr const char* kWaitMs = "1800000";
constexpr int kRuns = 5;
// VAULTKIT_BENCH_RUNS=N runs each set N times instead (a profile needs only one).
int Runs() {
  const char* runs = std::getenv("VAULTKIT_BENCH_RUNS");
  return runs && std::atoi(runs) > 0 ? std::atoi(runs) : kRuns;
}

// The paths the phone answers; a delayed set delays every answer on each of them.
const char* const kPhonePaths[] = {"/base-info", "/pc_back/thumb_info", "/pc_back/album_info",
                                   "/pc_file_manager/download_info", "/pc_file_manager/download"};
constexpr const char* kDownloadPath = "/pc_file_manager/download";

struct Figures {
  double ours = 0, reference = 0, fair = 0, next = 0;
  std::size_t oursConnections = 0, referenceConnections = 0, fairConnections = 0;
};
struct Set {
  long long bytes = 0;
  int files = 0;
  int delayMs = 0;
  std::vector<Figures> runs;
};

// One request of the backup as the phone recorded it.
struct Recorded {
  std::string method, path, query, contentType, clientVersion, body;
};
std::map<std::string, Set> g_sets;

std::string BinDir() { return fs::canonical("/proc/self/exe").parent_path().string() + "/"; }

// Runs a program with its output thrown away (HOME set when given); its exit status.
int Spawn(const std::vector<std::string>& argv, const std::string& home = std::string()) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (!home.empty()) setenv("HOME", home.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Temp(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

struct Rig {
  phonestandin::StandinPhone phone;
  std::vector<phonestandin::PhoneItem> items;
  std::string host = Temp("vkbhost");
  std::string work = Temp("vkbwork");

  explicit Rig(const std::vector<std::pair<int, long long>>& sets, int delayMs) {
    long long id = 1;
    phone.Edit([&](phonestandin::PhoneAlbum& album) {
      album.AddAlbum("100", "Camera");
      for (const auto& set : sets)
        for (int i = 0; i < set.first; ++i, ++id) {
          phonestandin::PhoneItem item;
          item.id = id;
          item.displayName = "F_" + std::to_string(id) + (set.second > kBigPhotoSize ? ".mp4" : ".jpg");
          item.data = "/sdcard/DCIM/" + item.displayName;
          item.size = set.second;
          item.dateModified = 1700000000 + id;
          if (set.second > kBigPhotoSize) item.mediaType = 3;
          album.AddItem("100", item);
          items.push_back(item);
        }
    });
    phone.Start();
    if (delayMs > 0) {
      standin::Faults delayed;
      delayed.delayMs = delayMs;
      for (const char* path : kPhonePaths) phone.Server().SetFaults(path, delayed);
    }
    for (const std::string f : {"vaulthost", "libVaultKit.dylib", "libLogKeep.dylib", "libTableKit.dylib",
                                "libWireFetch.dylib"})
      fs::copy_file(BinDir() + f, host + "/" + f, fs::copy_options::overwrite_existing);
    std::ofstream(host + "/ecf") << "[Config]\nPageSize=1000\n";
  }
  ~Rig() {
    phone.Stop();
    std::error_code ec;
    fs::remove_all(host, ec);
    fs::remove_all(work, ec);
  }

  // The requests the phone saw since the last call (then cleared), in their order.
  std::vector<Recorded> Take(std::size_t& connections) {
    std::vector<Recorded> taken;
    std::set<std::string> peers;
    for (const auto& r : phone.Server().Requests()) {
      peers.insert(r.peer);
      taken.push_back({r.method, r.path, r.query, r.Header("Content-Type"), r.Header("clientVersion"), r.body});
    }
    phone.Server().ClearRequests();
    connections = peers.size();
    return taken;
  }

  // Connections the phone saw since the last call.
  std::size_t Connections() {
    std::set<std::string> peers;
    for (const auto& r : phone.Server().Requests()) peers.insert(r.peer);
    phone.Server().ClearRequests();
    return peers.size();
  }

  // One job through the host: configure (which starts it), wait for the final status, stop.
  double Backup() {
    const std::string script = work + "/run.script";
    std::ofstream(script) << "initlog " << work << "/log\nconfigure Dev 127.0.0.1 " << phone.Port() << " " << work
                          << "/save 1 1\nwait \\\"status\\\":4 " << kWaitMs << "\nstop\n";
    const auto start = Clock::now();
    fs::create_directories(work + "/home");
    const int rc = Spawn({host + "/vaulthost", "--script", script}, work + "/home");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (rc != 0) std::fprintf(stderr, "vaulthost ended with %d\n", rc);
    return seconds;
  }

  // The recorded requests again, in their order, from one curl process; downloads into files.
  double Fair(const std::vector<Recorded>& requests) {
    const std::string out = work + "/fair";
    fs::create_directories(out);
    const std::string config = work + "/fair.config";
    std::ofstream cfg(config);
    const std::string base = "http://127.0.0.1:" + std::to_string(phone.Port());
    int downloads = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const Recorded& r = requests[i];
      if (i > 0) cfg << "next\n";
      cfg << "url = \"" << base << r.path << (r.query.empty() ? "" : "?") << r.query << "\"\n";
      if (r.method == "POST") cfg << "data-binary = \"" << Quoted(r.body) << "\"\n";
      if (!r.contentType.empty()) cfg << "header = \"Content-Type: " << Quoted(r.contentType) << "\"\n";
      if (!r.clientVersion.empty()) cfg << "header = \"clientVersion: " << Quoted(r.clientVersion) << "\"\n";
      if (r.path == kDownloadPath)
        cfg << "output = \"" << out << "/" << downloads++ << "\"\n";
      else
        cfg << "output = \"/dev/null\"\n";
    }
    cfg.close();
    const auto start = Clock::now();
    const int rc = Spawn({"/usr/bin/curl", "-s", "-K", config});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (rc != 0) std::fprintf(stderr, "curl (fair) ended with %d\n", rc);
    return seconds;
  }

  // A text inside double quotes of a curl config file.
  static std::string Quoted(const std::string& text) {
    std::string quoted;
    for (char c : text) {
      if (c == '\\' || c == '"') quoted += '\\';
      quoted += c;
    }
    return quoted;
  }

  // The same exchanges per file from one curl process.
  double Reference() {
    const std::string out = work + "/curl";
    fs::create_directories(out);
    const std::string config = work + "/curl.config";
    std::ofstream cfg(config);
    const std::string base = "http://127.0.0.1:" + std::to_string(phone.Port()) + "/pc_file_manager/";
    bool first = true;
    for (const auto& item : items) {
      const std::string id = "ref" + std::to_string(item.id);
      if (!first) cfg << "next\n";
      first = false;
      cfg << "url = \"" << base << "download_info?id=" << id << "\"\n"
          << "header = \"Content-Type: application/json;charset=UTF-8\"\n"
          << "header = \"clientVersion: 4.0.0\"\n"
          << "data = \"{ \\\"id\\\":\\\"" << id << "\\\", \\\"iTotalSize\\\":" << item.size
          << ", \\\"downloadList\\\":[\\\"" << item.data << "\\\"], \\\"type\\\":\\\"FROM_PC_OPEN_FILE\\\" }\"\n"
          << "output = \"/dev/null\"\nnext\n"
          << "url = \"" << base << "download?id=" << id << "&pos=0\"\n"
          << "output = \"" << out << "/" << item.displayName << "\"\n";
    }
    cfg.close();
    const auto start = Clock::now();
    const int rc = Spawn({"/usr/bin/curl", "-s", "-f", "-K", config});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (rc != 0) std::fprintf(stderr, "curl ended with %d\n", rc);
    return seconds;
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BackupSet(benchmark::State& state, const std::string& name, const std::vector<std::pair<int, long long>>& sets,
               int delayMs = 0) {
  for (auto _ : state) {
    Set& set = g_sets[name];
    set.delayMs = delayMs;
    std::vector<double> ours;
    // The first run goes ours first and gives the fair reference its requests.
    std::vector<Recorded> recorded;
    for (int run = 0; run < Runs(); ++run) {
      Rig rig(sets, delayMs);
      set.bytes = 0;
      for (const auto& item : rig.items) set.bytes += item.size;
      set.files = static_cast<int>(rig.items.size());
      Figures f;
      const bool oursFirst = run % 2 == 0;
      auto references = [&] {
        f.reference = rig.Reference();
        f.referenceConnections = rig.Connections();
        f.fair = rig.Fair(recorded);
        f.fairConnections = rig.Connections();
      };
      if (!oursFirst) references();
      f.ours = rig.Backup();
      std::vector<Recorded> made = rig.Take(f.oursConnections);
      if (recorded.empty()) recorded = std::move(made);
      f.next = rig.Backup();  // the same phone again: nothing to fetch
      rig.Connections();
      if (oursFirst) references();
      set.runs.push_back(f);
      ours.push_back(f.ours);
    }
    state.SetIterationTime(Median(ours));
  }
}

// min / median / max of one figure over the runs.
std::string Spread(const std::vector<Figures>& runs, const std::function<double(const Figures&)>& figure,
                   const char* format) {
  std::vector<double> v;
  for (const auto& f : runs) v.push_back(figure(f));
  std::sort(v.begin(), v.end());
  char text[128];
  std::snprintf(text, sizeof text, format, v.front(), v[v.size() / 2], v.back());
  return text;
}

void BM_LargeFiles(benchmark::State& state) {
  BackupSet(state, "large", {{kBigPhotos, kBigPhotoSize}, {kBigVideos, kBigVideoSize}});
}
void BM_SmallFiles(benchmark::State& state) { BackupSet(state, "small", {{kSmallFiles, kSmallSize}}); }
void BM_SmallFilesDelay1ms(benchmark::State& state) {
  BackupSet(state, "small+1ms", {{kSmallFiles, kSmallSize}}, 1);
}
void BM_SmallFilesDelay3ms(benchmark::State& state) {
  BackupSet(state, "small+3ms", {{kSmallFiles, kSmallSize}}, 3);
}

BENCHMARK(BM_LargeFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SmallFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SmallFilesDelay1ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SmallFilesDelay3ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [name, set] : g_sets) {
    if (set.runs.empty()) continue;
    const bool large = name == "large";
    if (!large && set.delayMs == 0)
      std::printf("goals: 64 KiB files >= 0.7 of curl on loopback, >= 0.9 with answers 3 ms late; large >= 0.9\n");
    // MB/s for the large files, files/s for the small ones.
    const double amount = large ? static_cast<double>(set.bytes) / 1e6 : set.files;
    const char* unit = large ? "%.1f/%.1f/%.1f MB/s" : "%.0f/%.0f/%.0f files/s";
    const std::string title = std::string(large ? "large files" : "64 KiB files") +
                              (set.delayMs > 0 ? ", every answer " + std::to_string(set.delayMs) + " ms late" : "");
    std::printf("%s (%zu runs, min/median/max): plain ratio %s (curl, two exchanges per file); fair ratio %s "
                "(curl, the backup's own requests in its order); libVaultKit %s, curl %s, curl fair %s; next run "
                "%s s; connections ours %zu, curl %zu, curl fair %zu\n",
                title.c_str(), set.runs.size(),
                Spread(set.runs, [](const Figures& f) { return f.reference / f.ours; }, "%.2f/%.2f/%.2f").c_str(),
                Spread(set.runs, [](const Figures& f) { return f.fair / f.ours; }, "%.2f/%.2f/%.2f").c_str(),
                Spread(set.runs, [amount](const Figures& f) { return amount / f.ours; }, unit).c_str(),
                Spread(set.runs, [amount](const Figures& f) { return amount / f.reference; }, unit).c_str(),
                Spread(set.runs, [amount](const Figures& f) { return amount / f.fair; }, unit).c_str(),
                Spread(set.runs, [](const Figures& f) { return f.next; }, "%.2f/%.2f/%.2f").c_str(),
                set.runs.back().oursConnections, set.runs.back().referenceConnections,
                set.runs.back().fairConnections);
  }
  return 0;
}
