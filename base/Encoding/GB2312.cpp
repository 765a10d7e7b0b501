/*
 * Turns narrow or wide text into GB2312 bytes. Narrow GBK and GB2312 input passes through as it
 * is, while wide text is first made into UTF-8 and then converted.
 */
#include "base/Encoding/GB2312.h"

#include "base/Encoding/Convert.h"
#include "base/Encoding/UTF8.h"

namespace SystemTool {
namespace Encoding {

namespace {
const char* const kGb2312 = "GB2312";
const char* const kUtf8 = "UTF-8";
}  // namespace

std::string GB2312::GetString(const std::string& text, EncodeType type) {
  return Detail::Guarded<std::string>(text, [&]() -> std::string {
    switch (type) {
      case EncodeType::Gbk:
      case EncodeType::Gb2312: return text;
      // Between takes the target charset first and the source second; swapped, it would read the
      // UTF-8 input as GB2312.
      case EncodeType::Utf8: return Detail::Between(text, kGb2312, kUtf8);
      default: return std::string();
    }
  });
}

std::string GB2312::GetString(const std::wstring& text, EncodeType type) {
  return Detail::Guarded<std::string>(text, [&]() -> std::string {
    switch (type) {
      case EncodeType::Gbk:
      case EncodeType::Gb2312: return Detail::Between(UTF8::GetString(text, type), kGb2312, kUtf8);
      case EncodeType::Utf8: return Detail::Between(Detail::EncodeUtf8(text), kGb2312, kUtf8);
      default: return std::string();
    }
  });
}

}  // namespace Encoding
}  // namespace SystemTool
