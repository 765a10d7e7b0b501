#pragma once
// Reading result cells of the notes tables: a cell is read like atoi/atoll (leading blanks,
// optional sign, digits; anything else gives 0), clamped instead of overflowing.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace SyncService {
namespace CellParse {

inline int64_t ToInt64(const std::string& cell) {
  errno = 0;
  long long v = std::strtoll(cell.c_str(), nullptr, 10);
  return static_cast<int64_t>(v);
}

inline int32_t ToInt32(const std::string& cell) {
  int64_t v = ToInt64(cell);
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Digits only, from pos on: 0 when no digit comes first.
inline int32_t DigitsAt(const std::string& text, std::string::size_type pos) {
  int64_t v = 0;
  bool any = false;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    any = true;
    if (v < std::numeric_limits<int32_t>::max()) v = v * 10 + (text[pos] - '0');
    ++pos;
  }
  if (!any) return 0;
  return v > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(v);
}

}  // namespace CellParse
}  // namespace SyncService
