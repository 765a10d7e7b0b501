#pragma once
#include <string>

#include "base/Encoding/EncodeType.h"

namespace SystemTool {
namespace Encoding {

// Conversions whose result is a wide (UTF-32) string.
class Unicode {
 public:
  static std::wstring GetUtf8String(const std::string& text, EncodeType type);
  static std::wstring GetUtf8WString_UTF8(const std::string& text);
  static std::wstring GetUtf8WString_GBK(const std::string& text);
  static std::wstring GetUtf8WString_GB2312(const std::string& text);
  // Despite the name, the result is wide.
  static std::wstring GetGbkString(const std::string& text, EncodeType type);
};

}  // namespace Encoding
}  // namespace SystemTool
