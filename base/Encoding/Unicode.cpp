/*
 * Decodes narrow text into wide strings. GetUtf8String picks one of three single-charset decoders
 * by the input's encoding, and each can also be called directly. GetGbkString does its own
 * decoding and differs from GetUtf8String in how it treats UTF-8 input.
 */
#include "base/Encoding/Unicode.h"

#include "base/Encoding/Convert.h"

namespace SystemTool {
namespace Encoding {

std::wstring Unicode::GetUtf8String(const std::string& text, EncodeType type) {
  // The guard is inside each decoder called below, so this method needs only the dispatch.
  if (text.empty()) return std::wstring();
  switch (type) {
    case EncodeType::Gbk: return GetUtf8WString_GBK(text);
    case EncodeType::Gb2312: return GetUtf8WString_GB2312(text);
    case EncodeType::Utf8: return GetUtf8WString_UTF8(text);
    default: return std::wstring();
  }
}

std::wstring Unicode::GetUtf8WString_UTF8(const std::string& text) {
  return Detail::Guarded<std::wstring>(text, [&] { return Detail::DecodeUtf8(text); });
}

std::wstring Unicode::GetUtf8WString_GBK(const std::string& text) {
  return Detail::Guarded<std::wstring>(text, [&] { return Detail::ToWide(text, "GBK"); });
}

std::wstring Unicode::GetUtf8WString_GB2312(const std::string& text) {
  return Detail::Guarded<std::wstring>(text, [&] { return Detail::ToWide(text, "GB2312"); });
}

std::wstring Unicode::GetGbkString(const std::string& text, EncodeType type) {
  return Detail::Guarded<std::wstring>(text, [&]() -> std::wstring {
    switch (type) {
      case EncodeType::Gbk: return Detail::ToWide(text, "GBK");
      case EncodeType::Gb2312: return Detail::ToWide(text, "GB2312");
      // UTF-8 is converted to GBK bytes before it is widened, so characters GBK lacks are lost
      // here, while GetUtf8String decodes the same input directly.
      case EncodeType::Utf8: return Detail::ToWide(Detail::Between(text, "GBK", "UTF-8"), "GBK");
      default: return std::wstring();
    }
  });
}

}  // namespace Encoding
}  // namespace SystemTool
