#pragma once
// Shared pieces of the message server's tests: the module loaded as a host loads it, a recording
// listener, python3 peers and curl as child processes, and the module's log.
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer's run-time (GCC installs no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "base/IMsgServer.h"
#include "base/IO/Directory.h"
#include "base/ModuleLoader.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestEnv.h"

namespace porthubtest {

using Clock = std::chrono::steady_clock;

inline std::string ModulePath(const std::string& name) {
  return SystemTool::IO::Directory::GetExcutableDirectory() + name;
}

inline long long MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Debian's python3 has the websockets package (tried first: a shim on PATH is slow to start).
inline std::string PythonWithWebsockets() {
  for (const std::string& py : {std::string("/usr/bin/python3"), testsupport::FindProgram("python3")}) {
    if (py.empty() || ::access(py.c_str(), X_OK) != 0) continue;
    const char* probe = "import importlib.util, sys; sys.exit(0 if importlib.util.find_spec(\"websockets\") else 1)";
    if (testsupport::RunProgram({py, "-c", probe}) == 0) return py;
  }
  return std::string();
}

// Bytes the process's heap holds for live allocations (freed blocks a sanitizer keeps aside do not
// count).
inline std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// A child process whose standard output is read line by line; killed at destruction.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Kill(); }

  bool Start(const std::vector<std::string>& argv) {
    m_out = testsupport::SpawnReadingOutput(argv, m_pid);
    return m_out >= 0;
  }
  // Reads until a line holding one of the markers has come (or the time is up); returns all output
  // read so far.
  const std::string& ReadUntil(const std::vector<std::string>& markers, int timeoutMs) {
    for (const auto& marker : markers) {
      auto at = m_text.find(marker);
      if (at != std::string::npos && m_text.find('\n', at) != std::string::npos) return m_text;
    }
    m_text += testsupport::ReadUntilLine(m_out, markers, timeoutMs);
    return m_text;
  }
  const std::string& Text() const { return m_text; }
  bool Running() {
    if (m_pid <= 0) return false;
    int status = 0;
    return ::waitpid(m_pid, &status, WNOHANG) == 0;
  }
  // Waits for the process to end by itself; its exit status, or -1.
  int Wait(int timeoutMs) {
    const auto start = Clock::now();
    while (m_pid > 0 && MillisSince(start) < timeoutMs) {
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  void Kill() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
      m_pid = -1;
    }
    if (m_out >= 0) ::close(m_out);
    m_out = -1;
  }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_text;
};

// The "GOT <text>" lines of a client's output, in order.
inline std::vector<std::string> Received(const std::string& output) {
  std::vector<std::string> got;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("GOT ", 0) == 0) got.push_back(line.substr(4));
  return got;
}

// One HTTP exchange made with curl.
struct HttpReply {
  int status = 0;
  std::string reason;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  bool ok = false;
};

inline HttpReply ParseCurl(std::string raw) {
  HttpReply reply;
  // Interim "100 Continue" answers to a large body come first.
  while (raw.rfind("HTTP/1.1 100", 0) == 0) {
    const std::string::size_type interim = raw.find("\r\n\r\n");
    if (interim == std::string::npos) return reply;
    raw.erase(0, interim + 4);
  }
  std::string::size_type end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/", 0) != 0 || end == std::string::npos) return reply;
  std::istringstream head(raw.substr(0, end));
  std::string line;
  std::getline(head, line);
  std::istringstream status(line);
  std::string version;
  status >> version >> reply.status;
  std::getline(status >> std::ws, reply.reason);
  if (!reply.reason.empty() && reply.reason.back() == '\r') reply.reason.pop_back();
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers[name] = value;
  }
  reply.body = raw.substr(end + 4);
  reply.ok = true;
  return reply;
}

// curl -i against 127.0.0.1:port; extra holds further curl arguments.
inline HttpReply Curl(int port, const std::string& path, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {testsupport::FindProgram("curl"), "-sS", "-i", "--max-time", "20"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
  std::string out;
  testsupport::RunProgram(argv, &out);
  return ParseCurl(out);
}

// The host's listener for event 0: records every text and answers with a fixed reply.
class ListenerRecorder {
 public:
  EventFunction Function() {
    return [this](EventPara& para) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_texts.push_back(para.args->request);
      para.args->response = m_reply;
      m_cv.notify_all();
    };
  }
  void SetReply(const std::string& reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reply = reply;
  }
  bool WaitForCount(std::size_t count, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_texts.size() >= count; });
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_texts;
  std::string m_reply = "listener-reply";
};

// The module loaded as a host loads it, with its log in a fresh folder and a recording listener.
class PortHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = testsupport::MakeTempDir("porthub");
    m_logDir = m_dir + "/log";
    m_loader = std::make_unique<SystemTool::ModuleLoader<IMsgServer>>(ModulePath("libPortHub.dylib"));
    ASSERT_NE(m_loader->m_module, nullptr) << m_loader->m_errorText;
    server = m_loader->m_module;
    server->SetLogInfo(m_logDir, "PortHub.log", "", true);
    ASSERT_TRUE(server->Listen(&listener, listener.Function(), kClientTextEvent));
  }
  void TearDown() override { m_loader.reset(); }

  // Starts a background run on a free port.
  void StartServer(ServerParam param = ServerParam()) {
    param.port = static_cast<uint16_t>(testsupport::FreeLoopbackPort());
    port = param.port;
    server->Config(param);
    ASSERT_TRUE(server->Start());
  }

  void RequirePython() {
    m_python = PythonWithWebsockets();
    if (m_python.empty()) {
      if (testsupport::UnderCI()) FAIL() << "python3-websockets missing under CI";
      GTEST_SKIP() << "python3 module websockets not installed";
    }
  }

  // Starts a scripted websocket client (ws_client.py) and waits until it is connected.
  std::unique_ptr<Child> Client(const std::vector<std::string>& steps, bool waitOpen = true) {
    auto child = std::make_unique<Child>();
    std::vector<std::string> argv = {m_python, testsupport::BinDir() + "porthub_ws_client.py", std::to_string(port)};
    argv.insert(argv.end(), steps.begin(), steps.end());
    EXPECT_TRUE(child->Start(argv));
    if (waitOpen) child->ReadUntil({"OPEN", "FAILED"}, 15000);
    return child;
  }

  std::unique_ptr<Child> RawPeer(const std::vector<std::string>& args) {
    auto child = std::make_unique<Child>();
    std::vector<std::string> argv = {m_python.empty() ? std::string("/usr/bin/python3") : m_python,
                                     testsupport::BinDir() + "porthub_raw_peer.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_TRUE(child->Start(argv));
    return child;
  }

  bool LoggerPresent() const { return std::filesystem::exists(ModulePath("libLogKeep.dylib")); }
  // The log as it stands after the module is destroyed (every record written).
  std::string LogAfterDestroy() {
    m_loader.reset();
    return testsupport::ReadFile(m_logDir + "/PortHub.log");
  }
  std::string LogNow() const { return testsupport::ReadFile(m_logDir + "/PortHub.log"); }

  std::string m_dir;
  std::string m_logDir;
  std::string m_python;
  std::unique_ptr<SystemTool::ModuleLoader<IMsgServer>> m_loader;
  IMsgServer* server = nullptr;
  ListenerRecorder listener;
  int port = -1;
};

// A running server and python websocket clients; skipped where python3-websockets is missing.
class PythonClientTest : public PortHubTest {
 protected:
  void SetUp() override {
    PortHubTest::SetUp();
    if (HasFatalFailure()) return;
    RequirePython();
    if (HasFatalFailure() || IsSkipped()) return;
    StartServer();
  }

  // A client that has said hello is registered: the server registers before it reads.
  std::unique_ptr<Child> Greeted(const std::string& name, std::vector<std::string> more, std::size_t helloCount) {
    std::vector<std::string> steps = {"send:hello " + name};
    steps.insert(steps.end(), more.begin(), more.end());
    auto child = Client(steps);
    EXPECT_TRUE(listener.WaitForCount(helloCount)) << child->Text();
    return child;
  }
};

}  // namespace porthubtest
