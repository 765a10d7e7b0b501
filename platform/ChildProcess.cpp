#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

struct ArgVector {
  std::vector<std::string> texts;
  std::vector<char*> ptrs;
  ArgVector(const std::string& program, const std::vector<std::string>& args) {
    texts.reserve(args.size() + 1);
    texts.push_back(program);
    texts.insert(texts.end(), args.begin(), args.end());
    for (auto& t : texts) ptrs.push_back(&t[0]);
    ptrs.push_back(nullptr);
  }
};

// In the child, after fork: only async-signal-safe calls.
[[noreturn]] void ReportAndExit(int errFd, int err) {
  ssize_t ignored = ::write(errFd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void ExecOrReport(const ArgVector& argv, bool searchPath, int errFd) {
  if (searchPath)
    ::execvp(argv.ptrs[0], argv.ptrs.data());
  else
    ::execv(argv.ptrs[0], argv.ptrs.data());
  ReportAndExit(errFd, errno);
}

// Opens the close-on-exec pipe a child reports a failed exec on, then forks. Returns the pid
// (0 in the child); on failure -1 with err set and both ends closed.
pid_t ForkWithErrorPipe(int errPipe[2], int& err) {
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    err = errno;
    return -1;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    err = errno;
    ::close(errPipe[0]);
    ::close(errPipe[1]);
  }
  return pid;
}

// Reads the errno a child reports before exec; 0 when the exec succeeded (the pipe closed empty).
int ReadExecError(int fd) {
  int err = 0;
  ssize_t n;
  do {
    n = ::read(fd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

int WaitFor(pid_t pid, int options, int& status) {
  pid_t r;
  do {
    r = ::waitpid(pid, &status, options);
  } while (r < 0 && errno == EINTR);
  return r;
}

int StatusCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int RunAndWait(const std::string& program, const std::vector<std::string>& args, bool searchPath,
               int& exitStatus) {
  if (program.empty()) return ENOENT;
  ArgVector argv(program, args);
  int errPipe[2];
  int err = 0;
  pid_t pid = ForkWithErrorPipe(errPipe, err);
  if (pid < 0) return err;
  if (pid == 0) {
    ::close(errPipe[0]);
    ExecOrReport(argv, searchPath, errPipe[1]);
  }
  ::close(errPipe[1]);
  err = ReadExecError(errPipe[0]);
  int status = 0;
  if (WaitFor(pid, 0, status) < 0) {
    // The host may ignore SIGCHLD, in which case the child was reaped for us.
    exitStatus = -1;
  } else {
    exitStatus = StatusCode(status);
  }
  return err;
}

int StartDetached(const std::string& program, const std::vector<std::string>& args, bool searchPath,
                  bool ignoreChildExit) {
  if (program.empty()) return ENOENT;
  ArgVector argv(program, args);
  int errPipe[2];
  int err = 0;
  pid_t mid = ForkWithErrorPipe(errPipe, err);
  if (mid < 0) return err;
  if (mid == 0) {
    // The intermediate child leaves at once; the program runs on as an orphan that the
    // system reaps, so the caller never collects a zombie.
    ::close(errPipe[0]);
    pid_t pid = ::fork();
    if (pid < 0) ReportAndExit(errPipe[1], errno);
    if (pid == 0) {
      if (ignoreChildExit) ::signal(SIGCHLD, SIG_IGN);
      // A detached program keeps none of the caller's files: one that outlives the caller would
      // otherwise hold its pipes open, and whoever reads them would wait for ever.
      const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      const unsigned report = static_cast<unsigned>(errPipe[1]);
      if (report > 3) ::close_range(3, report - 1, 0);
      ::close_range(report + 1, ~0U, 0);
      ExecOrReport(argv, searchPath, errPipe[1]);
    }
    ::_exit(0);
  }
  ::close(errPipe[1]);
  int status = 0;
  WaitFor(mid, 0, status);
  return ReadExecError(errPipe[0]);
}

OutputChild::~OutputChild() {
  if (m_pid > 0 || m_fd >= 0) Finish(true);
}

int OutputChild::Start(const std::string& program, const std::vector<std::string>& args, bool searchPath) {
  if (m_pid > 0) return EBUSY;
  if (program.empty()) return ENOENT;
  ArgVector argv(program, args);
  int outPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return errno;
  int errPipe[2];
  int err = 0;
  pid_t pid = ForkWithErrorPipe(errPipe, err);
  if (pid < 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return err;
  }
  if (pid == 0) {
    ::close(errPipe[0]);
    ::close(outPipe[0]);
    // dup2 clears close-on-exec on the new descriptor.
    if (outPipe[1] != STDOUT_FILENO) {
      ::dup2(outPipe[1], STDOUT_FILENO);
      ::close(outPipe[1]);
    } else {
      ::fcntl(STDOUT_FILENO, F_SETFD, 0);
    }
    ExecOrReport(argv, searchPath, errPipe[1]);
  }
  ::close(errPipe[1]);
  ::close(outPipe[1]);
  err = ReadExecError(errPipe[0]);
  if (err != 0) {
    ::close(outPipe[0]);
    int status = 0;
    WaitFor(pid, 0, status);
    return err;
  }
  m_pid = pid;
  m_fd = outPipe[0];
  return 0;
}

long OutputChild::Read(char* buffer, std::size_t size) {
  if (m_fd < 0) return 0;
  ssize_t n;
  do {
    n = ::read(m_fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

int OutputChild::Finish(bool terminateIfRunning) {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (m_pid <= 0) return -1;
  pid_t pid = m_pid;
  m_pid = -1;
  int status = 0;
  if (terminateIfRunning) {
    int r = WaitFor(pid, WNOHANG, status);
    if (r == pid) return StatusCode(status);
    if (r < 0) return -1;
    ::kill(pid, SIGTERM);
  }
  if (WaitFor(pid, 0, status) < 0) return -1;
  return StatusCode(status);
}

}  // namespace platform
