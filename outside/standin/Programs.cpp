/*
 * Forks and runs a child program whose output is appended to a file; the parent returns at once
 * and has to reap the child itself.
 */
#include "outside/standin/Programs.h"

#include <fcntl.h>
#include <unistd.h>

namespace standin {

pid_t StartProgram(const std::vector<std::string>& argv, const std::string& outputFile) {
  pid_t pid = ::fork();
  if (pid != 0) return pid < 0 ? -1 : pid;
  int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // execvp needs a null pointer to end the argument list.
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

}  // namespace standin
