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
#include "tests/support/Datagrams.h"
#include "tests/support/TestEnv.h"

namespace pushtest {

constexpr int kPushAppPort = 13601;
constexpr int kBridgePort = 13602;

inline sockaddr_in Loopback(int port) { return testsupport::LoopbackAddress(port); }

using UdpEnd = testsupport::UdpEnd;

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

  // The receiver thread may be calling slot 14 while a test sets the hook.
  void SetModuleHook(Hook hook) {
    std::lock_guard<std::mutex> lock(m_hookLock);
    m_hook = std::move(hook);
  }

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
    Hook hook;
    {
      std::lock_guard<std::mutex> lock(m_hookLock);
      hook = m_hook;
    }
    if (hook) hook(moduleId, msg);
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
  bool WaitFor(const std::string& slot, std::size_t count, int timeoutMs = 30000) {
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

  std::mutex m_hookLock;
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
class CourierRecord : public testsupport::ProgramRecord {
 public:
  CourierRecord() : ProgramRecord("PUSHCOURIER_RECORD") {}
};

}  // namespace pushtest
