/*
 * Reads the running program's own path from /proc/self/exe.
 */
#include "platform/ExecutablePath.h"

#include <unistd.h>

#include <vector>

namespace platform {

std::string ExecutablePath(std::size_t maxLen) {
  std::vector<char> buf(maxLen + 1, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), maxLen);
  // readlink truncates without an error, so a filled buffer counts as failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= maxLen) return std::string();
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

}  // namespace platform
