#pragma once
// Helpers of the push bridge's tests: loopback datagram ends on the bridge's fixed ports, a host
// controller that records the calling thread, python3's reading of the bridge's texts, and the
// PushCourier copies a test caused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outside/weavehost/RecordingController.h"
#include "tests/support/TestEnv.h"

namespace pushtest {

constexpr int kPushAppPort = 13601;
constexpr int kBridgePort = 13602;

inline sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A datagram socket on 127.0.0.1:port (0: any port); fd -1 when the bind failed.
class UdpEnd {
 public:
  explicit UdpEnd(int port = 0) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int big = 4 * 1024 * 1024;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    sockaddr_in at = Loopback(port);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~UdpEnd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  UdpEnd(const UdpEnd&) = delete;
  UdpEnd& operator=(const UdpEnd&) = delete;

  bool Bound() const { return m_fd >= 0; }
  bool SendTo(int port, const std::string& bytes) const {
    sockaddr_in to = Loopback(port);
    return ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
           static_cast<ssize_t>(bytes.size());
  }
  // The next datagram within the time, or false.
  bool Receive(std::string& out, int timeoutMs = 3000) const {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[65536];
    ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
    if (n < 0) return false;
    out.assign(buffer, static_cast<std::size_t>(n));
    return true;
  }

 private:
  int m_fd = -1;
};

struct HostCall {
  std::string slot;  // "8", "10" or "14"
  int moduleId = -1;
  std::string text;
  std::thread::id thread;
};

// The stand-in host's controller that also records which thread called slots 8, 10 and 14. A
// slot-14 hook runs before the forward, outside every lock of this class.
class ThreadRecordingController : public weavehost::RecordingController {
 public:
  using Hook = std::function<void(int moduleId, const std::string& text)>;

  void SetModuleHook(Hook hook) { m_hook = std::move(hook); }

  bool GetUserInfo(SyncUserInfo& info) override {
    Add({"8", -1, std::string(), std::this_thread::get_id()});
    return RecordingController::GetUserInfo(info);
  }
  void Report(const std::string& event) override {
    Add({"10", -1, event, std::this_thread::get_id()});
    RecordingController::Report(event);
  }
  void SendMsgToModule(int moduleId, const std::string& msg) override {
    Add({"14", moduleId, msg, std::this_thread::get_id()});
    if (m_hook) m_hook(moduleId, msg);
    RecordingController::SendMsgToModule(moduleId, msg);
  }

  // Forgets the calls recorded so far.
  void ForgetCalls() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.clear();
  }
  std::vector<HostCall> HostCalls() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
  }
  std::vector<HostCall> Slot(const std::string& slot) {
    std::vector<HostCall> out;
    for (const auto& c : HostCalls())
      if (c.slot == slot) out.push_back(c);
    return out;
  }
  // Waits until slot has at least `count` calls.
  bool WaitFor(const std::string& slot, std::size_t count, int timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_until(lock, end, [&] {
      std::size_t n = 0;
      for (const auto& c : m_calls) n += c.slot == slot;
      return n >= count;
    });
  }

 private:
  void Add(HostCall call) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_calls.push_back(std::move(call));
    }
    m_changed.notify_all();
  }

  Hook m_hook;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<HostCall> m_calls;
};

inline std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Has python3's json read every text as an object, and does each stand in the bridge's form
// byte for byte ("{ ", ", ", ": ", " }", names in byte order)? Empty when so, else python's report.
inline std::string PythonJsonCheck(const std::vector<std::string>& texts) {
  const std::string script =
      "import sys, json\n"
      "def form(v):\n"
      "    if isinstance(v, dict):\n"
      "        return '{ ' + ', '.join(json.dumps(k, ensure_ascii=False) + ': ' + form(v[k])\n"
      "                              for k in sorted(v, key=lambda k: k.encode())) + ' }'\n"
      "    return json.dumps(v, ensure_ascii=False)\n"
      "bad = []\n"
      "for i, line in enumerate(sys.stdin.read().split()):\n"
      "    raw = bytes.fromhex(line).decode('utf-8')\n"
      "    try:\n"
      "        v = json.loads(raw)\n"
      "    except Exception as e:\n"
      "        bad.append('%d: %s: %r' % (i, e, raw)); continue\n"
      "    if not isinstance(v, dict) or form(v) != raw:\n"
      "        bad.append('%d: not in form: %r' % (i, raw))\n"
      "print('\\n'.join(bad))\n";
  std::string input;
  for (const auto& t : texts) input += Hex(t) + "\n";
  std::string out;
  int rc = testsupport::RunProgram({"python3", "-c", script}, &out, input);
  if (rc != 0) return "python3 failed with status " + std::to_string(rc) + ": " + out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Python's reading of each JSON text: one line per text, the expression's printout for `v`.
// python3 takes about a second to start here, so a test asks it once.
inline std::vector<std::string> PythonEvalEach(const std::vector<std::string>& texts, const std::string& expression) {
  const std::string script =
      "import sys, json\n"
      "for line in sys.stdin.read().split():\n"
      "    v = json.loads(bytes.fromhex(line).decode())\n"
      "    print(" + expression + ")\n";
  std::string input;
  for (const auto& t : texts) input += Hex(t) + "\n";
  std::string out;
  testsupport::RunProgram({"python3", "-c", script}, &out, input);
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The PushCourier copies a test causes record their process ids in this file.
class CourierRecord {
 public:
  CourierRecord() : m_path(testsupport::MakeTempDir("courier") + "/record.txt") {
    ::setenv("PUSHCOURIER_RECORD", m_path.c_str(), 1);
  }
  ~CourierRecord() {
    EndAll();
    ::unsetenv("PUSHCOURIER_RECORD");
  }
  std::string Text() const {
    std::ifstream in(m_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool WaitFor(const std::string& piece, int timeoutMs = 5000) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      if (testsupport::Has(Text(), piece)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::vector<pid_t> Pids() const {
    std::vector<pid_t> pids;
    std::istringstream lines(Text());
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind("start ", 0) == 0) pids.push_back(static_cast<pid_t>(std::atoi(line.c_str() + 6)));
    return pids;
  }
  void EndAll() const {
    for (pid_t pid : Pids())
      if (pid > 0) ::kill(pid, SIGTERM);
  }

 private:
  std::string m_path;
};

}  // namespace pushtest
