#pragma once
#include <string>

namespace platform {
namespace detail {

// Whole content of a small system file; false when it cannot be read.
bool ReadSmallFile(const std::string& path, std::string& content, std::size_t maxBytes = 65536);
// The text without leading and trailing white space (classic C locale).
std::string Trim(const std::string& text);

}  // namespace detail
}  // namespace platform
