/*
 * Extracts VERSION_ID from an os-release file, read again on each call, with a replaceable service
 * behind the accessor.
 */
#include "platform/OsVersion.h"

#include <atomic>
#include <sstream>

#include "platform/FileText.h"

namespace platform {

namespace {

std::atomic<IOsVersion*> g_versionOverride{nullptr};

// VERSION_ID from os-release text; the value may be quoted with ' or ".
std::string VersionIdOf(const std::string& content) {
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    line = detail::Trim(line);
    const std::string key = "VERSION_ID=";
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    // Quotes go only as a matching pair: 22.04 in quotes has 7 characters, and substr(1, 5) leaves
    // 22.04. The size test keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return detail::Trim(value);
  }
  return std::string();
}

}  // namespace

// An empty path makes VersionText choose between the two system locations.
LinuxOsVersion::LinuxOsVersion() : m_path() {}

LinuxOsVersion::LinuxOsVersion(std::string osReleasePath) : m_path(std::move(osReleasePath)) {}

std::string LinuxOsVersion::VersionText() const {
  std::string content;
  // A path given by the caller has no fallback: an unreadable file gives an empty result.
  if (!m_path.empty()) return detail::ReadSmallFile(m_path, content) ? VersionIdOf(content) : std::string();
  // /etc/os-release is the system's file; /usr/lib/os-release the vendor's fallback.
  if (detail::ReadSmallFile("/etc/os-release", content) || detail::ReadSmallFile("/usr/lib/os-release", content))
    return VersionIdOf(content);
  return std::string();
}

IOsVersion& OsVersion() {
  static LinuxOsVersion linuxVersion;
  IOsVersion* p = g_versionOverride.load();
  return p ? *p : linuxVersion;
}

void SetOsVersion(IOsVersion* version) { g_versionOverride.store(version); }

}  // namespace platform
