// 10,000 push notices through the bridge's receiver and relay (logged and parsed twice each, as
// the bridge does) to the host's slot 14, against a bare POCO datagram loop on the same port in
// the same run. Rate: notices sent in bursts the socket buffer holds, each burst awaited, so
// nothing is lost (target: bridge at least 0.1 of the bare loop). Latency: one notice at a time,
// send to delivery, p50 and p99 beside the bare loop's.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketAddress.h>

#include "Plugins/PushRelay/Module/TSyncController.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kNotices = 10000;
constexpr int kBurst = 32;
constexpr int kBridgePort = 13602;
const char* const kNotice =
    R"({"cmd":"MQTT_SUBSCRIBE_MSG_ARRIVED","exdata":"{\"module\":\"note_note\",\"openId\":\"u1\"}"})";

// Counts deliveries and lets the sender wait for a count.
class Counter {
 public:
  void Add() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      ++m_count;
    }
    m_changed.notify_all();
  }
  bool WaitFor(long long count) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(2), [&] { return m_count >= count; });
  }
  long long Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_count;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  long long m_count = 0;
};

class CountingHost : public ISyncController {
 public:
  explicit CountingHost(Counter& counter) : m_counter(counter) {}
  bool SendMsg(const std::string&, bool, bool) override { return true; }
  bool GetUserInfo(SyncUserInfo& info) override {
    info.openId = "u1";
    info.noteSyncOn = true;
    return true;
  }
  void GetHost(std::string&) override {}
  void Report(const std::string&) override {}
  void ReportSyncFailure(const std::string&, int, const std::string&) override {}
  int GetRealLoopTime(int, int) override { return 5; }
  void SendMsgToModule(int, const std::string&) override { m_counter.Add(); }
  void GetNoteDisplaySettings(const std::string&, NoteDisplaySettings&) override {}

 private:
  Counter& m_counter;
};

// The reference: a POCO datagram socket on the same port, its own thread, one count per datagram.
class BareLoop {
 public:
  explicit BareLoop(Counter& counter) : m_counter(counter) {
    m_socket.bind(Poco::Net::SocketAddress("127.0.0.1", kBridgePort), false, false);
    m_thread = std::thread([this] {
      char buffer[10240];
      Poco::Net::SocketAddress from;
      while (!m_stop) {
        if (!m_socket.poll(Poco::Timespan(250000), Poco::Net::Socket::SELECT_READ)) continue;
        if (m_socket.receiveFrom(buffer, sizeof(buffer), from) > 0) m_counter.Add();
      }
    });
  }
  ~BareLoop() {
    m_stop = true;
    m_thread.join();
    m_socket.close();
  }

 private:
  Counter& m_counter;
  Poco::Net::DatagramSocket m_socket;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

struct Figures {
  double rate = 0;  // notices per second, none lost
  double p50us = 0, p99us = 0;
  long long lost = 0;
};

Figures Drive(Counter& counter) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kBridgePort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string notice = kNotice;
  auto send = [&] {
    ::sendto(fd, notice.data(), notice.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  };
  Figures f;
  long long expected = counter.Count();
  const auto start = Clock::now();
  for (int sent = 0; sent < kNotices; sent += kBurst) {
    for (int i = 0; i < kBurst; ++i) send();
    expected += kBurst;
    if (!counter.WaitFor(expected)) {
      f.lost += expected - counter.Count();
      expected = counter.Count();
    }
  }
  f.rate = kNotices / std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> us;
  us.reserve(kNotices);
  for (int i = 0; i < kNotices; ++i) {
    const auto t0 = Clock::now();
    send();
    ++expected;
    if (!counter.WaitFor(expected)) {
      ++f.lost;
      expected = counter.Count();
      continue;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  ::close(fd);
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    f.p50us = us[us.size() / 2];
    f.p99us = us[us.size() * 99 / 100];
  }
  return f;
}

void BM_PushRelayAgainstBareLoop(benchmark::State& state) {
  Figures bridge, bare;
  for (auto _ : state) {
    {
      Counter counter;
      BareLoop loop(counter);
      bare = Drive(counter);
    }
    {
      Counter counter;
      CountingHost host(counter);
      SyncServiceTPush::TSyncController controller;
      controller.Init(&host);
      bridge = Drive(counter);
      controller.Stop();
    }
  }
  state.counters["bridge_per_s"] = bridge.rate;
  state.counters["bare_per_s"] = bare.rate;
  state.counters["ratio"] = bare.rate > 0 ? bridge.rate / bare.rate : 0;
  state.counters["bridge_p50_us"] = bridge.p50us;
  state.counters["bridge_p99_us"] = bridge.p99us;
  state.counters["bare_p50_us"] = bare.p50us;
  state.counters["bare_p99_us"] = bare.p99us;
  state.counters["lost"] = static_cast<double>(bridge.lost + bare.lost);
  std::printf("bridge %.0f/s (p50 %.1f us, p99 %.1f us), bare loop %.0f/s (p50 %.1f us, p99 %.1f us), ratio %.3f "
              "(target >= 0.1), lost %lld\n",
              bridge.rate, bridge.p50us, bridge.p99us, bare.rate, bare.p50us, bare.p99us,
              bare.rate > 0 ? bridge.rate / bare.rate : 0.0, bridge.lost + bare.lost);
}
BENCHMARK(BM_PushRelayAgainstBareLoop)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The bridge's log goes to a throw-away home, as in the tests.
  char home[] = "/tmp/pushrelay-bench-XXXXXX";
  if (::mkdtemp(home)) ::setenv("HOME", home, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
