#pragma once
#include <string>

namespace platform {

// Byte counts of the volume that holds a path.
struct DiskSpaceInfo {
  unsigned long long total = 0;      // whole volume
  unsigned long long free = 0;       // free blocks, reserved ones included
  unsigned long long available = 0;  // free blocks an unprivileged user may use
};

class IDiskSpace {
 public:
  virtual ~IDiskSpace() = default;
  // False with the system's error number in errorNumber when the volume cannot be queried.
  virtual bool Query(const std::string& path, DiskSpaceInfo& info, int& errorNumber) const = 0;
};

// Linux: statvfs.
class LinuxDiskSpace : public IDiskSpace {
 public:
  bool Query(const std::string& path, DiskSpaceInfo& info, int& errorNumber) const override;
};

// The service in use. SetDiskSpace replaces it (tests); nullptr restores the Linux one.
IDiskSpace& DiskSpace();
void SetDiskSpace(IDiskSpace* service);

}  // namespace platform
