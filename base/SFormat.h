#pragma once
// Positional text formatter: "{0}", "{1}", ... (and "{}" for argument 0) are replaced by the
// arguments. A placeholder whose index has no argument produces nothing; a "{" that does not
// open a placeholder is dropped and the character after it is copied as it stands, so "{{"
// writes one "{". Formatting never throws for a bad format text.
#include <cstddef>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace SystemTool {
namespace FormatDetail {

inline void AppendArg(std::string& out, const std::string& v) { out += v; }
inline void AppendArg(std::string& out, const char* v) {
  if (v) out += v;
}
inline void AppendArg(std::string& out, char* v) {
  if (v) out += v;
}
inline void AppendArg(std::string& out, bool v) { out += v ? '1' : '0'; }
inline void AppendArg(std::string& out, char v) { out += v; }

// Doubles are written fixed with six decimals and always with a "." whatever the C locale.
inline void AppendArg(std::string& out, double v) {
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s.setf(std::ios::fixed, std::ios::floatfield);
  s.precision(6);
  s << v;
  out += s.str();
}
inline void AppendArg(std::string& out, float v) { AppendArg(out, static_cast<double>(v)); }
inline void AppendArg(std::string& out, long double v) { AppendArg(out, static_cast<double>(v)); }

template <typename T>
inline typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value &&
                        !std::is_same<T, char>::value>::type
AppendArg(std::string& out, const T& v) {
  out += std::to_string(v);
}

template <typename T>
inline typename std::enable_if<std::is_enum<T>::value>::type AppendArg(std::string& out, const T& v) {
  out += std::to_string(static_cast<typename std::underlying_type<T>::type>(v));
}

template <typename Tuple, std::size_t... I>
inline void AppendAt(std::string& out, const Tuple& args, std::size_t index, std::index_sequence<I...>) {
  (void)args;
  (void)index;
  (void)out;
  (void)std::initializer_list<int>{0, (index == I ? (AppendArg(out, std::get<I>(args)), 0) : 0)...};
}

}  // namespace FormatDetail
}  // namespace SystemTool

template <std::size_t N>
class SFormatN {
 public:
  template <typename... Args>
  static std::string Format(const char* fmt, const std::tuple<const Args&...>& args) {
    static_assert(sizeof...(Args) == N, "argument count must match N");
    std::string out;
    if (!fmt) return out;
    const char* p = fmt;
    while (*p) {
      if (*p != '{') {
        out += *p++;
        continue;
      }
      ++p;  // past "{"
      if (*p == '}') {
        ++p;
        SystemTool::FormatDetail::AppendAt(out, args, 0, std::index_sequence_for<Args...>{});
        continue;
      }
      bool digits = false;
      std::size_t index = 0;
      const std::size_t cap = std::numeric_limits<std::size_t>::max() / 10 - 10;
      while (*p >= '0' && *p <= '9') {
        digits = true;
        if (index < cap) index = index * 10 + static_cast<std::size_t>(*p - '0');
        ++p;
      }
      if (digits && *p == '}') {
        ++p;
        if (index < N)
          SystemTool::FormatDetail::AppendAt(out, args, index, std::index_sequence_for<Args...>{});
        continue;
      }
      // Not a placeholder: the brace (and its digits) vanish, the next character is copied as is.
      if (!*p) break;
      out += *p++;
    }
    return out;
  }
};

template <typename... Args>
inline std::string SFormat(const char* fmt, const Args&... args) {
  return SFormatN<sizeof...(Args)>::Format(fmt, std::tuple<const Args&...>(args...));
}
