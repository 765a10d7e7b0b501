#pragma once
#include <string>

namespace platform {

// The operating system's version text: two or three decimal numbers joined by "."
// (one number on systems that number their releases so).
class IOsVersion {
 public:
  virtual ~IOsVersion() = default;
  // Empty when the system does not tell.
  virtual std::string VersionText() const = 0;
};

// Linux: VERSION_ID of os-release.
class LinuxOsVersion : public IOsVersion {
 public:
  LinuxOsVersion();
  explicit LinuxOsVersion(std::string osReleasePath);
  std::string VersionText() const override;

 private:
  std::string m_path;
};

// The service in use. SetOsVersion replaces it (tests); nullptr restores the Linux one.
IOsVersion& OsVersion();
void SetOsVersion(IOsVersion* version);

}  // namespace platform
