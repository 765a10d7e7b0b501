/*
 * Finds the system start time by scanning a stat file line by line for its btime entry, with a
 * replaceable service behind the accessor.
 */
#include "platform/BootTime.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/FileText.h"

namespace platform {

namespace {
std::atomic<IBootTime*> g_bootOverride{nullptr};
}

LinuxBootTime::LinuxBootTime() : m_path("/proc/stat") {}

LinuxBootTime::LinuxBootTime(std::string statPath) : m_path(std::move(statPath)) {}

bool LinuxBootTime::BootTime(std::int64_t& secondsSince1970) const {
  std::string content;
  // /proc/stat grows with the number of CPUs; btime comes after the per-CPU lines.
  if (!detail::ReadSmallFile(m_path, content, 4 * 1024 * 1024)) return false;
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 6, "btime ") != 0) continue;
    std::string value = detail::Trim(line.substr(6));
    if (value.empty()) return false;
    char* end = nullptr;
    // strtoll reports overflow only through errno, so it is cleared first; a value such as "12x"
    // is refused because end stops at the x.
    errno = 0;
    long long secs = std::strtoll(value.c_str(), &end, 10);
    if (errno != 0 || end == value.c_str() || *end != '\0' || secs <= 0) return false;
    secondsSince1970 = secs;
    return true;
  }
  return false;
}

IBootTime& BootTime() {
  static LinuxBootTime linuxBootTime;
  // The override is not owned, so it must stay alive while callers may still hold the returned
  // reference.
  IBootTime* p = g_bootOverride.load();
  return p ? *p : linuxBootTime;
}

void SetBootTime(IBootTime* bootTime) { g_bootOverride.store(bootTime); }

}  // namespace platform
