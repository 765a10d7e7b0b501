#pragma once
// What the share session's tests share: the phone (file server and session on one TLS port), a
// recording `ping` stand-in first on PATH, and a bounded spin of the GUI thread's events.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "outside/phone/ShareFiles.h"
#include "outside/phone/ShareSession.h"
#include "tests/apps/support/AppTestKit.h"
#include "tests/support/TestEnv.h"

namespace sharetest {

constexpr int kWaitMs = 30000;

// Spins the GUI thread's events until the condition holds; false on time-out.
inline bool SpinUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The phone: its file server and, on the same port, its session.
struct Phone {
  // Spool files under the test's own folder.
  phonestandin::ShareFiles files{testsupport::MakeTempDir("spool")};
  phonestandin::ShareSession session{files.Server()};
  standin::TlsFiles tls;
  bool Start() { return phonestandin::MakeSelfSignedCertificate(testsupport::MakeTempDir("tls"), tls) && files.Start(tls, 0); }
  QString Address() const { return QString::fromStdString(files.Address()); }
  bool Has(const std::string& frame) const {
    for (const auto& f : session.Frames())
      if (f.text == frame) return true;
    return false;
  }
};

// A `ping` that appends "<ms since epoch> <arguments>" to its record and prints the output file,
// taking a moment as a real one does; PATH starts with its folder while the object lives.
class PingStub {
 public:
  explicit PingStub(bool present = true) : m_dir(testsupport::MakeTempDir("ping")) {
    m_record = m_dir + "/record.txt";
    m_output = m_dir + "/output.txt";
    testsupport::WriteFile(m_record, "");
    SetOutput("3 packets transmitted, 3 received, 0% packet loss, time 2003ms\n");
    if (present) {
      const std::string stub = m_dir + "/bin/ping";
      ::mkdir((m_dir + "/bin").c_str(), 0755);
      testsupport::WriteFile(stub, "#!/bin/sh\necho \"$(date +%s%3N) $*\" >> '" + m_record + "'\ncat '" + m_output +
                                       "'\nsleep 0.05\n");
      ::chmod(stub.c_str(), 0755);
    }
    const char* path = ::getenv("PATH");
    m_oldPath = path ? path : "";
    // Without the stub only the folder (empty) and the shell's tools: no `ping` is found.
    const std::string tools = present ? m_oldPath : std::string("/nonexistent");
    ::setenv("PATH", (m_dir + "/bin:" + tools).c_str(), 1);
  }
  ~PingStub() { ::setenv("PATH", m_oldPath.c_str(), 1); }
  void SetOutput(const std::string& text) { testsupport::WriteFile(m_output, text); }
  std::string Record() const { return testsupport::ReadFile(m_record); }
  int Rounds() const {
    int n = 0;
    for (char c : Record()) n += c == '\n';
    return n;
  }

 private:
  std::string m_dir, m_record, m_output, m_oldPath;
};

// The program's machine settings for a share test, in dir/machine.ini and named in the environment:
// the connection service's and the report server's stand-ins, the notice program (its log
// beside the settings) and any further PairPrompt keys ("Key=value\n" lines).
inline void UseShareSettings(const std::string& dir, apptest::LinkHostStandin& link,
                             const std::string& moreKeys = std::string()) {
  const std::string ini = dir + "/machine.ini";
  testsupport::WriteFile(ini, "[SOFTWARE\\Tessary\\PairPrompt]\n" + moreKeys + "LinkHostPort=" +
                                  std::to_string(link.Port()) + "\nPopNoticePath=" + apptest::ProgramPath("PopNotice") +
                                  "\n[SOFTWARE\\Tessary\\Report]\nPort=" + std::to_string(link.Reports().Port()) +
                                  "\n");
  ::setenv("OLMAR_MACHINE_INI", ini.c_str(), 1);
  ::setenv("OLMAR_POPNOTICE_LOG", (dir + "/notices").c_str(), 1);
}

// The windows of a process that are on screen, by id.
inline std::vector<std::string> VisibleWindows(pid_t pid) {
  std::vector<std::string> ids;
  const std::string out = apptest::Run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    const std::string id = out.substr(at, end - at);
    if (!id.empty()) ids.push_back(id);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return ids;
}

// The names in a folder, sorted ("." and ".." left out).
inline std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace sharetest
