#pragma once
#include <string>

#include "base/Encoding/EncodeType.h"

namespace SystemTool {
namespace Encoding {

// Conversions whose result is UTF-8.
class UTF8 {
 public:
  static std::string GetString(const std::string& text, EncodeType type);
  // Gbk/Gb2312 route the text through GBK (dropping what GBK lacks); any other value encodes directly.
  static std::string GetString(const std::wstring& text, EncodeType type);
};

}  // namespace Encoding
}  // namespace SystemTool
