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
#include "bench/PairPrompt/PairPromptBench.h"
#include "bench/support/Spawn.h"

namespace {

using benchsupport::Spawn;
using pairpromptbench::Figures;
using pairpromptbench::FreePort;
using pairpromptbench::PointAt;

using Clock = std::chrono::steady_clock;

std::string g_bin;

// Milliseconds from the start of the program to its first visible window; -1 when none came.
double StartToWindow(const std::vector<std::string>& argv, const std::string& segmentOwner) {
  const auto start = Clock::now();
  const pid_t pid = Spawn(argv);
  double ms = -1;
  while (Clock::now() - start < std::chrono::seconds(30)) {
    std::string out;
    benchsupport::RunCaptured({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, &out);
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

Figures Measure(const std::vector<std::string>& argv, int runs, bool popup) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double ms = StartToWindow(argv, popup ? "yes" : "");
    if (std::getenv("PAIRPROMPT_BENCH_VERBOSE")) std::printf("  run %d: %.1f ms\n", i, ms);
    if (ms >= 0) times.push_back(ms);
  }
  // Runs that showed no window count as missing.
  return pairpromptbench::Of(std::move(times), runs);
}

void Print(const char* name, const Figures& f) {
  std::printf("%-36s median %7.1f ms   p90 %7.1f ms%s\n", name, f.median, f.p90,
              f.missing ? "   (some runs showed no window)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = pairpromptbench::RunsOption(argc, argv, 20);
  if (!benchsupport::HaveDisplay(argc, argv, "1280x800x24")) return 1;
  g_bin = std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
  // A home and machine settings of the benchmark's own.
  const std::string home = pairpromptbench::OwnHome("/tmp/pairprompt-bench-XXXXXX");
  if (home.empty()) return 1;
  const std::string ini = home + "/machine.ini";

  pairpromptbench::Peers peers;
  if (!peers.Start()) return 1;

  const std::vector<std::string> popup{g_bin + "PairPrompt", "1", "Mate 60", "id42", "Ann", "0", "phone"};
  std::printf("PairPrompt connect popup: process start to window mapped, %d runs each\n", runs);
  const Figures bare = Measure({g_bin + "pairprompt_bare_window"}, runs, false);
  Print("bare Qt window (reference)", bare);
  PointAt(ini, peers.linkHost.Port(), peers.reportPort);
  const Figures atOnce = Measure(popup, runs, true);
  Print("service answering at once", atOnce);
  PointAt(ini, peers.silentPort, peers.reportPort);
  const Figures stalled = Measure(popup, runs, true);
  Print("silent service (3 s post wait)", stalled);
  PointAt(ini, FreePort(), peers.reportPort);
  const Figures refused = Measure(popup, runs, true);
  Print("no service (refused)", refused);
  const double over = atOnce.median - bare.median;
  std::printf("answering service over bare: %+.1f ms at the median (target at most +300 ms): %s\n", over,
              over <= 300 ? "met" : "NOT met");
  peers.Stop();
  std::filesystem::remove_all(home);
  return 0;
}
