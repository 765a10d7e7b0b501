// From process start to the connect popup's window mapped on screen, 20 runs each: PairPrompt in
// mode "1" against a connection service that answers at once, one that never answers and none at
// all, and a bare Qt program showing an empty frameless window, in the same run. Prints median
// and p90 and the popup's median over the bare program's.
//   pairprompt_start_bench [--runs N]   needs a display: without one it runs itself under xvfb-run
//   PAIRPROMPT_BENCH_VERBOSE=1          prints every run
// A window counts as mapped when `xdotool search --onlyvisible --pid` finds it; the search is
// repeated every 5 ms (its own --sync waits half a second between looks).
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSharedMemory>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "outside/standin/StandinServer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string g_bin;

pid_t Spawn(const std::vector<std::string>& argv, bool quiet = true) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int RunQuiet(const std::vector<std::string>& argv, std::string* out = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    if (out) out->append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return status;
}

// Milliseconds from the start of the program to its first visible window; -1 when none came.
double StartToWindow(const std::vector<std::string>& argv, const std::string& segmentOwner) {
  const auto start = Clock::now();
  const pid_t pid = Spawn(argv);
  double ms = -1;
  while (Clock::now() - start < std::chrono::seconds(30)) {
    std::string out;
    RunQuiet({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, &out);
    if (!out.empty()) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  if (!segmentOwner.empty()) {
    // The popup was ended from outside: its segment is left for the last detach to remove.
    QSharedMemory segment("pairPrompt_" + QString::number(pid));
    if (segment.attach()) segment.detach();
  }
  return ms;
}

struct Figures {
  double median = 0;
  double p90 = 0;
  int missing = 0;
};

Figures Measure(const std::vector<std::string>& argv, int runs, bool popup) {
  std::vector<double> times;
  Figures f;
  for (int i = 0; i < runs; ++i) {
    const double ms = StartToWindow(argv, popup ? "yes" : "");
    if (std::getenv("PAIRPROMPT_BENCH_VERBOSE")) std::printf("  run %d: %.1f ms\n", i, ms);
    if (ms < 0) {
      ++f.missing;
    } else {
      times.push_back(ms);
    }
  }
  if (times.empty()) return f;
  std::sort(times.begin(), times.end());
  f.median = times[times.size() / 2];
  f.p90 = times[std::min(times.size() - 1, static_cast<std::size_t>(times.size() * 9 / 10))];
  return f;
}

void Print(const char* name, const Figures& f) {
  std::printf("%-36s median %7.1f ms   p90 %7.1f ms%s\n", name, f.median, f.p90,
              f.missing ? "   (some runs showed no window)" : "");
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t len = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  ::close(fd);
  return ntohs(at.sin_port);
}

void PointAt(const std::string& ini, int linkHostPort, int reportPort) {
  std::ofstream(ini) << "[SOFTWARE\\Tessary\\PairPrompt]\nLinkHostPort=" << linkHostPort
                     << "\n[SOFTWARE\\Tessary\\Report]\nPort=" << reportPort << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  if (!std::getenv("DISPLAY")) {
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                            const_cast<char*>("-screen 0 1280x800x24 -nolisten tcp")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("xvfb-run", args.data());
    std::perror("xvfb-run");
    return 1;
  }
  g_bin = std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
  // A home and machine settings of the benchmark's own.
  char home[] = "/tmp/pairprompt-bench-XXXXXX";
  if (!::mkdtemp(home)) return 1;
  ::setenv("HOME", home, 1);
  ::setenv("XDG_RUNTIME_DIR", home, 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  const std::string ini = std::string(home) + "/machine.ini";
  ::setenv("OLMAR_MACHINE_INI", ini.c_str(), 1);

  standin::StandinServer linkHost;
  linkHost.Route("POST", "/", [](const standin::Request&) { return standin::Reply::Text(200, "ok"); });
  if (!linkHost.Start()) return 1;
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at);
  ::listen(silent, 128);
  socklen_t len = sizeof at;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&at), &len);
  const int reportPort = FreePort();

  const std::vector<std::string> popup{g_bin + "PairPrompt", "1", "Mate 60", "id42", "Ann", "0", "phone"};
  std::printf("PairPrompt connect popup: process start to window mapped, %d runs each\n", runs);
  const Figures bare = Measure({g_bin + "pairprompt_bare_window"}, runs, false);
  Print("bare Qt window (reference)", bare);
  PointAt(ini, linkHost.Port(), reportPort);
  const Figures atOnce = Measure(popup, runs, true);
  Print("service answering at once", atOnce);
  PointAt(ini, ntohs(at.sin_port), reportPort);
  const Figures stalled = Measure(popup, runs, true);
  Print("silent service (3 s post wait)", stalled);
  PointAt(ini, FreePort(), reportPort);
  const Figures refused = Measure(popup, runs, true);
  Print("no service (refused)", refused);
  const double over = atOnce.median - bare.median;
  std::printf("answering service over bare: %+.1f ms at the median (target at most +300 ms): %s\n", over,
              over <= 300 ? "met" : "NOT met");
  ::close(silent);
  linkHost.Stop();
  std::filesystem::remove_all(home);
  return 0;
}
