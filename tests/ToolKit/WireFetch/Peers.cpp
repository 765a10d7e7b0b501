#include "tests/ToolKit/WireFetch/Peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "outside/standin/Programs.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestEnv.h"

namespace wirefetchtest {

// How long an FTP server may take to listen, and how often it is asked in between.
constexpr int kFtpStartMs = 30000;
// Short slices let the start loop notice within about a tenth of a second that the server has
// ended, instead of waiting out the full 30 s.
constexpr int kPortPollMs = 100;

// Returns 0 when no port was found; without the check, -1 would turn into port 65535.
unsigned short FreePort() {
  int port = testsupport::FreeLoopbackPort();
  return port > 0 ? static_cast<unsigned short>(port) : 0;
}

// A successful connect proves only that something listens, not which program it is. A timeout of
// zero or less returns false without a single attempt.
bool WaitForPort(unsigned short port, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt gets a new socket, because the state of a socket after a failed connect is not
    // defined by POSIX.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

namespace {

// What answers on an FTP port: nothing yet, our server (its greeting names "standin"), or another
// program that took the port in between (a self-connect of the probe counts as that too).
enum class FtpGreeting { None, Ours, Foreign };

// None means the connection failed, so the caller may go on waiting. Once connected, anything but
// the expected first line counts as Foreign, a silent peer included.
FtpGreeting ReadFtpGreeting(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return FtpGreeting::None;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return FtpGreeting::None;
  }
  // The limit applies to each recv, so a peer that accepts but sends nothing holds the probe for 5
  // s and not forever.
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string line;
  char c = 0;
  while (line.size() < 512 && ::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
  ::close(fd);
  // "220 standin ftp" gives Ours; "220 ready" gives Foreign, since the code alone does not tell
  // our server from another FTP server.
  return line.rfind("220", 0) == 0 && line.find("standin") != std::string::npos ? FtpGreeting::Ours
                                                                                 : FtpGreeting::Foreign;
}

}  // namespace

// md5sum prints the hash, spaces and then the file name, so the text before the first space is the
// hash.
std::string Md5Sum(const std::string& path) {
  std::string out;
  if (testsupport::RunProgram({"md5sum", path}, &out) != 0) return std::string();
  return out.substr(0, out.find(' '));
}

// The same seed and size give the same bytes on every run. Blocks are filled whole even when only
// part is written, so a shorter file is a prefix of a longer one with the same seed. A size of
// zero leaves an empty file.
void WritePatternFile(const std::string& path, long long size, unsigned seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937 gen(seed);
  std::vector<char> block(1 << 16);
  long long left = size;
  while (left > 0) {
    for (auto& c : block) c = static_cast<char>(gen());
    // For 100000 bytes the first round writes 65536 and the second the remaining 34464.
    std::size_t n = static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(block.size())));
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= static_cast<long long>(n);
  }
}

// Stops an earlier child first, since overwriting m_pid would leave that process running with
// nobody to reap it. True means a pid was obtained, not that the program is ready.
bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& logFile) {
  Stop();
  m_pid = standin::StartProgram(argv, logFile);
  return m_pid > 0;
}

// Returns true only once per child: the call that reaps it also clears m_pid, and later calls
// return false.
bool ChildProcess::Ended() {
  if (m_pid <= 0 || ::waitpid(m_pid, nullptr, WNOHANG) != m_pid) return false;
  m_pid = -1;
  return true;
}

// Asks with SIGTERM, polls 200 times at 10 ms, then uses SIGKILL, which cannot be caught, so the
// last waitpid may block.
void ChildProcess::Stop() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {  // up to 2 s, then force
    if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
      m_pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(m_pid, SIGKILL);
  ::waitpid(m_pid, nullptr, 0);
  // A reaped pid can be given to another process; with -1 a second Stop, such as the destructor's,
  // signals nobody.
  m_pid = -1;
}

// dir must already exist, as mkdir creates one level only. The folders may be there from an
// earlier start, since mkdir results are not checked.
bool NginxPeer::Start(const std::string& dir, unsigned short upstreamPort) {
  m_dir = dir;
  ::mkdir((dir + "/www").c_str(), 0755);
  ::mkdir((dir + "/www/norange").c_str(), 0755);
  ::mkdir((dir + "/www/dav").c_str(), 0777);
  ::mkdir((dir + "/tmp").c_str(), 0755);
  for (int tryNo = 0; tryNo < 3; ++tryNo) {
    m_port = FreePort();
    // Without these two settings nginx would detach or serve from a worker; this way the pid in
    // m_process is the serving process itself.
    std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    conf += "pid " + dir + "/nginx.pid;\nerror_log " + dir + "/error.log warn;\n";
    conf += "events { worker_connections 256; }\nhttp {\n  access_log off;\n  default_type application/octet-stream;\n";
    // One kept connection serves every request of a run (nginx closes it after 1,000 by default).
    conf += "  sendfile on;\n  keepalive_timeout 10;\n  keepalive_requests 1000000;\n";
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      conf += std::string("  ") + t + "_temp_path " + dir + "/tmp/" + t + ";\n";
    conf += "  server {\n    listen 127.0.0.1:" + std::to_string(m_port) + ";\n    root " + dir + "/www;\n";
    // With max_ranges 0 nginx ignores a Range header and sends the whole file.
    conf += "    location /norange/ { max_ranges 0; }\n";
    // A body size of 0 lifts nginx's default limit of 1 MB, so large uploads are accepted.
    conf += "    location /dav/ { dav_methods PUT; create_full_put_path on; client_max_body_size 0; }\n";
    // The slash ending the proxy_pass address replaces the matched prefix: /relay/a reaches the
    // upstream as /a.
    if (upstreamPort)
      conf += "    location /relay/ { proxy_pass http://127.0.0.1:" + std::to_string(upstreamPort) +
              "/; proxy_buffering off; proxy_http_version 1.1; }\n";
    conf += "  }\n}\n";
    testsupport::WriteFile(dir + "/nginx.conf", conf);
    if (!m_process.Start({"nginx", "-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf"},
                         dir + "/nginx.out"))
      return false;
    if (WaitForPort(m_port, 5000)) return true;
    m_process.Stop();  // the port was taken in between: try another one
  }
  return false;
}

// path must begin with a slash, because it follows the port number directly.
std::string NginxPeer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

bool TinyproxyPeer::Start(const std::string& dir) {
  for (int tryNo = 0; tryNo < 3; ++tryNo) {
    m_port = FreePort();
    std::string conf = "Port " + std::to_string(m_port) + "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n";
    conf += "LogFile \"" + dir + "/tinyproxy.log\"\nLogLevel Info\nPidFile \"" + dir + "/tinyproxy.pid\"\n";
    conf += "MaxClients 16\n";
    testsupport::WriteFile(dir + "/tinyproxy.conf", conf);
    // The -d option keeps tinyproxy in the foreground, so Stop signals the proxy itself.
    if (!m_process.Start({"tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"}, dir + "/tinyproxy.out")) return false;
    if (WaitForPort(m_port, 5000)) return true;
    m_process.Stop();
  }
  return false;
}

namespace {

// A python3 that has pyftpdlib: the one on PATH, else the system's. Probed once per process:
// each probe starts an interpreter, and the check before a start and the start both ask.
std::string PythonWithPyftpdlib() {
  // An empty result is kept too, so a module installed while the process runs is not noticed.
  static const std::string found = [] {
    for (std::string candidate : {testsupport::FindProgram("python3"), std::string("/usr/bin/python3")}) {
      if (candidate.empty() || ::access(candidate.c_str(), X_OK) != 0) continue;
      // find_spec looks the module up without importing it, and the exit code carries the answer.
      if (testsupport::RunProgram({candidate, "-c",
                                   "import importlib.util, sys; "
                                   "sys.exit(0 if importlib.util.find_spec('pyftpdlib') else 1)"}) == 0)
        return candidate;
    }
    return std::string();
  }();
  return found;
}

// Takes port, root, user and password in the order in which FtpPeer::Start builds argv. The banner
// must keep the word "standin", which ReadFtpGreeting looks for.
const char* const kPyftpdScript = R"PY(
import os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

port, root, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")

class Handler(FTPHandler):
    def ftp_MLSD(self, path):
        scripted = os.path.join(path, ".listing")
        if os.path.isfile(scripted):
            with open(scripted, "rb") as f:
                self.push_dtp_data(f.read(), cmd="MLSD")
            return path
        return FTPHandler.ftp_MLSD(self, path)

Handler.authorizer = authorizer
Handler.auth_failed_timeout = 0.1
Handler.banner = "standin ftp"
server = FTPServer(("127.0.0.1", port), Handler)
server.serve_forever()
)PY";

}  // namespace

std::string FtpPeer::Missing(Kind kind) {
  if (kind == Pyftpdlib) return PythonWithPyftpdlib().empty() ? "python3-pyftpdlib" : "";
  return testsupport::FindProgram("proftpd").empty() ? "proftpd" : "";
}

bool FtpPeer::Start(Kind kind, const std::string& dir, const std::string& root, const std::string& user,
                    const std::string& password) {
  for (int tryNo = 0; tryNo < 3; ++tryNo) {
    m_port = FreePort();
    std::vector<std::string> argv;
    if (kind == Pyftpdlib) {
      testsupport::WriteFile(dir + "/ftpd.py", kPyftpdScript);
      argv = {PythonWithPyftpdlib(), dir + "/ftpd.py", std::to_string(m_port), root, user, password};
    } else {
      // The trailing newline of the openssl output has to go, or it would split the passwd record
      // below in two.
      std::string hash;
      if (testsupport::RunProgram({"openssl", "passwd", "-6", password}, &hash) != 0) return false;
      while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
      // The login maps to the ids the tests run under, so the server needs no right to switch to
      // another user.
      unsigned uid = ::getuid();
      unsigned gid = ::getgid();
      testsupport::WriteFile(dir + "/ftpd.passwd", user + ":" + hash + ":" + std::to_string(uid) + ":" +
                                                      std::to_string(gid) + "::" + root + ":/bin/sh\n");
      testsupport::WriteFile(dir + "/ftpd.group", "ftpgroup:x:" + std::to_string(gid) + ":\n");
      ::chmod((dir + "/ftpd.passwd").c_str(), 0600);
      ::chmod((dir + "/ftpd.group").c_str(), 0600);
      // ProFTPD shows ServerName in its greeting, and that is how ReadFtpGreeting recognises it.
      std::string conf = "ServerName \"standin\"\nServerType standalone\nDefaultServer on\n";
      conf += "Port " + std::to_string(m_port) + "\nDefaultAddress 127.0.0.1\nSocketBindTight on\nUseIPv6 off\n";
      // ProFTPD refuses root logins by default, and under uid 0 the test user is root.
      if (uid == 0) conf += "User root\nGroup root\nRootLogin on\n";
      conf += "PidFile " + dir + "/proftpd.pid\nScoreboardFile " + dir + "/proftpd.scoreboard\n";
      conf += "DelayTable " + dir + "/proftpd.delay\nWtmpLog off\nSystemLog " + dir + "/proftpd.log\n";
      conf += "TransferLog none\nAuthOrder mod_auth_file.c\nAuthUserFile " + dir + "/ftpd.passwd\n";
      conf += "AuthGroupFile " + dir + "/ftpd.group\nRequireValidShell off\nDefaultRoot ~\n";
      conf += "AllowOverwrite on\nAllowStoreRestart on\nAllowRetrieveRestart on\nUseReverseDNS off\n";
      // Its login delay grows from the timings of earlier logins; on a loaded machine it only slows the tests.
      conf += "<IfModule mod_delay.c>\nDelayEngine off\n</IfModule>\n";
      conf += "<IfModule mod_ident.c>\nIdentLookups off\n</IfModule>\n";
      testsupport::WriteFile(dir + "/proftpd.conf", conf);
      argv = {testsupport::FindProgram("proftpd"), "-n", "-q", "-c", dir + "/proftpd.conf"};
    }
    if (!m_process.Start(argv, dir + "/ftpd.out")) return false;
    // A server that is still starting is given its time (an interpreter starts slowly on a busy
    // machine); one that ended, say because another took the port, is started again on a new one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFtpStartMs);
    // Ended is asked first in each round, so a dead server leads to a new port at once. A greeting
    // of None keeps the loop waiting, while Foreign gives the port up.
    while (!m_process.Ended() && std::chrono::steady_clock::now() < deadline) {
      if (!WaitForPort(m_port, kPortPollMs)) continue;
      const FtpGreeting greeting = ReadFtpGreeting(m_port);
      if (greeting == FtpGreeting::Ours) return true;
      if (greeting == FtpGreeting::Foreign) break;
    }
    m_process.Stop();
  }
  return false;
}

}  // namespace wirefetchtest
