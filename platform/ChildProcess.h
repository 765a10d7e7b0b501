#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Starting programs with an argument vector (never through a shell).
// `program` is a path, or with searchPath a name looked up along PATH when it holds no "/".
// `args` are the arguments after the program name. Results are 0 or the errno of the failure;
// a program that cannot be executed is reported by the errno of the failed exec.

// Runs the program with the standard streams inherited and waits for it to end.
// exitStatus: the exit code, or 128 + signal number when a signal ended it.
int RunAndWait(const std::string& program, const std::vector<std::string>& args, bool searchPath,
               int& exitStatus);

// Starts the program detached from the caller: it is never waited for by the caller and is not
// left as a zombie when it ends (it runs as a grandchild that the system reaps). Its standard
// streams are /dev/null.
// ignoreChildExit: the new program starts with SIGCHLD ignored.
int StartDetached(const std::string& program, const std::vector<std::string>& args, bool searchPath,
                  bool ignoreChildExit);

// A program whose standard output is read through a pipe; standard input and error are inherited.
class OutputChild {
 public:
  OutputChild() = default;
  OutputChild(const OutputChild&) = delete;
  OutputChild& operator=(const OutputChild&) = delete;
  // Terminates and reaps a child still running.
  ~OutputChild();

  int Start(const std::string& program, const std::vector<std::string>& args, bool searchPath);
  // Reads up to size bytes; 0 at the end of the output, -1 with errno on failure.
  long Read(char* buffer, std::size_t size);
  // Closes the pipe; when terminateIfRunning and the program still runs it is sent SIGTERM.
  // Waits for it and returns its exit status as RunAndWait gives it (-1 when it cannot be told).
  int Finish(bool terminateIfRunning);
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_fd = -1;
};

}  // namespace platform
