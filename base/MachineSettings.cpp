#include "base/MachineSettings.h"

#include <cstdlib>

#include "base/BaseHeader.h"

namespace SystemTool {

std::string MachineIniPath() {
  const char* path = std::getenv(kMachineIniEnv);
  if (path && path[0] != '\0') return path;
  return MAC_REG_INI;
}

}  // namespace SystemTool
