/*
 * Converts between charsets, wide strings and UTF-8. The functions taking a charset name hand over
 * to Boost.Locale, while the UTF-8 pair walks the text one code point at a time and treats each
 * wchar_t as a whole code point, which needs a 32-bit wchar_t.
 */
#include "base/Encoding/Convert.h"

#include <iostream>
#include <iterator>

#include <boost/locale/encoding.hpp>
#include <boost/locale/utf.hpp>

namespace SystemTool {
namespace Encoding {
namespace Detail {

namespace conv = boost::locale::conv;
namespace utf = boost::locale::utf;

std::string Between(const std::string& text, const char* to, const char* from) {
  return conv::between(text, to, from, conv::skip);
}

std::wstring ToWide(const std::string& text, const char* from) {
  return conv::to_utf<wchar_t>(text, from, conv::skip);
}

std::string FromWide(const std::wstring& text, const char* to) {
  return conv::from_utf<wchar_t>(text, to, conv::skip);
}

std::string EncodeUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  auto sink = std::back_inserter(out);
  for (wchar_t c : text) {
    utf::code_point cp = static_cast<utf::code_point>(c);
    if (!utf::is_valid_codepoint(cp)) continue;  // surrogates and values above U+10FFFF
    sink = utf::utf_traits<char>::encode(cp, sink);
  }
  return out;
}

std::wstring DecodeUtf8(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    // decode moves p even when it fails, so the start is kept for stepping back. For bytes E2 82
    // 41, E2 fails at 41, then 82 fails as a lead byte, and 41 is kept as "A".
    const char* start = p;
    utf::code_point cp = utf::utf_traits<char>::decode(p, end);
    if (cp == utf::illegal || cp == utf::incomplete) {
      // Skip only the lead byte, so a valid character that follows a cut sequence is kept.
      p = start + 1;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
  }
  return out;
}

void ReportBadCast(const std::exception& e) { std::cout << "Error:" << e.what() << std::endl; }

}  // namespace Detail
}  // namespace Encoding
}  // namespace SystemTool
