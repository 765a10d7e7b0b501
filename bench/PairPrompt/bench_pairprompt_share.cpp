// The share session in the real program, 20 runs each: from the phone's "sendRequest" frame to
// the offer popup mapped on screen, and from the click on "接收" to the first download request at
// the phone, against a bare QWebSocket client (pairprompt_bare_share) that shows an empty window
// on the same frame and asks for the download on a click, in the same run. The connection
// service answers at once; the click with a silent one (its posts wait their 3 s bound, user input
// queued meanwhile) is printed apart. Prints median and p90 and the differences to the reference.
//   pairprompt_share_bench [--runs N]   needs a display: without one it runs itself under xvfb-run
//   PAIRPROMPT_BENCH_VERBOSE=1          prints every run
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

#include "outside/phone/ShareFiles.h"
#include "outside/phone/ShareSession.h"
#include "outside/standin/StandinServer.h"
#include "bench/PairPrompt/PairPromptBench.h"
#include "bench/support/Spawn.h"

namespace {

using benchsupport::Output;
using benchsupport::Spawn;
using pairpromptbench::Figures;
using pairpromptbench::FreePort;
using pairpromptbench::Of;
using pairpromptbench::PointAt;

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(30);
constexpr int kLookMs = 2;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

struct Run {
  double popupMs = -1;
  double downloadMs = -1;
};

// One share: the program connects, the phone offers, the window is found, "接收" is clicked.
Run OneShare(const std::vector<std::string>& argv, phonestandin::ShareFiles& files, phonestandin::ShareSession& session,
             const std::string& taskId, bool popup) {
  Run run;
  const int before = session.Sessions();
  const pid_t pid = Spawn(argv);
  if (!session.WaitFor([&] { return session.Sessions() > before && session.Negotiated(); }, 30000)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return run;
  }
  const std::size_t requests = files.Server().RequestsTo("/download").size();
  const auto offered = Clock::now();
  session.SendOffer(phonestandin::OfferJson(taskId, "Bench", {{"a.jpg", 65536}, {"b.jpg", 65536}}, false));
  std::string window;
  while (Clock::now() - offered < kBound) {
    const std::string out = Output({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    if (!out.empty()) {
      run.popupMs = Ms(offered);
      window = out.substr(0, out.find('\n'));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kLookMs));
  }
  if (!window.empty()) {
    // "接收": the right button of the popup's bar (the bare window takes a click anywhere).
    std::string geometry = Output({"xdotool", "getwindowgeometry", "--shell", window});
    const auto at = geometry.find("HEIGHT=");
    const int height = at == std::string::npos ? 198 : std::atoi(geometry.c_str() + at + 7);
    Output({"xdotool", "mousemove", "--sync", "--window", window, std::to_string(popup ? 275 : 100),
            std::to_string(height - 50)});
    const auto clicked = Clock::now();
    Output({"xdotool", "click", "1"});
    while (Clock::now() - clicked < kBound) {
      if (files.Server().RequestsTo("/download").size() > requests) {
        run.downloadMs = Ms(clicked);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  if (popup) {
    // Ended from outside: its segment is left for the last detach to remove.
    QSharedMemory segment("pairPrompt_" + QString::number(pid));
    if (segment.attach()) segment.detach();
  }
  return run;
}

void Print(const char* name, const Figures& f) {
  std::printf("  %-44s median %7.1f ms   p90 %7.1f ms%s\n", name, f.median, f.p90,
              f.missing ? "   (some runs missed)" : "");
}

struct Pair {
  Figures popup, download;
};

Pair Measure(const std::vector<std::string>& argv, phonestandin::ShareFiles& files,
             phonestandin::ShareSession& session, int runs, bool popup, const char* tag) {
  std::vector<double> shown, fetched;
  for (int i = 0; i < runs; ++i) {
    const std::string taskId = std::string(tag) + std::to_string(i);
    files.AddOffer(taskId, {{"a.jpg", files.Spool(std::string(65536, 'a'))}, {"b.jpg", files.Spool(std::string(65536, 'b'))}});
    const Run run = OneShare(argv, files, session, taskId, popup);
    if (std::getenv("PAIRPROMPT_BENCH_VERBOSE"))
      std::printf("    %s run %d: popup %.1f ms, download %.1f ms\n", tag, i, run.popupMs, run.downloadMs);
    if (run.popupMs >= 0) shown.push_back(run.popupMs);
    if (run.downloadMs >= 0) fetched.push_back(run.downloadMs);
  }
  return {Of(shown, runs), Of(fetched, runs)};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = pairpromptbench::RunsOption(argc, argv, 20);
  if (!benchsupport::HaveDisplay(argc, argv, "1280x800x24")) return 1;
  const std::string bin = std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
  const std::string base = pairpromptbench::OwnHome("/tmp/pairprompt-share-bench-XXXXXX");
  if (base.empty()) return 1;
  const std::string ini = base + "/machine.ini";
  // Reachability rounds answer as a reachable phone does; nothing is pinged.
  ::mkdir((base + "/bin").c_str(), 0755);
  std::ofstream(base + "/bin/ping") << "#!/bin/sh\necho '3 packets transmitted, 3 received, 0% packet loss'\nsleep 1\n";
  ::chmod((base + "/bin/ping").c_str(), 0755);
  ::setenv("PATH", (base + "/bin:" + std::getenv("PATH")).c_str(), 1);

  phonestandin::ShareFiles files(base + "/spool");
  phonestandin::ShareSession session(files.Server());
  standin::TlsFiles tls;
  if (!phonestandin::MakeSelfSignedCertificate(base, tls) || !files.Start(tls)) {
    std::fprintf(stderr, "the phone stand-in did not start\n");
    return 1;
  }
  pairpromptbench::Peers peers;
  if (!peers.Start()) return 1;

  const std::string address = files.Address();
  const std::string save = base + "/save";
  const std::vector<std::string> program{bin + "PairPrompt", "2", "bench", "tag", address, "0", save, "1", save};
  std::printf("PairPrompt share: \"sendRequest\" to offer popup mapped, click on 接收 to first download request, "
              "%d runs each\n", runs);
  PointAt(ini, peers.linkHost.Port(), peers.reportPort);
  const Pair bare = Measure({bin + "pairprompt_bare_share", address}, files, session, runs, false, "bare");
  const Pair atOnce = Measure(program, files, session, runs, true, "share");
  std::printf("offer popup mapped after \"sendRequest\":\n");
  Print("bare QWebSocket client (reference)", bare.popup);
  Print("PairPrompt", atOnce.popup);
  std::printf("  median difference %+.1f ms (target: at most +200 ms)\n", atOnce.popup.median - bare.popup.median);
  std::printf("first download request after the click:\n");
  Print("bare QWebSocket client (reference)", bare.download);
  Print("PairPrompt, service answering at once", atOnce.download);
  std::printf("  median difference %+.1f ms\n", atOnce.download.median - bare.download.median);
  const int silentRuns = std::max(1, runs / 4);
  PointAt(ini, peers.silentPort, peers.reportPort);
  const Pair stalled = Measure(program, files, session, silentRuns, true, "silent");
  std::printf("apart: the click with a silent service, %d runs (the connect-result post keeps the click queued until\n"
              "its 3 s bound, then the agree post waits its own):\n",
              silentRuns);
  Print("PairPrompt, silent service", stalled.download);
  peers.Stop();
  files.Stop();
  std::filesystem::remove_all(base);
  return 0;
}
