// libPortHub against references in the same run: 10,000 texts broadcast to 1 and 10
// python3-websockets clients (texts/s) and 1,000 round trips text -> client -> echo -> listener
// (p50, p99), each against a python3-websockets server doing the same with the same clients; and
// POSTs per second on a new connection each against nginx answering a fixed body.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include "base/IMsgServer.h"
#include "base/IO/Directory.h"
#include "base/ModuleLoader.h"
#include "tests/support/Loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

// Handed to the python peers on their command line as well, so both sides of a ratio divide the
// same number of texts by their own seconds.
const int kTexts = 10000;
const int kRoundTrips = 1000;
const int kPosts = 2000;
const int kPostThreads = 4;
// A rate has to reach its ratio and a p99 has to stay under its own, so the first target is a
// minimum and the second a maximum. Both decide the exit code; the POST ratio has no target.
const double kTargetRateRatio = 1.0;
const double kTargetP99Ratio = 1.0;
// Sent by Host::OnText and written into the nginx configuration; PostRun counts any other body as
// a failure. It stands between double quotes in that configuration, so it must not contain one.
const char* const kFixedBody = "fixed answer";
const int kPeerWaitMs = 120000;

// Set by FindPython before any benchmark runs; Peer puts it in front of every command line.
std::string g_python;
std::string g_script;
std::string g_workDir;

// Results, keyed by what was measured.
std::map<std::string, double> g_results;

// Zero padding keeps all texts at 47 characters and makes each one different: 7 gives "queued text
// number 000007 with a little payload". The round trips need that difference to tell one echo from
// the one before.
std::string Text(int i) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "queued text number %06d with a little payload", i);
  return buf;
}

bool FindPython() {
  g_python = testsupport::PythonWithModule("websockets");
  return !g_python.empty();
}

// A child with its output on a pipe; killed and reaped at destruction.
class Child {
 public:
  ~Child() {
    // The guard matters: kill with -1 would signal every process the user may signal. SIGKILL
    // cannot be caught, so the wait that follows ends soon even for a peer that hangs or was left
    // behind by a skipped benchmark.
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_fd >= 0) ::close(m_fd);
  }
  // Call it once per object: a second call would overwrite the pid and descriptor that the
  // destructor has to clean up.
  bool Start(const std::vector<std::string>& argv) {
    m_fd = testsupport::SpawnReadingOutput(argv, m_pid);
    return m_fd >= 0;
  }
  // Returns everything read so far, not just the new part, and does not say whether a marker came.
  // Callers search the text themselves, and on a failure put it into the error message.
  std::string ReadUntil(const std::vector<std::string>& markers, int timeoutMs) {
    m_text += testsupport::ReadUntilLine(m_fd, markers, timeoutMs);
    return m_text;
  }

 private:
  pid_t m_pid = -1;
  int m_fd = -1;
  std::string m_text;
};

// Null when the process could not be started. The callers that don't check it notice through a
// wait that runs out, because the hello or result of that peer never comes.
std::unique_ptr<Child> Peer(const std::vector<std::string>& args) {
  auto child = std::make_unique<Child>();
  std::vector<std::string> argv = {g_python, g_script};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!child->Start(argv)) return nullptr;
  return child;
}

// The host side of libPortHub: counts hellos and dones, and hands echoes to a waiting sender.
class Host {
 public:
  // Loading happens here but is reported by Start, which finds a null module. The file name is
  // appended directly, so the directory has to end in its separator.
  Host() : m_loader(SystemTool::IO::Directory::GetExcutableDirectory() + "libPortHub.dylib") {}
  // The listener given to Listen captures this, so a Host must stay at one address for its whole
  // life.
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  bool Start(std::string& why) {
    server = m_loader.m_module;
    if (!server) {
      why = "cannot load libPortHub.dylib: " + m_loader.m_errorText;
      return false;
    }
    // Registered before the server starts, so that a hello arriving straight away is already
    // counted.
    server->Listen(this, [this](EventPara& p) { OnText(p.args->request, p.args->response); }, kClientTextEvent);
    ServerParam param;
    // Each Host takes a free port of its own and keeps it in port, where the benchmarks read it
    // for their peers' command lines.
    param.port = static_cast<uint16_t>(testsupport::FreeLoopbackPort());
    param.maxThreads = 64;
    param.maxQueued = 128;
    port = param.port;
    server->Config(param);
    if (!server->Start()) {
      why = "libPortHub did not start";
      return false;
    }
    return true;
  }
  // Runs on the module's threads for client texts and POST bodies alike. The response belongs to
  // this call and needs no lock; the counters and lastEcho are shared with the benchmark thread
  // and do.
  void OnText(const std::string& text, std::string& response) {
    response = kFixedBody;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (text == "hello") ++hellos;
    else if (text == "done") ++dones;
    else lastEcho = text;
    m_cv.notify_all();
  }
  // The predicate runs with m_mutex held, so it may read the counters and lastEcho but must not
  // call back into WaitFor. It is checked before the first sleep, so an echo that came before the
  // wait is not missed. False means the time ran out with the condition still unmet.
  template <typename Pred>
  bool WaitFor(Pred pred, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    hellos = dones = 0;
    lastEcho.clear();
  }

  // Null until Start has taken it from m_loader, and usable only as long as that loader lives.
  IMsgServer* server = nullptr;
  int port = -1;
  int hellos = 0;
  int dones = 0;
  std::string lastEcho;

 private:
  // Declared before the module so that they outlive it: its threads call OnText until it is gone.
  std::mutex m_mutex;
  std::condition_variable m_cv;
  SystemTool::ModuleLoader<IMsgServer> m_loader;
};

// Sorts its own copy and rounds to the nearest rank. For 1000 values, p = 0.99 gives 0.99 * 999 +
// 0.5 = 989.51, so index 989; p = 0.50 gives index 500. No values give 0, which main treats as not
// measured.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// ---- broadcast: texts/s ----

void BM_PortHubBroadcast(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  double total = 0;
  for (auto _ : state) {
    // A new server and new clients for every iteration. Only the span passed to SetIterationTime
    // counts, so starting them costs nothing in the result.
    Host host;
    std::string why;
    if (!host.Start(why)) return state.SkipWithError(why.c_str());
    // Declared after host, so the clients are killed before the server they are connected to goes
    // away.
    std::vector<std::unique_ptr<Child>> peers;
    for (int i = 0; i < clients; ++i)
      peers.push_back(Peer({"sink", std::to_string(host.port), std::to_string(kTexts)}));
    // The clock may start only when every client is connected; otherwise connection time would be
    // measured and early texts would have fewer receivers.
    if (!host.WaitFor([&] { return host.hellos == clients; }, kPeerWaitMs))
      return state.SkipWithError("clients did not connect");
    // Built ahead of the clock, so that formatting the texts is not part of the broadcast time.
    std::vector<std::string> texts;
    for (int i = 0; i < kTexts; ++i) texts.push_back(Text(i));
    const auto start = Clock::now();
    for (const auto& t : texts) host.server->SendMsg(t);
    // SendMsg returning says nothing about delivery, so the time ends when the last client has
    // reported done.
    if (!host.WaitFor([&] { return host.dones == clients; }, kPeerWaitMs))
      return state.SkipWithError("clients did not get every text");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  // Each text counts once however many clients get it: 10,000 texts in a mean of 0.5 s are 20,000
  // texts/s for 1 client and for 10. A skipped run returns earlier and leaves no entry in
  // g_results.
  const double rate = kTexts / (total / static_cast<double>(state.iterations()));
  state.counters["texts/s"] = rate;
  g_results["porthub broadcast " + std::to_string(clients)] = rate;
}

// Here the python server sends the texts and times itself. This process only starts the peers and
// reads the seconds from the server's output.
void BM_PythonServerBroadcast(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  double total = 0;
  for (auto _ : state) {
    const int port = testsupport::FreeLoopbackPort();
    auto server = Peer({"broadcast", std::to_string(port), std::to_string(clients), std::to_string(kTexts)});
    // The clients are started only after READY, so that they find the port open.
    if (!server || server->ReadUntil({"READY"}, 10000).find("READY") == std::string::npos)
      return state.SkipWithError("python3-websockets server did not start");
    std::vector<std::unique_ptr<Child>> peers;
    for (int i = 0; i < clients; ++i) peers.push_back(Peer({"sink", std::to_string(port), std::to_string(kTexts)}));
    const std::string out = server->ReadUntil({"ELAPSED"}, kPeerWaitMs);
    const auto at = out.find("ELAPSED ");
    if (at == std::string::npos) return state.SkipWithError(("reference failed: " + out).c_str());
    // Skips the 8 characters of "ELAPSED ", so "ELAPSED 1.25" reads as 1.25 seconds.
    const double seconds = std::atof(out.c_str() + at + 8);
    state.SetIterationTime(seconds);
    total += seconds;
  }
  const double rate = kTexts / (total / static_cast<double>(state.iterations()));
  state.counters["texts/s"] = rate;
  g_results["python broadcast " + std::to_string(clients)] = rate;
}

// ---- round trips: p50, p99 ----

void BM_PortHubRoundTrip(benchmark::State& state) {
  std::vector<double> latencies;
  for (auto _ : state) {
    Host host;
    std::string why;
    if (!host.Start(why)) return state.SkipWithError(why.c_str());
    auto echo = Peer({"echo", std::to_string(host.port), std::to_string(kRoundTrips)});
    if (!host.WaitFor([&] { return host.hellos == 1; }, kPeerWaitMs)) return state.SkipWithError("client did not connect");
    const auto runStart = Clock::now();
    // One text is under way at a time: the next is sent only after the echo of the last. The
    // result is the latency of an idle server, not its throughput.
    for (int i = 0; i < kRoundTrips; ++i) {
      const std::string t = Text(i);
      const auto start = Clock::now();
      host.server->SendMsg(t);
      // The whole text is compared, so the echo of the previous round, still in lastEcho, cannot
      // end this wait.
      if (!host.WaitFor([&] { return host.lastEcho == t; }, 10000)) return state.SkipWithError("echo missing");
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - runStart).count());
  }
  state.counters["p50_ms"] = Percentile(latencies, 0.50);
  state.counters["p99_ms"] = Percentile(latencies, 0.99);
  g_results["porthub p50"] = Percentile(latencies, 0.50);
  g_results["porthub p99"] = Percentile(latencies, 0.99);
}

void BM_PythonServerRoundTrip(benchmark::State& state) {
  std::vector<double> latencies;
  for (auto _ : state) {
    const int port = testsupport::FreeLoopbackPort();
    auto server = Peer({"roundtrip", std::to_string(port), std::to_string(kRoundTrips)});
    if (!server || server->ReadUntil({"READY"}, 10000).find("READY") == std::string::npos)
      return state.SkipWithError("python3-websockets server did not start");
    auto echo = Peer({"echo", std::to_string(port), std::to_string(kRoundTrips)});
    const std::string out = server->ReadUntil({"LATENCIES"}, kPeerWaitMs);
    const auto at = out.find("LATENCIES ");
    if (at == std::string::npos) return state.SkipWithError(("reference failed: " + out).c_str());
    // Skips the 10 characters of "LATENCIES "; the rest is a comma-separated list in milliseconds,
    // so "0.21,0.35" adds two values.
    std::stringstream list(out.substr(at + 10));
    std::string item;
    double sum = 0;
    while (std::getline(list, item, ',')) {
      const double ms = std::atof(item.c_str());
      latencies.push_back(ms);
      sum += ms;
    }
    // The framework wants seconds. The sum of the round trips stands in for the run time, as the
    // server reports no total here.
    state.SetIterationTime(sum / 1000.0);
  }
  state.counters["p50_ms"] = Percentile(latencies, 0.50);
  state.counters["p99_ms"] = Percentile(latencies, 0.99);
  g_results["python p50"] = Percentile(latencies, 0.50);
  g_results["python p99"] = Percentile(latencies, 0.99);
}

// ---- POSTs per second, a new connection each ----

// kPosts POSTs from kPostThreads threads; the seconds taken, or a negative value on a failure.
double PostRun(int port) {
  std::atomic<int> failures{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kPostThreads; ++t)
    threads.emplace_back([&, t] {
      // The threads divide the numbers by stride, without sharing a counter: thread 1 sends 1, 5,
      // 9 up to 1997, and each of the four sends 500.
      for (int i = t; i < kPosts; i += kPostThreads) {
        try {
          // Made anew for every POST, because a session kept across the loop could reuse its
          // connection, and opening one is part of what is measured.
          Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
          session.setTimeout(Poco::Timespan(10, 0));
          Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/", Poco::Net::HTTPMessage::HTTP_1_1);
          const std::string body = Text(i);
          // Must be set before sendRequest, which writes the headers; the body only follows on the
          // stream it returns.
          request.setContentLength(static_cast<std::streamsize>(body.size()));
          request.setKeepAlive(false);
          session.sendRequest(request) << body;
          Poco::Net::HTTPResponse response;
          std::string reply;
          Poco::StreamCopier::copyToString(session.receiveResponse(response), reply);
          if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK || reply != kFixedBody) ++failures;
        } catch (...) {
          // An exception leaving a thread function would end the whole program, so a refused
          // connection or a timeout is counted instead.
          ++failures;
        }
      }
    });
  for (auto& t : threads) t.join();
  // One bad answer voids the whole run, since a server that fails quickly would otherwise look
  // fast.
  if (failures.load() > 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_PortHubPosts(benchmark::State& state) {
  // Unlike in the broadcast, one server serves all iterations; only the client connections are new
  // each time.
  Host host;
  std::string why;
  if (!host.Start(why)) return state.SkipWithError(why.c_str());
  double total = 0;
  for (auto _ : state) {
    const double seconds = PostRun(host.port);
    if (seconds < 0) return state.SkipWithError("a POST failed");
    state.SetIterationTime(seconds);
    total += seconds;
  }
  const double rate = kPosts / (total / static_cast<double>(state.iterations()));
  state.counters["posts/s"] = rate;
  g_results["porthub posts"] = rate;
}

void BM_NginxPosts(benchmark::State& state) {
  const std::string nginx = "/usr/sbin/nginx";
  if (::access(nginx.c_str(), X_OK) != 0) return state.SkipWithError("nginx not installed");
  const std::string dir = g_workDir + "/nginx";
  ::mkdir(dir.c_str(), 0755);
  ::mkdir((dir + "/tmp").c_str(), 0755);
  const int port = testsupport::FreeLoopbackPort();
  // Without a daemon or a master process, nginx stays in the process that was spawned, so killing
  // that pid in ~Child ends the server itself.
  std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\n";
  conf += "pid " + dir + "/nginx.pid;\nerror_log " + dir + "/error.log warn;\n";
  conf += "events { worker_connections 1024; }\nhttp {\n  access_log off;\n";
  // The built-in temp paths usually lie in system directories that an ordinary user cannot write,
  // so each one is moved into the work directory.
  for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    conf += std::string("  ") + t + "_temp_path " + dir + "/tmp/" + t + ";\n";
  conf += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n";
  conf += "    location / { default_type text/plain; return 200 \"" + std::string(kFixedBody) + "\"; }\n  }\n}\n";
  if (FILE* f = std::fopen((dir + "/nginx.conf").c_str(), "w")) {
    std::fputs(conf.c_str(), f);
    std::fclose(f);
  }
  Child server;
  // The -e option covers messages nginx writes before it has read the error_log line of the
  // configuration.
  if (!server.Start({nginx, "-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf"}))
    return state.SkipWithError("nginx did not start");
  bool up = false;
  // Up to 100 tries with pauses of 50 ms give nginx about 5 seconds to open its port. A request
  // that can be sent is proof enough; its answer is not read.
  for (int i = 0; i < 100 && !up; ++i) {
    try {
      Poco::Net::HTTPClientSession probe("127.0.0.1", static_cast<Poco::UInt16>(port));
      Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/");
      probe.sendRequest(request);
      up = true;
    } catch (...) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (!up) return state.SkipWithError("nginx did not listen");
  double total = 0;
  for (auto _ : state) {
    const double seconds = PostRun(port);
    if (seconds < 0) return state.SkipWithError("a POST failed");
    state.SetIterationTime(seconds);
    total += seconds;
  }
  const double rate = kPosts / (total / static_cast<double>(state.iterations()));
  state.counters["posts/s"] = rate;
  g_results["nginx posts"] = rate;
}

// The arguments 1 and 10 are also the client counts main looks up in g_results, so change both
// together. Fixed iteration counts stop the framework from repeating these long runs on its own.
BENCHMARK(BM_PythonServerBroadcast)->Arg(1)->Arg(10)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortHubBroadcast)->Arg(1)->Arg(10)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonServerRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortHubRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NginxPosts)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortHubPosts)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// A missing key gives 0, which no real measurement does, so main can tell skipped or filtered
// benchmarks from measured ones.
double Result(const std::string& key) {
  auto it = g_results.find(key);
  return it == g_results.end() ? 0 : it->second;
}

}  // namespace

int main(int argc, char** argv) {
  g_script = SystemTool::IO::Directory::GetExcutableDirectory() + "porthub_bench_peer.py";
  if (!FindPython()) {
    std::printf("python3 with the websockets module not found; nothing measured\n");
    return 1;
  }
  // mkdtemp writes the final name into this buffer, so it has to be a writable array.
  char tmpl[] = "/tmp/porthub-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  g_workDir = tmpl;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // With an error code remove_all does not throw, so a leftover file cannot cost the report below.
  std::error_code ignored;
  std::filesystem::remove_all(g_workDir, ignored);

  bool met = true;
  for (int clients : {1, 10}) {
    const double ours = Result("porthub broadcast " + std::to_string(clients));
    const double ref = Result("python broadcast " + std::to_string(clients));
    if (ours <= 0 || ref <= 0) {
      std::printf("broadcast to %d client(s): not measured\n", clients);
      met = false;
      continue;
    }
    // Higher is better here: 30,000 against 20,000 texts/s gives 1.50 and meets the target.
    const double ratio = ours / ref;
    met = met && ratio >= kTargetRateRatio;
    std::printf("broadcast of %d texts to %d client(s): libPortHub %.0f texts/s, python3-websockets server %.0f texts/s\n",
                kTexts, clients, ours, ref);
    std::printf("RATIO rate libPortHub / python3-websockets (%d client(s)) = %.2f (target >= %.1f: %s)\n", clients,
                ratio, kTargetRateRatio, ratio >= kTargetRateRatio ? "met" : "NOT met");
  }
  const double p99 = Result("porthub p99");
  const double refP99 = Result("python p99");
  if (p99 > 0 && refP99 > 0) {
    // Lower is better here: 0.4 ms against 0.5 ms gives 0.80 and meets the target.
    const double ratio = p99 / refP99;
    met = met && ratio <= kTargetP99Ratio;
    std::printf("%d round trips: libPortHub p50 %.3f ms p99 %.3f ms, python3-websockets server p50 %.3f ms p99 %.3f ms\n",
                kRoundTrips, Result("porthub p50"), p99, Result("python p50"), refP99);
    std::printf("RATIO p99 libPortHub / python3-websockets = %.2f (target <= %.1f: %s)\n", ratio, kTargetP99Ratio,
                ratio <= kTargetP99Ratio ? "met" : "NOT met");
  } else {
    std::printf("round trips: not measured\n");
    met = false;
  }
  const double posts = Result("porthub posts");
  const double nginxPosts = Result("nginx posts");
  // For information only: neither the ratio nor a missing nginx changes met.
  if (posts > 0 && nginxPosts > 0)
    std::printf("POSTs, a new connection each: libPortHub %.0f/s, nginx %.0f/s; RATIO = %.2f\n", posts, nginxPosts,
                posts / nginxPosts);
  else
    std::printf("POSTs: not measured\n");
  // 2 means a target was missed or not measured; 1 is kept for a setup that failed before any
  // benchmark ran.
  return met ? 0 : 2;
}
