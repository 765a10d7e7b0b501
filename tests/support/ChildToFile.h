#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// A child program with its standard output and error in a file. It leads a process group of
// its own, so a time-out also ends what a wrapper (faketime, a shell) started beneath it.
class ChildToFile {
 public:
  // envp is the child's environment; with input set, the child reads a pipe whose writing end
  // lands in *input (the caller closes it).
  bool Start(const std::vector<std::string>& argv, const std::string& outPath, char** envp = environ,
             int* input = nullptr) {
    int fds[2] = {-1, -1};
    if (input && pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) {
      posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
      posix_spawn_file_actions_addclose(&actions, fds[1]);
    }
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (input) {
      close(fds[0]);
      if (rc == 0) {
        *input = fds[1];
      } else {
        close(fds[1]);
      }
    }
    return rc == 0;
  }
  // The exit status; -1 when it did not end in time (then it is killed).
  int Wait(int timeoutMs) {
    int status = 0;
    // Never started: waitpid(-1) would reap any child, and the kill would reach far more.
    if (pid <= 0) return -1;
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      if (waitpid(pid, &status, WNOHANG) == pid) return status;
      usleep(20 * 1000);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  pid_t pid = -1;
};

}  // namespace testsupport
