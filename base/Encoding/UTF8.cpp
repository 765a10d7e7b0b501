/*
 * Turns narrow or wide text into UTF-8, and gives the GB2312 and GBK classes the first step of
 * their wide conversions for the types Gbk and Gb2312.
 */
#include "base/Encoding/UTF8.h"

#include "base/Encoding/Convert.h"

namespace SystemTool {
namespace Encoding {

std::string UTF8::GetString(const std::string& text, EncodeType type) {
  return Detail::Guarded<std::string>(text, [&]() -> std::string {
    switch (type) {
      case EncodeType::Gbk: return Detail::Between(text, "UTF-8", "GBK");
      case EncodeType::Gb2312: return Detail::Between(text, "UTF-8", "GB2312");
      case EncodeType::Utf8: return text;
      default: return std::string();
    }
  });
}

std::string UTF8::GetString(const std::wstring& text, EncodeType type) {
  return Detail::Guarded<std::string>(text, [&]() -> std::string {
    switch (type) {
      case EncodeType::Gbk:
      // Gb2312 takes the GBK route too, so characters that GBK has and GB2312 lacks survive this
      // step.
      case EncodeType::Gb2312: return Detail::Between(Detail::FromWide(text, "GBK"), "UTF-8", "GBK");
      default: return Detail::EncodeUtf8(text);
    }
  });
}

}  // namespace Encoding
}  // namespace SystemTool
