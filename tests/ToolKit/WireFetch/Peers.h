#pragma once
// Real peer programs started on 127.0.0.1 for the transfer tests and benchmarks.
#include <sys/types.h>

#include <string>
#include <vector>

namespace wirefetchtest {

// A free TCP port on 127.0.0.1 (bound once and released).
unsigned short FreePort();
// Polls until something accepts on 127.0.0.1:port; false after timeoutMs.
bool WaitForPort(unsigned short port, int timeoutMs);
// Hex MD5 of a file from the md5sum program, or empty.
std::string Md5Sum(const std::string& path);
// Writes size bytes of a fixed pseudo-random pattern.
void WritePatternFile(const std::string& path, long long size, unsigned seed = 7);

// A child process started with an argument vector and ended at destruction.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool Start(const std::vector<std::string>& argv, const std::string& logFile);
  void Stop();
  bool Running() const { return m_pid > 0; }
  // True once the process has ended by itself (it is then reaped).
  bool Ended();

 private:
  pid_t m_pid = -1;
};

// nginx serving <dir>/www at /, with /norange/ (ranges switched off), /dav/ (PUT stores files) and, when upstreamPort is
// given, /relay/ passed to http://127.0.0.1:<upstreamPort>/ unbuffered.
class NginxPeer {
 public:
  bool Start(const std::string& dir, unsigned short upstreamPort = 0);
  void Stop() { m_process.Stop(); }
  std::string Url(const std::string& path) const;
  std::string WwwDir() const { return m_dir + "/www"; }
  unsigned short Port() const { return m_port; }

 private:
  ChildProcess m_process;
  std::string m_dir;
  unsigned short m_port = 0;
};

// tinyproxy on 127.0.0.1 in the foreground.
class TinyproxyPeer {
 public:
  bool Start(const std::string& dir);
  void Stop() { m_process.Stop(); }
  unsigned short Port() const { return m_port; }

 private:
  ChildProcess m_process;
  unsigned short m_port = 0;
};

// An FTP server on 127.0.0.1 serving root for one user: pyftpdlib (a folder holding a file
// ".listing" answers MLSD with that file's bytes, for scripted listings) or proftpd.
class FtpPeer {
 public:
  enum Kind { Pyftpdlib, Proftpd };
  // Empty when the program is present; otherwise what is missing.
  static std::string Missing(Kind kind);
  bool Start(Kind kind, const std::string& dir, const std::string& root, const std::string& user,
             const std::string& password);
  void Stop() { m_process.Stop(); }
  unsigned short Port() const { return m_port; }

 private:
  ChildProcess m_process;
  unsigned short m_port = 0;
};

}  // namespace wirefetchtest
