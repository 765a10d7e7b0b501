/*
 * Turns narrow or wide text into GBK bytes. Wide text goes through UTF-8 first, and narrow GBK or
 * GB2312 input is returned as it came.
 */
#include "base/Encoding/GBK.h"

#include "base/Encoding/Convert.h"
#include "base/Encoding/UTF8.h"

namespace SystemTool {
namespace Encoding {

std::string GBK::GetString(const std::string& text, EncodeType type) {
  return Detail::Guarded<std::string>(text, [&]() -> std::string {
    switch (type) {
      case EncodeType::Gbk:
      case EncodeType::Gb2312: return text;
      case EncodeType::Utf8: return Detail::Between(text, "GBK", "UTF-8");
      default: return std::string();
    }
  });
}

std::string GBK::GetString(const std::wstring& text, EncodeType type) {
  return Detail::Guarded<std::string>(text, [&]() -> std::string {
    switch (type) {
      case EncodeType::Gbk:
      // Three conversions happen here, wide to GBK to UTF-8 and back to GBK, against two in the
      // Utf8 case.
      case EncodeType::Gb2312: return Detail::Between(UTF8::GetString(text, type), "GBK", "UTF-8");
      case EncodeType::Utf8: return Detail::Between(Detail::EncodeUtf8(text), "GBK", "UTF-8");
      default: return std::string();
    }
  });
}

}  // namespace Encoding
}  // namespace SystemTool
