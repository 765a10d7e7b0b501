#pragma once
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <string>

namespace SystemTool {
namespace IO {

// A growable line buffer written through a plain pointer (no zero-filling, few checks).
class LineBuffer {
 public:
  void Clear() { m_len = 0; }
  const char* Data() const { return m_buf.data(); }
  std::size_t Size() const { return m_len; }
  void Put(char c) {
    Reserve(1);
    m_buf[m_len++] = c;
  }
  void Put(const char* data, std::size_t len) {
    Reserve(len);
    std::memcpy(&m_buf[m_len], data, len);
    m_len += len;
  }
  void PutUnsigned(unsigned long long value) {
    char tmp[kNumberDigits];
    auto res = std::to_chars(tmp, tmp + sizeof(tmp), value);
    Put(tmp, static_cast<std::size_t>(res.ptr - tmp));
  }
  void PutNumber(long long value) {
    char tmp[kNumberDigits];
    auto res = std::to_chars(tmp, tmp + sizeof(tmp), value);
    Put(tmp, static_cast<std::size_t>(res.ptr - tmp));
  }
  // The last two decimal digits.
  void Put2(long long value) {
    Reserve(2);
    m_buf[m_len++] = static_cast<char>('0' + value / 10 % 10);
    m_buf[m_len++] = static_cast<char>('0' + value % 10);
  }
  // The last six decimal digits.
  void Put6(long long value) {
    Reserve(6);
    for (int i = 5; i >= 0; --i) {
      m_buf[m_len + i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    m_len += 6;
  }
  // Zero-padded to width digits (values are never negative here).
  void PutPadded(long long value, int width) {
    char tmp[kNumberDigits];
    auto res = std::to_chars(tmp, tmp + sizeof(tmp), value < 0 ? 0 : value);
    for (int n = static_cast<int>(res.ptr - tmp); n < width; ++n) Put('0');
    Put(tmp, static_cast<std::size_t>(res.ptr - tmp));
  }

 private:
  // Room for any 64-bit number with its sign.
  static constexpr std::size_t kNumberDigits = 24;
  // Growth beyond the need, so that short lines rarely grow the buffer twice.
  static constexpr std::size_t kSpareBytes = 256;

  void Reserve(std::size_t more) {
    if (m_len + more > m_buf.size()) m_buf.resize(std::max<std::size_t>(2 * m_buf.size(), m_len + more + kSpareBytes));
  }
  std::string m_buf;
  std::size_t m_len = 0;
};

}  // namespace IO
}  // namespace SystemTool
