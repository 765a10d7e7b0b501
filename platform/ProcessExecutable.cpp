/*
 * Asks the kernel's /proc link of a process for its executable's path; a bad pid or a failed read
 * gives an empty string.
 */
#include "platform/ProcessExecutable.h"

#include <unistd.h>

#include <string>

namespace platform {

std::string ExecutableOfProcess(pid_t pid) {
  if (pid <= 0) return std::string();
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buffer[4096];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof(buffer));
  // readlink cuts a long path without telling, so a completely filled buffer counts as a failure.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof(buffer))) return std::string();
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace platform
