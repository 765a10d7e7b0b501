/*
 * Turns the block counts statvfs gives for a path into byte counts.
 */
#include "platform/DiskSpace.h"

#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>

namespace platform {

namespace {
std::atomic<IDiskSpace*> g_diskOverride{nullptr};
}

bool LinuxDiskSpace::Query(const std::string& path, DiskSpaceInfo& info, int& errorNumber) const {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) {
    errorNumber = errno;
    return false;
  }
  // f_frsize is the unit of the block counts; some file systems leave it 0.
  unsigned long long unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  // unit is already unsigned long long, so the products are computed at that width: 1000 blocks of
  // 4096 bytes give 4096000. info is written only after statvfs succeeds, so a failed query leaves
  // it as it was.
  info.total = unit * static_cast<unsigned long long>(st.f_blocks);
  info.free = unit * static_cast<unsigned long long>(st.f_bfree);
  info.available = unit * static_cast<unsigned long long>(st.f_bavail);
  errorNumber = 0;
  return true;
}

IDiskSpace& DiskSpace() {
  static LinuxDiskSpace linuxDiskSpace;
  IDiskSpace* p = g_diskOverride.load();
  return p ? *p : linuxDiskSpace;
}

void SetDiskSpace(IDiskSpace* service) { g_diskOverride.store(service); }

}  // namespace platform
