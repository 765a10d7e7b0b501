/*
 * Works out the settings path anew on each call, so a changed override takes effect at once.
 */
#include "base/MachineSettings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "base/BaseHeader.h"

namespace SystemTool {

std::string MachineIniPath() {
  const char* path = std::getenv(kMachineIniEnv);
  if (path && path[0] != '\0') return path;
  return MAC_REG_INI;
}

bool MachineIniAbsent() {
  struct stat st;
  if (::stat(MachineIniPath().c_str(), &st) == 0) return false;
  // ENOTDIR means that a parent in the path is not a folder.
  return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace SystemTool
