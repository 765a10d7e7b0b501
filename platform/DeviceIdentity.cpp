/*
 * Reads the machine's identity from small system files on every call; nothing is cached. The UUID
 * text is trimmed and then checked for shape, and an empty string stands for failure at either
 * step, which is what lets one source fall back to the next. An atomic pointer selects a
 * replacement service.
 */
#include "platform/DeviceIdentity.h"

#include <atomic>
#include <cctype>

#include "platform/FileText.h"

namespace platform {

namespace {

std::string ReadTrimmed(const std::string& path) {
  std::string text;
  if (path.empty() || !detail::ReadSmallFile(path, text, 4096)) return std::string();
  return detail::Trim(text);
}

std::atomic<IDeviceIdentity*> g_identityOverride{nullptr};

}  // namespace

std::string ShapeAsUuid(const std::string& text) {
  std::string hex;
  for (char c : text) {
    if (c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string();
    hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (hex.size() != 32) return std::string();
  // Hyphens, when present, must sit where a UUID has them.
  if (text.size() == 36) {
    // 32 digits in 36 characters leave exactly four hyphens, so testing these four positions
    // settles the layout.
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::string();
  } else if (text.size() != 32) {
    return std::string();
  }
  // 0123456789abcdef0123456789abcdef becomes 01234567-89AB-CDEF-0123-456789ABCDEF.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
         "-" + hex.substr(20, 12);
}

LinuxDeviceIdentity::LinuxDeviceIdentity()
    : LinuxDeviceIdentity("/sys/class/dmi/id/product_uuid", "/etc/machine-id", "/sys/class/dmi/id/product_serial") {}

LinuxDeviceIdentity::LinuxDeviceIdentity(std::string dmiUuidPath, std::string machineIdPath,
                                         std::string dmiSerialPath)
    : m_dmiUuidPath(std::move(dmiUuidPath)),
      m_machineIdPath(std::move(machineIdPath)),
      m_dmiSerialPath(std::move(dmiSerialPath)) {}

std::string LinuxDeviceIdentity::PlatformUuid() const {
  std::string uuid = ShapeAsUuid(ReadTrimmed(m_dmiUuidPath));
  // An unreadable file and text that is not a UUID both arrive here as empty, so either leads to
  // the machine id.
  if (!uuid.empty()) return uuid;
  return ShapeAsUuid(ReadTrimmed(m_machineIdPath));
}

std::string LinuxDeviceIdentity::SerialNumber() const { return ReadTrimmed(m_dmiSerialPath); }

IDeviceIdentity& DeviceIdentity() {
  static LinuxDeviceIdentity linuxIdentity;
  IDeviceIdentity* p = g_identityOverride.load();
  return p ? *p : linuxIdentity;
}

void SetDeviceIdentity(IDeviceIdentity* identity) { g_identityOverride.store(identity); }

}  // namespace platform
