/*
 * Escapes text for a URL byte by byte, so a multi-byte UTF-8 character yields several escapes.
 */
#include "base/Encoding/PercentEncode.h"

namespace SystemTool {
namespace Encoding {

std::string PercentEncode(const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Because c is unsigned, 0xE4 indexes 14 and then 4, giving "%E4"; a negative char would
      // index before the table.
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace Encoding
}  // namespace SystemTool
