#pragma once
// Helpers of the desktop programs' tests: a connection-service stand-in with the machine settings
// that point the program at it, program children with their own environment, bounded waits, the
// log, and real-window helpers (xdotool, screenshots).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/Encoding/UTF8.h"
#include "outside/standin/StandinServer.h"
#include "tests/support/Datagrams.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestEnv.h"

extern char** environ;

namespace apptest {

// The bounded wait of every test.
using ::WaitUntil;

inline std::string AppSupport() { return testsupport::HomeDir() + "/Library/Application Support"; }

// The program's log in UTF-8 (it is written in GBK).
inline std::string PairPromptLog() {
  const std::string raw = testsupport::ReadFile(AppSupport() + "/tessary/log/pairPrompt/log.txt");
  return SystemTool::Encoding::UTF8::GetString(raw, EncodeType::Gbk);
}

// Removes the log, so a test reads only its own lines.
inline void ClearPairPromptLog() {
  std::remove((AppSupport() + "/tessary/log/pairPrompt/log.txt").c_str());
}

// Removes the program's data and settings files of earlier tests of this process.
inline void ClearPairPromptFiles() {
  testsupport::RunProgram({"rm", "-rf", AppSupport()});
}

inline std::string ProgramPath(const std::string& name) { return testsupport::BinDir() + name; }

// The connection service on a free loopback port, answering every POST to "/" at once (faults
// per test), a report-server end on another port, and the machine settings file naming both.
class LinkHostStandin {
 public:
  LinkHostStandin() {
    m_server.Route("POST", "/", [](const standin::Request&) { return standin::Reply::Text(200, "ok"); });
    m_started = m_server.Start();
    m_ini = testsupport::MakeTempDir("machine") + "/machine.ini";
    WriteSettings();
  }
  ~LinkHostStandin() {
    m_server.Stop();
    ::unsetenv("OLMAR_MACHINE_INI");
  }
  bool Started() const { return m_started && m_reports.Bound(); }
  standin::StandinServer& Server() { return m_server; }
  testsupport::UdpEnd& Reports() { return m_reports; }
  int Port() const { return m_server.Port(); }
  // Points the program at a port where nothing listens.
  void UsePort(int port) {
    m_port = port;
    WriteSettings();
  }
  std::vector<std::string> Bodies() const {
    std::vector<std::string> out;
    for (const auto& r : m_server.RequestsTo("/")) out.push_back(r.body);
    return out;
  }
  bool WaitForBodies(std::size_t n, int timeoutMs = 30000) const { return m_server.WaitForRequests(n, timeoutMs); }

 private:
  void WriteSettings() {
    const int port = m_port ? m_port : m_server.Port();
    testsupport::WriteFile(m_ini, "[SOFTWARE\\Tessary\\PairPrompt]\nLinkHostPort=" + std::to_string(port) +
                                      "\n[SOFTWARE\\Tessary\\Report]\nPort=" + std::to_string(m_reports.Port()) +
                                      "\n");
    ::setenv("OLMAR_MACHINE_INI", m_ini.c_str(), 1);
  }

  standin::StandinServer m_server;
  testsupport::UdpEnd m_reports;
  std::string m_ini;
  int m_port = 0;
  bool m_started = false;
};

// A child program: its argument vector, the test's environment with changes of its own, its
// standard output and error in a file; killed at the end when still running.
class ProgramChild {
 public:
  ProgramChild() = default;
  ProgramChild(const ProgramChild&) = delete;
  ProgramChild& operator=(const ProgramChild&) = delete;
  ~ProgramChild() {
    if (m_pid > 0 && !m_ended) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

  bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
    m_out = testsupport::MakeTempDir("child") + "/output.txt";
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq) all[std::string(static_cast<const char*>(*e), eq)] = eq + 1;
    }
    for (const auto& kv : env) all[kv.first] = kv.second;
    std::vector<std::string> envText;
    for (const auto& kv : all) envText.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    for (auto& t : envText) envp.push_back(&t[0]);
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(&a[0]);
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawn(&m_pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) m_pid = -1;
    return rc == 0;
  }
  pid_t Pid() const { return m_pid; }
  // Signals the child while it runs; nothing for one never started or already reaped.
  void Signal(int sig) {
    if (Running()) ::kill(m_pid, sig);
  }
  std::string Output() const { return testsupport::ReadFile(m_out); }
  // Waits for the end; false when it did not come in time.
  bool WaitExit(int timeoutMs = 30000) {
    // Never started: waitpid(-1) would reap any child of the test.
    if (m_ended || m_pid <= 0) return true;
    return WaitUntil(
        [this] {
          if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_ended = true;
          return m_ended;
        },
        timeoutMs);
  }
  // False for a child never started, so that no caller signals pid -1 (every process).
  bool Running() {
    if (m_ended || m_pid <= 0) return false;
    if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_ended = true;
    return !m_ended;
  }
  bool Exited(int code) const { return m_ended && WIFEXITED(m_status) && WEXITSTATUS(m_status) == code; }
  bool Signalled(int sig) const { return m_ended && WIFSIGNALED(m_status) && WTERMSIG(m_status) == sig; }
  int Status() const { return m_status; }

 private:
  pid_t m_pid = -1;
  int m_status = 0;
  bool m_ended = false;
  std::string m_out;
};

// Real windows (under xvfb-run): xdotool finds and drives them, ImageMagick keeps a picture.
inline std::string Run(const std::vector<std::string>& argv) {
  std::string out;
  testsupport::RunProgram(argv, &out);
  return out;
}

// The first visible window of the process, waiting for it to be mapped; empty when none came.
inline std::string WindowOfProcess(pid_t pid, int timeoutMs = 30000) {
  std::string id;
  WaitUntil(
      [&] {
        const std::string out = Run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
        id = out.substr(0, out.find('\n'));
        return !id.empty();
      },
      timeoutMs);
  return id;
}

struct Geometry {
  int x = -1, y = -1, width = 0, height = 0;
};

inline Geometry WindowGeometry(const std::string& window) {
  Geometry g;
  const std::string out = Run({"xdotool", "getwindowgeometry", "--shell", window});
  auto value = [&](const std::string& key) {
    const auto at = out.find(key + "=");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + key.size() + 1);
  };
  g.x = value("X");
  g.y = value("Y");
  g.width = value("WIDTH");
  g.height = value("HEIGHT");
  return g;
}

inline std::string WindowName(const std::string& window) {
  std::string name = Run({"xdotool", "getwindowname", window});
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

// Clicks at x, y inside the window.
inline void ClickAt(const std::string& window, int x, int y) {
  // A synced move to where the pointer already is waits for a motion that never comes: step off first.
  Run({"xdotool", "mousemove", "--window", window, std::to_string(x + 1), std::to_string(y + 1)});
  Run({"xdotool", "mousemove", "--sync", "--window", window, std::to_string(x), std::to_string(y)});
  Run({"xdotool", "click", "1"});
}

// Keeps a picture of the whole screen in <build>/artefacts/<program>/<test>.png; its path.
inline std::string Screenshot(const std::string& program, const std::string& test) {
  const std::string folder = testsupport::BinDir() + "../artefacts/" + program;
  testsupport::RunProgram({"mkdir", "-p", folder});
  const std::string path = folder + "/" + test + ".png";
  testsupport::RunProgram({"import", "-window", "root", path});
  return path;
}

}  // namespace apptest

#include <QSharedMemory>
#include <QString>

namespace apptest {

// The text of a PairPrompt process's segment ("" when there is none).
inline std::string SegmentText(pid_t pid) {
  QSharedMemory segment("pairPrompt_" + QString::number(pid));
  if (!segment.attach(QSharedMemory::ReadOnly)) return std::string();
  segment.lock();
  const char* from = static_cast<const char*>(segment.constData());
  const std::string text(from, strnlen(from, static_cast<std::size_t>(segment.size())));
  segment.unlock();
  segment.detach();
  return text;
}

// Removes the segment a killed PairPrompt process left behind: the last detach removes it.
inline void RemoveSegment(pid_t pid) {
  QSharedMemory segment("pairPrompt_" + QString::number(pid));
  if (segment.attach()) segment.detach();
}

}  // namespace apptest

// Real-window tests need a display and the tools that drive and photograph it; without a display
// they skip, and a missing tool skips them or fails them under CI.
#define REQUIRE_SCREEN_TOOLS()                                                     \
  do {                                                                             \
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)"; \
    REQUIRE_PROGRAM("xdotool");                                                    \
    REQUIRE_PROGRAM("import");                                                     \
  } while (0)
