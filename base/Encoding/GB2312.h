#pragma once
#include <string>

#include "base/Encoding/EncodeType.h"

namespace SystemTool {
namespace Encoding {

// Conversions whose result is GB2312 bytes. Characters GB2312 lacks and undecodable bytes are
// left out.
class GB2312 {
 public:
  // Gbk/Gb2312: the text unchanged; Utf8: converted; any other value: empty.
  static std::string GetString(const std::string& text, EncodeType type);
  // Gbk/Gb2312 route the wide text through UTF8::GetString; Utf8 encodes each code point
  // directly; any other value: empty.
  static std::string GetString(const std::wstring& text, EncodeType type);
};

}  // namespace Encoding
}  // namespace SystemTool
