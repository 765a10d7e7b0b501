// Idle wake-ups of the six plug-ins in one host: a weavehost child with the notes, album, calendar,
// push, configuration and usage plug-ins, signed in to the stand-in cloud and left alone, beside a
// weavehost child with no plug-in (the reference, run at the same time). After a warm-up, each
// thread's timeslice count (field 3 of /proc/<pid>/task/<tid>/schedstat) is read at the start and
// the end of the window; the difference per second is its wake-ups. Printed per thread name, and
// the plug-ins' share (loaded host minus the bare one) against the target of at most 3 a second.
//
// IDLE_WARMUP_S (default 20) and IDLE_SECONDS (default 60) set the two spans; IDLE_DIR the parent
// of the work folder (default /var/tmp), which goes at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/IO/Directory.h"
#include "bench/support/BenchTools.h"

extern char** environ;

namespace {

using benchsupport::ReadText;

constexpr double kTargetPerSecond = 3.0;
constexpr int kStartBoundMs = 30000;
constexpr int kStopBoundMs = 30000;
constexpr std::size_t kBusiestShown = 12;
const char* const kOpenId = "demo-open-id";
const char* const kToken = "demo-token";
const char* const kPlugins[] = {"libMemoWeave.dylib", "libGalleryWeave.dylib", "libAgendaWeave.dylib",
                                "libPushRelay.dylib", "libParamDepot.dylib",   "libUsageTally.dylib"};

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A child with its own environment and its output in a file.
struct Child {
  pid_t pid = -1;

  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& out) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      bool replaced = false;
      for (const auto& x : extraEnv)
        if (std::strncmp(*e, x.c_str(), x.find('=') + 1) == 0) replaced = true;
      if (!replaced) env.push_back(*e);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid = -1;
    return rc == 0;
  }

  // SIGTERM, then a bounded wait; SIGKILL when it does not end.
  void Stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopBoundMs);
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Child() { Stop(); }
};

// Alive and not yet a zombie (an orphan's zombie waits for whoever reaps it, maybe nobody here).
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The push plug-in starts the push program, which outlives its host by design; the benchmark ends
// the ones started under its own HOME, found by their environment, so no port stays taken.
void EndProgramsStartedWith(const std::string& homeEntry) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  std::vector<pid_t> found;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0 || pid == ::getpid()) continue;
    std::ifstream environ("/proc/" + std::string(entry->d_name) + "/environ", std::ios::binary);
    for (std::string item; std::getline(environ, item, '\0');)
      if (item == homeEntry) {
        found.push_back(pid);
        break;
      }
  }
  ::closedir(proc);
  for (const pid_t pid : found) ::kill(pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopBoundMs);
  for (const pid_t pid : found) {
    while (Running(pid) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(pid, SIGKILL);
  }
}

struct ThreadCount {
  std::string name;
  long long slices = 0;
};

// Every thread of pid: its name and its timeslice count.
std::map<int, ThreadCount> Sample(pid_t pid) {
  std::map<int, ThreadCount> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int tid = std::atoi(e->d_name);
    std::istringstream stat(ReadText(tasks + e->d_name + "/schedstat"));
    long long run = 0, wait = 0, slices = -1;
    if (!(stat >> run >> wait >> slices)) continue;
    std::string name = ReadText(tasks + e->d_name + "/comm");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    out[tid] = ThreadCount{name, slices};
  }
  ::closedir(dir);
  return out;
}

// Wake-ups per second by thread name over the window; a thread born in it counts from 0.
std::map<std::string, double> PerName(const std::map<int, ThreadCount>& before, const std::map<int, ThreadCount>& after,
                                      double seconds) {
  std::map<std::string, double> out;
  for (const auto& [tid, now] : after) {
    const auto was = before.find(tid);
    const long long from = was == before.end() ? 0 : was->second.slices;
    out[now.name] += static_cast<double>(now.slices - from) / seconds;
  }
  return out;
}

// The threads that woke most, busiest first: tid, name and wake-ups per second.
std::vector<std::pair<double, std::string>> Busiest(const std::map<int, ThreadCount>& before,
                                                    const std::map<int, ThreadCount>& after, double seconds,
                                                    std::size_t most) {
  std::vector<std::pair<double, std::string>> out;
  for (const auto& [tid, now] : after) {
    const auto was = before.find(tid);
    const long long from = was == before.end() ? 0 : was->second.slices;
    out.emplace_back(static_cast<double>(now.slices - from) / seconds, std::to_string(tid) + " " + now.name);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (out.size() > most) out.resize(most);
  return out;
}

double Total(const std::map<std::string, double>& perName) {
  double sum = 0;
  for (const auto& entry : perName) sum += entry.second;
  return sum;
}

bool WaitForFile(const std::string& path, std::string& text) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartBoundMs);
  while (std::chrono::steady_clock::now() < end) {
    text = ReadText(path);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void BM_IdleWakeups(benchmark::State& state) {
  const std::string bin = SystemTool::IO::Directory::GetExcutableDirectory();
  const int warmup = benchsupport::EnvInt("IDLE_WARMUP_S", 20);
  const int window = benchsupport::EnvInt("IDLE_SECONDS", 60);
  const std::string work = benchsupport::NewFolder("IDLE_DIR", "idle-wakeups");
  if (work.empty()) {
    state.SkipWithError("no work folder");
    return;
  }
  for (auto _ : state) {
    Child cloud;
    if (!cloud.Start({bin + "standin-cloud", "--port", "0", "--seed", bin + "standin-cloud-demo-seed.json",
                      "--address-file", work + "/cloud.address", "--quiet", "1"},
                     {}, work + "/cloud.out")) {
      state.SkipWithError("standin-cloud did not start");
      return;
    }
    std::string baseUrl;
    if (!WaitForFile(work + "/cloud.address", baseUrl)) {
      state.SkipWithError("standin-cloud gave no address");
      return;
    }
    const std::string hold = "sleep " + std::to_string((warmup + window + 30) * 1000) + "\n";
    WriteText(work + "/me.user", std::string("openId=") + kOpenId + "\ntoken=" + kToken +
                                     "\nisTourist=0\nnoteSyncOn=1\nalbumSyncOn=1\ncalendarSyncOn=1\n"
                                     "infoSyncOn=1\nreminderOn=1\nloopTime=60\nhost=" + baseUrl +
                                     "\ndatabaseDir=" + work + "/db/\nstorageDir=" + work + "/storage\n");
    // The push program takes a moment to open its port; a sign-in sent before that is lost.
    WriteText(work + "/loaded.script", std::string("sleep 1000\n@push {\"cmd\":\"USER_LOG_IN\",\"exdata\":{\"openId\":\"") +
                                           kOpenId + "\",\"token\":\"" + kToken + "\",\"noteSyncOn\":true}}\n" +
                                           hold);
    WriteText(work + "/bare.script", hold);
    ::mkdir((work + "/home-loaded").c_str(), 0755);
    ::mkdir((work + "/home-bare").c_str(), 0755);

    std::vector<std::string> loadedArgs = {bin + "weavehost", "--user", work + "/me.user", "--script",
                                           work + "/loaded.script"};
    for (const char* plugin : kPlugins) loadedArgs.push_back(plugin);
    Child loaded, bare;
    if (!loaded.Start(loadedArgs, {"HOME=" + work + "/home-loaded", "PUSHCOURIER_LISTEN=1"}, work + "/loaded.out") ||
        !bare.Start({bin + "weavehost", "--user", work + "/me.user", "--script", work + "/bare.script"},
                    {"HOME=" + work + "/home-bare"}, work + "/bare.out")) {
      state.SkipWithError("weavehost did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(warmup));
    const auto loadedBefore = Sample(loaded.pid);
    const auto bareBefore = Sample(bare.pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(window));
    const auto loadedAfter = Sample(loaded.pid);
    const auto bareAfter = Sample(bare.pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    loaded.Stop();
    EndProgramsStartedWith("HOME=" + work + "/home-loaded");
    bare.Stop();
    cloud.Stop();

    const auto loadedNames = PerName(loadedBefore, loadedAfter, seconds);
    const auto bareNames = PerName(bareBefore, bareAfter, seconds);
    const double loadedTotal = Total(loadedNames);
    const double bareTotal = Total(bareNames);
    const double plugins = loadedTotal - bareTotal;
    std::printf("\nWake-ups per second over %.1f s, after %d s of warm-up (threads %zu loaded, %zu bare)\n", seconds,
                warmup, loadedAfter.size(), bareAfter.size());
    std::printf("  %-18s %10s\n", "thread", "loaded");
    for (const auto& [name, rate] : loadedNames)
      if (rate >= 0.005) std::printf("  %-18s %10.2f\n", name.c_str(), rate);
    std::printf("  %-18s %10.2f\n", "host, loaded", loadedTotal);
    // Threads of one program share its name: the busiest ones by thread id show where the wake-ups are.
    for (const auto& [rate, who] : Busiest(loadedBefore, loadedAfter, seconds, kBusiestShown))
      if (rate >= 0.005) std::printf("    thread %-24s %8.2f\n", who.c_str(), rate);
    std::printf("  %-18s %10.2f   (reference: the same host without plug-ins)\n", "host, bare", bareTotal);
    std::printf("  plug-ins: %.2f a second against the target of at most %.0f: ratio %.2f (%s)\n\n", plugins,
                kTargetPerSecond, plugins / kTargetPerSecond, plugins <= kTargetPerSecond ? "met" : "not met");
    state.counters["plugins_per_s"] = plugins;
    state.counters["loaded_per_s"] = loadedTotal;
    state.counters["bare_per_s"] = bareTotal;
    state.counters["ratio_to_target"] = plugins / kTargetPerSecond;
  }
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
}

BENCHMARK(BM_IdleWakeups)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
