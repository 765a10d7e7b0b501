// Time to deliver 10,000 queued texts to a loopback WebSocket server that answers each one,
// through libPortLink against a plain python3-websockets client doing the same in the same run.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/IMsgClient.h"
#include "base/IO/Directory.h"
#include "base/ModuleLoader.h"
#include "tests/support/Loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kTexts = 10000;
// The rate libPortLink must reach, as a share of the python client's.
const double kTargetRatio = 1.0;
// Texts in flight at most, below the client's 1024 queue slots so none is refused.
const int kWindow = 1000;

std::string g_python;
std::string g_script;
// Set by StartServer; both benchmarks connect to this one server, so they are measured against the
// same peer.
int g_port = -1;
pid_t g_server = -1;
// Mean seconds per iteration, written only when a benchmark finishes all its iterations. Zero
// therefore means not measured, and main then prints no ratio.
double g_portLinkSeconds = 0;
double g_pythonSeconds = 0;

std::string Text(int i) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "queued text number %06d with a little payload", i);
  return buf;
}

bool FindPython() {
  g_python = testsupport::PythonWithModule("websockets");
  return !g_python.empty();
}

// Another process can take the free port before the server binds it, so a start without READY is
// ended and tried again on a new port, three times at most. A process that cannot be spawned at
// all is not retried.
bool StartServer() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    g_port = testsupport::FreeLoopbackPort();
    int fd = testsupport::SpawnReadingOutput({g_python, g_script, "server", std::to_string(g_port)}, g_server);
    if (fd < 0) return false;
    std::string out = testsupport::ReadUntilLine(fd, {"READY"}, 10000);
    ::close(fd);
    if (out.find("READY") != std::string::npos) return true;
    ::kill(g_server, SIGKILL);
    ::waitpid(g_server, nullptr, 0);
    g_server = -1;
  }
  return false;
}

void StopServer() {
  // Covers a server that never started; kill with -1 would reach every process the user may
  // signal.
  if (g_server <= 0) return;
  ::kill(g_server, SIGTERM);
  ::waitpid(g_server, nullptr, 0);
  g_server = -1;
}

void BM_PortLinkQueuedTexts(benchmark::State& state) {
  SystemTool::ModuleLoader<IMsgClient> loader(SystemTool::IO::Directory::GetExcutableDirectory() +
                                              "libPortLink.dylib");
  IMsgClient* client = loader.m_module;
  if (!client) {
    state.SkipWithError(("cannot load libPortLink.dylib: " + loader.m_errorText).c_str());
    return;
  }
  std::mutex mutex;
  std::condition_variable cv;
  int answered = 0;
  client->Config([&](std::string message, bool, std::string) {
    // Only messages with text count as answers; no text sent here is empty.
    if (message.empty()) return;
    std::lock_guard<std::mutex> lock(mutex);
    ++answered;
    cv.notify_all();
  });
  std::vector<std::string> texts;
  for (int i = 0; i < kTexts; ++i) texts.push_back(Text(i));

  double total = 0;
  for (auto _ : state) {
    if (!client->Connnect("127.0.0.1", g_port, "/", 5000)) {
      state.SkipWithError("Connnect failed");
      return;
    }
    {
      // Done after connecting and before the first send, so that each iteration counts only its
      // own answers.
      std::lock_guard<std::mutex> lock(mutex);
      answered = 0;
    }
    const auto start = Clock::now();
    int sent = 0;
    bool stalled = false;
    while (sent < kTexts && !stalled) {
      std::unique_lock<std::mutex> lock(mutex);
      // Waits until the window has room: with 1000 sent and none answered it sleeps, and the first
      // answer makes 999 and lets one more text out. 30 seconds without room count as a stall.
      stalled = !cv.wait_for(lock, std::chrono::seconds(30), [&] { return sent - answered < kWindow; });
      // The answer callback needs this mutex, so it must be free while texts are being sent.
      lock.unlock();
      while (!stalled && sent < kTexts && sent - answered < kWindow) {
        // A refused text is not lost: sent stays where it is, and the outer loop offers the same
        // text again.
        if (!client->SendMsg(texts[sent])) break;
        ++sent;
      }
    }
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Sending the last text is not the end; up to a full window of answers may still be due, and
      // they belong to the measured time.
      stalled = stalled || !cv.wait_for(lock, std::chrono::seconds(60), [&] { return answered >= kTexts; });
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Comes before the stall check, so the connection is closed on the failing path too.
    client->DisConnnect();
    if (stalled) {
      state.SkipWithError("texts were not all answered in time");
      return;
    }
    state.SetIterationTime(seconds);
    total += seconds;
  }
  g_portLinkSeconds = total / static_cast<double>(state.iterations());
  state.counters["texts/s"] = kTexts / g_portLinkSeconds;
}

// The python client sends the same number of texts to the same server and prints its own seconds,
// so starting the process and reading its output from here are not counted.
void BM_PythonWebsocketsClient(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    pid_t pid = -1;
    int fd = testsupport::SpawnReadingOutput(
        {g_python, g_script, "client", std::to_string(g_port), std::to_string(kTexts)}, pid);
    if (fd < 0) {
      state.SkipWithError("cannot start the python client");
      return;
    }
    std::string out = testsupport::ReadUntilLine(fd, {"ELAPSED"}, 120000);
    ::close(fd);
    ::waitpid(pid, nullptr, 0);
    std::size_t at = out.find("ELAPSED ");
    if (at == std::string::npos) {
      state.SkipWithError(("python client failed: " + out).c_str());
      return;
    }
    // Skips the 8 characters of "ELAPSED ", so "ELAPSED 0.8" reads as 0.8 seconds.
    const double seconds = std::atof(out.c_str() + at + 8);
    state.SetIterationTime(seconds);
    total += seconds;
  }
  g_pythonSeconds = total / static_cast<double>(state.iterations());
  state.counters["texts/s"] = kTexts / g_pythonSeconds;
}

BENCHMARK(BM_PythonWebsocketsClient)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortLinkQueuedTexts)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_script = SystemTool::IO::Directory::GetExcutableDirectory() + "portlink_bench_peer.py";
  if (!FindPython()) {
    std::printf("python3 with the websockets module not found; nothing measured\n");
    return 1;
  }
  // Has to come before the benchmarks, which take g_port as it is and do not check for a server.
  if (!StartServer()) {
    std::printf("the loopback websocket server did not start\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Placed ahead of the checks below, so that the early return leaves no server process running.
  StopServer();
  if (g_portLinkSeconds <= 0 || g_pythonSeconds <= 0) {
    std::printf("no ratio: one of the two clients was not measured\n");
    return 1;
  }
  const double portLinkRate = kTexts / g_portLinkSeconds;
  const double pythonRate = kTexts / g_pythonSeconds;
  // With equal counts this is the python time over libPortLink's: 0.5 s against 1.0 s is 20,000
  // against 10,000 texts/s, a ratio of 2.00.
  const double ratio = portLinkRate / pythonRate;
  std::printf("%d texts: libPortLink %.1f ms (%.0f texts/s), python3-websockets client %.1f ms (%.0f texts/s)\n",
              kTexts, g_portLinkSeconds * 1000, portLinkRate, g_pythonSeconds * 1000, pythonRate);
  // A missed target is only printed; the exit code stays 0 as long as both clients were measured.
  std::printf("RATIO libPortLink rate / python3-websockets rate = %.2f (target >= %.1f: %s)\n", ratio, kTargetRatio,
              ratio >= kTargetRatio ? "met" : "NOT met");
  return 0;
}
