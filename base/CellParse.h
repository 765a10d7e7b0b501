#pragma once
// Reading the text cells of SQL result rows as numbers, for every table module: a cell is read
// like atoi/atoll (leading blanks, optional sign, digits; anything else gives 0), but clamped to
// the type's range instead of overflowing. Doubles are read like atof.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace SystemTool {
namespace CellParse {

inline int64_t ToInt64(const std::string& cell) {
  // strtoll already saturates at the long long limits.
  return static_cast<int64_t>(std::strtoll(cell.c_str(), nullptr, 10));
}

inline int32_t ToInt32(const std::string& cell) {
  const int64_t v = ToInt64(cell);
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// A cell as atof reads it: the leading decimal number, 0 when there is none.
inline double ToDouble(const std::string& cell) { return std::strtod(cell.c_str(), nullptr); }

// Digits only (no blanks, no sign), from pos on: 0 when no digit comes first.
inline int32_t DigitsAt(const std::string& text, std::string::size_type pos) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int kDecimalBase = 10;
  int64_t v = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (v < kMax) v = v * kDecimalBase + (text[pos] - '0');
    ++pos;
  }
  return v > kMax ? static_cast<int32_t>(kMax) : static_cast<int32_t>(v);
}

}  // namespace CellParse
}  // namespace SystemTool
