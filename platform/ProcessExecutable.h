#pragma once
#include <sys/types.h>

#include <string>

namespace platform {

// Full path of the executable that process `pid` runs, or empty when the process does not exist,
// belongs to another user or cannot be looked at.
std::string ExecutableOfProcess(pid_t pid);

}  // namespace platform
