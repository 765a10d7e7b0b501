// A whole backup through vaulthost and libVaultKit (from Configure to the final status) against
// one curl process making the same two exchanges per file (download preparation POST, download
// GET) from a config file, both from the same stand-in phone in the same run: 300 photos of
// 4 MiB with 4 videos of 128 MiB (MB/s), 2,000 files of 64 KiB (files/s), and the next run with
// nothing to fetch.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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

struct Figures {
  double ours = 0, reference = 0, next = 0;
  long long bytes = 0;
  int files = 0;
};
std::map<std::string, Figures> g_figures;

std::string BinDir() { return fs::canonical("/proc/self/exe").parent_path().string() + "/"; }

// Runs a program with its output thrown away; its exit status.
int Spawn(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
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

  explicit Rig(const std::vector<std::pair<int, long long>>& sets) {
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

  // One job through the host: configure (which starts it), wait for the final status, stop.
  double Backup() {
    const std::string script = work + "/run.script";
    std::ofstream(script) << "initlog " << work << "/log\nconfigure Dev 127.0.0.1 " << phone.Port() << " " << work
                          << "/save 1 1\nwait \\\"status\\\":4 " << kWaitMs << "\nstop\n";
    const auto start = Clock::now();
    const int rc = Spawn({host + "/vaulthost", "--script", script});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (rc != 0) std::fprintf(stderr, "vaulthost ended with %d\n", rc);
    return seconds;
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

void BackupSet(benchmark::State& state, const std::string& name, const std::vector<std::pair<int, long long>>& sets) {
  for (auto _ : state) {
    Rig rig(sets);
    Figures f;
    for (const auto& item : rig.items) f.bytes += item.size;
    f.files = static_cast<int>(rig.items.size());
    f.ours = rig.Backup();
    f.next = rig.Backup();  // the same phone again: nothing to fetch
    f.reference = rig.Reference();
    state.SetIterationTime(f.ours);
    g_figures[name] = f;
  }
}

void BM_LargeFiles(benchmark::State& state) {
  BackupSet(state, "large", {{kBigPhotos, kBigPhotoSize}, {kBigVideos, kBigVideoSize}});
}
void BM_SmallFiles(benchmark::State& state) { BackupSet(state, "small", {{kSmallFiles, kSmallSize}}); }

BENCHMARK(BM_LargeFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SmallFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [name, f] : g_figures) {
    const double mb = static_cast<double>(f.bytes) / 1e6;
    if (name == "large") {
      std::printf("large files: libVaultKit %.1f MB/s, curl %.1f MB/s, ratio %.2f (goal >= 0.9); next run %.2f s\n",
                  mb / f.ours, mb / f.reference, f.reference / f.ours, f.next);
    } else {
      std::printf("64 KiB files: libVaultKit %.0f files/s, curl %.0f files/s, ratio %.2f (goal >= 0.9); next run %.2f s\n",
                  f.files / f.ours, f.files / f.reference, f.reference / f.ours, f.next);
    }
  }
  return 0;
}
