#pragma once
// Helpers the benchmark programs share: figures, scratch folders, the resident-memory readings of
// /proc/self and a stand-in served from a child process of the same program.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace benchsupport {

// "min / median / max" of values through format (three %-conversions of double); "none" when empty.
inline std::string Spread(std::vector<double> values, const char* format) {
  if (values.empty()) return "none";
  std::sort(values.begin(), values.end());
  char text[128];
  std::snprintf(text, sizeof(text), format, values.front(), values[values.size() / 2], values.back());
  return text;
}

// Seconds covered by the union of [from, to] spans in nanoseconds: the time in which at least one
// request was served.
inline double BusySeconds(std::vector<std::pair<long long, long long>> spans) {
  std::sort(spans.begin(), spans.end());
  long long busy = 0, from = 0, to = 0;
  bool open = false;
  for (const auto& s : spans) {
    if (open && s.first <= to) {
      to = std::max(to, s.second);
      continue;
    }
    if (open) busy += to - from;
    from = s.first;
    to = s.second;
    open = true;
  }
  if (open) busy += to - from;
  return static_cast<double>(busy) / 1e9;
}

// The whole of a file; empty when it cannot be read.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A positive whole number from the environment variable name, else fallback.
inline int EnvInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// Runs argv with standard output and error to outFile; its exit status, -1 when it could not run.
inline int RunProgram(const std::vector<std::string>& args, const std::string& outFile) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The journal a run's stores commit in: SQLite's rollback journal with its full sync at every
// commit, or the write-ahead window the plug-ins open while they run. A process reads the
// window's switch (OLMAR_STORE_WINDOW=off keeps the rollback journal) once, so a benchmark either
// opens the window itself or runs each side in a process of its own (RunSide).
enum class Journal { Rollback, Window };

inline const char* JournalName(Journal side) { return side == Journal::Rollback ? "rollback" : "window"; }

// What a process of side's journal gets in its environment ("NAME=value").
inline std::vector<std::string> JournalEnvironment(Journal side) {
  std::vector<std::string> env = {std::string("BENCH_JOURNAL=") + JournalName(side)};
  if (side == Journal::Rollback) env.push_back("OLMAR_STORE_WINDOW=off");
  return env;
}

// This program's own path; empty when it cannot be read.
inline std::string SelfPath() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
}

// True in a process RunSide started: it runs once on BENCH_JOURNAL's side and hands its figures
// back through WriteFigures.
inline bool InSideRun() { return std::getenv("BENCH_FIGURES") != nullptr; }

// The figures of a side's run, "name value" a line, into the file RunSide reads.
inline bool WriteFigures(const std::vector<std::pair<std::string, double>>& figures) {
  const char* path = std::getenv("BENCH_FIGURES");
  if (!path) return false;
  std::FILE* out = std::fopen(path, "w");
  if (!out) return false;
  for (const auto& f : figures) std::fprintf(out, "%s %.9g\n", f.first.c_str(), f.second);
  return std::fclose(out) == 0;
}

// The sides to run: both, old first, unless BENCH_JOURNAL names one ("rollback" or "window").
inline std::vector<Journal> JournalSides() {
  const char* only = std::getenv("BENCH_JOURNAL");
  if (only && std::string(only) == "rollback") return {Journal::Rollback};
  if (only && std::string(only) == "window") return {Journal::Window};
  return {Journal::Rollback, Journal::Window};
}

// True in a run started by CountDiskSyncs: it counts nothing itself.
inline bool InSyncCountRun() { return std::getenv("BENCH_SYNC_CHILD") != nullptr; }

// Runs this program again on side's journal with args and the environment settings env
// ("NAME=value"), under strace following every thread and child; the fsync and fdatasync calls
// it made, set-up included. -1 when strace is missing, the run fails, or this is such a run.
inline long long CountDiskSyncs(Journal side, const std::vector<std::string>& args, const std::vector<std::string>& env,
                                const std::string& folder) {
  if (InSyncCountRun()) return -1;
  const std::string report = folder + "/disk-syncs.txt";
  const std::string self = SelfPath();
  if (self.empty()) return -1;
  // The filter runs in the kernel, so only the counted calls stop the traced threads.
  std::vector<std::string> traced = {"strace", "-f", "-c", "--seccomp-bpf", "-e", "trace=fdatasync,fsync", "-o",
                                     report, "env", "BENCH_SYNC_CHILD=1"};
  for (const auto& e : JournalEnvironment(side)) traced.push_back(e);
  traced.insert(traced.end(), env.begin(), env.end());
  traced.push_back(self);
  traced.insert(traced.end(), args.begin(), args.end());
  if (RunProgram(traced, folder + "/disk-syncs.out") != 0) return -1;
  std::ifstream in(report);
  if (!in) return -1;
  long long calls = 0;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line + " ") {
      if (c != ' ') {
        word += c;
      } else if (!word.empty()) {
        words.push_back(word);
        word.clear();
      }
    }
    // "% time, seconds, usecs/call, calls, [errors,] syscall"
    if (words.size() >= 5 && (words.back() == "fsync" || words.back() == "fdatasync"))
      calls += std::atoll(words[3].c_str());
  }
  return calls;
}

// Runs this program again once on side's journal with args and env ("NAME=value"); the figures
// it wrote (WriteFigures), empty when it failed. Its output goes to folder/side-run.out.
inline std::map<std::string, double> RunSide(Journal side, const std::vector<std::string>& args,
                                             const std::vector<std::string>& env, const std::string& folder) {
  std::map<std::string, double> figures;
  const std::string self = SelfPath();
  if (self.empty()) return figures;
  const std::string file = folder + "/side-figures.txt";
  ::unlink(file.c_str());
  std::vector<std::string> argv = {"env", "BENCH_FIGURES=" + file};
  for (const auto& e : JournalEnvironment(side)) argv.push_back(e);
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(self);
  argv.insert(argv.end(), args.begin(), args.end());
  if (RunProgram(argv, folder + "/side-run.out") != 0) return figures;
  std::ifstream in(file);
  std::string name;
  double value = 0;
  while (in >> name >> value) figures[name] = value;
  return figures;
}

// "n.nn syncs per what" for count over changed, or why there is no figure.
inline std::string SyncsPer(long long count, double changed, const char* what) {
  if (count < 0) return "disk syncs not counted (strace missing or the counted run failed)";
  char text[128];
  std::snprintf(text, sizeof text, "%.3f disk syncs per %s (%lld in all, set-up included)",
                changed > 0 ? static_cast<double>(count) / changed : 0.0, what, count);
  return text;
}

// A fresh folder named stem-XXXXXX under the folder the environment variable names, else /var/tmp;
// empty when it cannot be made.
inline std::string NewFolder(const char* variable, const std::string& stem) {
  const char* chosen = std::getenv(variable);
  const std::string pattern = std::string(chosen && *chosen ? chosen : "/var/tmp") + "/" + stem + "-XXXXXX";
  std::vector<char> tmpl(pattern.begin(), pattern.end());
  tmpl.push_back('\0');
  return ::mkdtemp(tmpl.data()) ? std::string(tmpl.data()) : std::string();
}

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when it is not there.
inline int64_t StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, std::string(key).size(), key) == 0) return std::atoll(line.c_str() + std::string(key).size());
  return 0;
}

// Resets the peak resident size so the next reading covers one transfer only; the resident size now.
inline int64_t ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusKiB("VmRSS:");
}

// The peak resident size above the baseline, in MiB.
inline double PeakMiBSince(int64_t baselineKiB) {
  return static_cast<double>(StatusKiB("VmHWM:") - baselineKiB) / 1024.0;
}

// Serves until the parent closes our input; the recorded requests (with their bodies) are
// dropped as we go.
template <class Cloud>
void ServeUntilInputCloses(Cloud& cloud) {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  char buffer[64];
  for (;;) {
    cloud.ClearRequests();
    if (::poll(&in, 1, 200) > 0 && ::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
  }
}

// This program started again as the stand-in's process, with the environment variable set; the
// child prints its base address as its first line and stops when our end of its input closes.
struct ChildServer {
  pid_t pid = -1;
  int input = -1;
  std::string baseUrl;

  bool Start(const std::string& self, const char* variable) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(toChild[0], STDIN_FILENO);
      ::dup2(fromChild[1], STDOUT_FILENO);
      ::close(toChild[1]);
      ::close(fromChild[0]);
      ::setenv(variable, "1", 1);
      ::execl(self.c_str(), self.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input = toChild[1];
    char c;
    while (::read(fromChild[0], &c, 1) == 1 && c != '\n') baseUrl += c;
    ::close(fromChild[0]);
    return !baseUrl.empty();
  }
  ~ChildServer() {
    if (input >= 0) ::close(input);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

}  // namespace benchsupport
