#pragma once
#include <cstdint>
#include <string>

namespace platform {

// When the system last started.
class IBootTime {
 public:
  virtual ~IBootTime() = default;
  // Seconds since 1970 of the last system start; false when unknown.
  virtual bool BootTime(std::int64_t& secondsSince1970) const = 0;
};

// Linux: "btime" of /proc/stat.
class LinuxBootTime : public IBootTime {
 public:
  LinuxBootTime();
  explicit LinuxBootTime(std::string statPath);
  bool BootTime(std::int64_t& secondsSince1970) const override;

 private:
  std::string m_path;
};

// The service in use. SetBootTime replaces it (tests); nullptr restores the Linux one.
IBootTime& BootTime();
void SetBootTime(IBootTime* bootTime);

}  // namespace platform
