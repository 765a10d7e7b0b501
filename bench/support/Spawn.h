#pragma once
// Child processes the benchmark programs start: started from an argument vector looked up on
// PATH, never through a shell, with this process's environment.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace benchsupport {

// Starts argv, its output and errors to /dev/null when quiet; its pid, -1 when it could not start.
inline pid_t Spawn(const std::vector<std::string>& argv, bool quiet = true) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs argv quietly to its end; its wait status, -1 when it could not start.
inline int RunWait(const std::vector<std::string>& argv) {
  const pid_t pid = Spawn(argv);
  int status = -1;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return status;
}

// Runs argv to its end with its output into out (dropped when null) and its errors to /dev/null;
// its wait status, 0 when it could not start, -1 when no pipe could be made.
inline int RunCaptured(const std::vector<std::string>& argv, std::string* out) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    if (out) out->append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return status;
}

// What argv printed on its output; empty when it printed nothing or could not start.
inline std::string Output(const std::vector<std::string>& argv) {
  std::string out;
  RunCaptured(argv, &out);
  return out;
}

// True when there is a display. Without one, runs this program again (argv as main got it)
// under xvfb-run with a screen of the given size; false only when that could not start (after
// saying why).
inline bool HaveDisplay(int argc, char** argv, const char* screen) {
  if (std::getenv("DISPLAY")) return true;
  std::vector<std::string> again = {"xvfb-run", "-a", "-s", std::string("-screen 0 ") + screen + " -nolisten tcp"};
  for (int i = 0; i < argc; ++i) again.push_back(argv[i]);
  std::vector<char*> args;
  for (auto& a : again) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp("xvfb-run", args.data());
  std::perror("xvfb-run");
  return false;
}

}  // namespace benchsupport
