// 10,000 messages injected by the message service stand-in and taken by a handler through
// libBridgeKit (its transport module, its thread, its frame reading), against a bare POCO
// WebSocket client reading the same frames from the same service in the same run: rate and
// p50/p99 latency from injection to arrival, and the ratio of the rates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/WebSocket.h>

#include "outside/bridgekit/Include/TessaryConnector.h"
#include "outside/messageservice/MessageService.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sends timestamped messages through a local message service to two kinds of client and compares
// how fast they arrive. Each benchmark starts its own service, connects its client and waits until
// the service has seen it; TimeBlasts then runs Blast once per iteration. Blast injects from the
// benchmark's thread while the client side feeds Arrivals, the mutex-guarded meeting point of the
// two. Summarise turns the collected latencies into a Figures value, and main needs both of these
// to print the ratio.
constexpr int kMessages = 10000;
// libBridgeKit's rate must reach this share of the bare client's.
constexpr double kTargetRatio = 0.5;
// Serves as the limit for a client to connect, for a whole run to arrive and for the bare client's
// socket reads.
constexpr int kWaitMs = 60000;

// Sending and receiving both use this one monotonic clock in one process, so subtracting the two
// stamps gives a true latency.
long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Arrivals of one run: each message carries its injection time.
class Arrivals {
 public:
  // Must run before the first injection of a run. Reserving the full size keeps vector growth out
  // of the measured arrivals.
  void Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_latencyNs.clear();
    m_latencyNs.reserve(kMessages);
    m_lastNs = 0;
  }
  void Add(long long sentNs) {
    // Taken before the lock, so waiting for the mutex is not counted as latency.
    const long long now = NowNs();
    std::lock_guard<std::mutex> guard(m_lock);
    m_latencyNs.push_back(now - sentNs);
    m_lastNs = now;
    // Wakes the waiter once, at the last expected message, instead of 10,000 times.
    if (m_latencyNs.size() == static_cast<std::size_t>(kMessages)) m_done.notify_all();
  }
  // The condition is checked before sleeping, so arrivals that were complete before the call are
  // not missed. Returns false if the count is still short after kWaitMs.
  bool WaitAll() {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_done.wait_for(guard, std::chrono::milliseconds(kWaitMs),
                           [&] { return m_latencyNs.size() >= static_cast<std::size_t>(kMessages); });
  }
  long long LastNs() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastNs;
  }
  // Returns a copy made under the lock, so the caller can read it while the object is reused for
  // the next run.
  std::vector<long long> Latencies() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_latencyNs;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_done;
  std::vector<long long> m_latencyNs;
  long long m_lastNs = 0;
};

struct Figures {
  double seconds = 0;  // first injection to last arrival, mean over the iterations
  double p50Ms = 0;
  double p99Ms = 0;
};

Figures g_bare;
Figures g_bridge;

// Injects kMessages into client and waits for them all; the run's seconds, or -1.
double Blast(standin::MessageService& service, const std::string& client, Arrivals& arrivals,
             std::vector<long long>& latencies) {
  arrivals.Reset();
  const long long first = NowNs();
  for (int i = 0; i < kMessages; ++i) {
    // The text sent is the injection time itself, so the receiver needs no table of sent messages.
    // The loop does not wait for arrivals, so a latency includes time spent queued behind earlier
    // messages.
    if (!service.InjectMessage(client, "progress", std::to_string(NowNs()))) return -1;
  }
  if (!arrivals.WaitAll()) return -1;
  const auto got = arrivals.Latencies();
  // Appends rather than replaces, so the percentiles cover the messages of all iterations
  // together.
  latencies.insert(latencies.end(), got.begin(), got.end());
  return static_cast<double>(arrivals.LastNs() - first) / 1e9;
}

// One Blast per iteration, each timed by hand; the seconds of them all. Stops the run at the
// first loss.
double TimeBlasts(benchmark::State& state, standin::MessageService& service, const std::string& client,
                  Arrivals& arrivals, std::vector<long long>& latencies) {
  double total = 0;
  for (auto _ : state) {
    const double seconds = Blast(service, client, arrivals, latencies);
    // A lost message leaves no valid duration, so this run adds nothing to the total. Stopping
    // here also avoids waiting out the time limit again in later iterations.
    if (seconds < 0) {
      state.SkipWithError("messages were lost");
      break;
    }
    state.SetIterationTime(seconds);
    total += seconds;
  }
  return total;
}

// Sorts the caller's vector in place and picks percentiles by index: with 3 runs, 30,000 values
// give index 15,000 for p50 and 29,700 for p99. An empty vector leaves both at 0.
void Summarise(benchmark::State& state, Figures& figures, double total, std::vector<long long>& latencies) {
  figures.seconds = total / static_cast<double>(state.iterations());
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    figures.p50Ms = static_cast<double>(latencies[latencies.size() / 2]) / 1e6;
    figures.p99Ms = static_cast<double>(latencies[latencies.size() * 99 / 100]) / 1e6;
  }
  state.counters["msgs/s"] = kMessages / figures.seconds;
  state.counters["p50_ms"] = figures.p50Ms;
  state.counters["p99_ms"] = figures.p99Ms;
}

// The number in a frame's "data" member, found without a JSON parser: the least a reader does.
long long DataNumber(const char* frame, int size) {
  static const std::string key = "\"data\":\"";
  // The copy gives atoll a terminated string, which a frame buffer need not be. Parsing stops at
  // the closing quote, so "data":"123" gives 123; a frame without the key gives 0.
  const std::string text(frame, static_cast<std::size_t>(size));
  const std::string::size_type at = text.find(key);
  return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + key.size());
}

void BM_BarePocoClient(benchmark::State& state) {
  standin::MessageService service;
  if (!service.Start()) {
    state.SkipWithError("the message service did not start");
    return;
  }
  Poco::Net::HTTPClientSession session("127.0.0.1", service.Port());
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/bare?hashId=b", Poco::Net::HTTPMessage::HTTP_1_1);
  Poco::Net::HTTPResponse response;
  Poco::Net::WebSocket ws(session, request, response);
  ws.setReceiveTimeout(Poco::Timespan(kWaitMs / 1000, 0));
  // Injection is addressed by client name, so it must not begin before the service knows the
  // client. Here the name joins the path and the hashId of the request.
  if (!service.WaitForClient("bare-b", kWaitMs)) {
    state.SkipWithError("the bare client was not seen");
    return;
  }
  Arrivals arrivals;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    Poco::Buffer<char> buffer(0);
    while (!stop.load()) {
      int flags = 0;
      // POCO appends each frame to the buffer, so without this the next call to DataNumber would
      // read the first frame again.
      buffer.resize(0);
      int n = 0;
      try {
        n = ws.receiveFrame(buffer, flags);
      } catch (...) {
        return;
      }
      // Zero or less means there is no payload to read, as when the peer closes, so the thread
      // ends.
      if (n <= 0) return;
      arrivals.Add(DataNumber(buffer.begin(), n));
    }
  });
  std::vector<long long> latencies;
  const double total = TimeBlasts(state, service, "bare-b", arrivals, latencies);
  // The order matters: a reader blocked in receiveFrame cannot see the flag, so the connection is
  // dropped to release it. The join must come before the function returns, because the thread uses
  // ws and arrivals by reference.
  stop.store(true);
  service.Drop("bare-b");
  reader.join();
  Summarise(state, g_bare, total, latencies);
}

// Keeps only a reference, so the Arrivals object must outlive the handler. The data argument is
// the injection time as decimal text, and atoll is the only work added per message.
class TimingHandler : public TessaryMessageHandlerBase {
 public:
  explicit TimingHandler(Arrivals& arrivals) : m_arrivals(arrivals) {}
  void onMessage(const char*, const char* data) override { m_arrivals.Add(std::atoll(data)); }

 private:
  Arrivals& m_arrivals;
};

void BM_BridgeKitHandler(benchmark::State& state) {
  standin::MessageService service;
  if (!service.Start()) {
    state.SkipWithError("the message service did not start");
    return;
  }
  Arrivals arrivals;
  TimingHandler handler(arrivals);
  // Declared after handler and arrivals, so it is destroyed before them and cannot outlive the
  // handler it was given.
  std::unique_ptr<ITessaryConnector> connector(TessaryConnectorClassFactory::createTessaryConnector());
  connector->setMessageHandler(&handler);
  if (!connector->connect("/progressBar3?hashId=bench", "127.0.0.1", service.Port()) ||
      !service.WaitForClient("progressBar3-bench", kWaitMs)) {
    state.SkipWithError("libBridgeKit did not link (is libPortLink.dylib beside the benchmark?)");
    return;
  }
  std::vector<long long> latencies;
  const double total = TimeBlasts(state, service, "progressBar3-bench", arrivals, latencies);
  connector->close();
  Summarise(state, g_bridge, total, latencies);
}

// Manual time makes the reported figure the span from first injection to last arrival that Blast
// measures, without Reset or the copying of latencies.
BENCHMARK(BM_BarePocoClient)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeKitHandler)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Seconds stay 0 for a benchmark that could not start or was filtered out on the command line,
  // and the division below would then be meaningless.
  if (g_bare.seconds <= 0 || g_bridge.seconds <= 0) {
    std::printf("no ratio: one of the two clients was not measured\n");
    return 1;
  }
  const double bareRate = kMessages / g_bare.seconds;
  const double bridgeRate = kMessages / g_bridge.seconds;
  // Both rates use the same message count: 0.2 s against 0.1 s gives 50,000 / 100,000 = 0.50,
  // which just meets the target. Falling short changes the printed word but not the exit code.
  const double ratio = bridgeRate / bareRate;
  std::printf("%d messages: libBridgeKit %.0f msgs/s (p50 %.2f ms, p99 %.2f ms), bare POCO client %.0f msgs/s "
              "(p50 %.2f ms, p99 %.2f ms)\n",
              kMessages, bridgeRate, g_bridge.p50Ms, g_bridge.p99Ms, bareRate, g_bare.p50Ms, g_bare.p99Ms);
  std::printf("RATIO libBridgeKit rate / bare POCO client rate = %.2f (target >= %.1f: %s)\n", ratio, kTargetRatio,
              ratio >= kTargetRatio ? "met" : "NOT met");
  return 0;
}
