#pragma once
#include <string>

namespace platform {

// Full path of the running executable, or empty when it cannot be read or does not fit
// in maxLen bytes.
std::string ExecutablePath(std::size_t maxLen = 1024);

}  // namespace platform
