#pragma once
// Shared helpers of the encoding classes; not part of their interface.
#include <exception>
#include <string>
#include <typeinfo>

namespace SystemTool {
namespace Encoding {
namespace Detail {

// Charset conversions skip what cannot be decoded or has no place in the target.
std::string Between(const std::string& text, const char* to, const char* from);
std::wstring ToWide(const std::string& text, const char* from);
std::string FromWide(const std::wstring& text, const char* to);
// Direct UTF-32 <-> UTF-8; invalid code points and broken sequences are skipped.
std::string EncodeUtf8(const std::wstring& text);
std::wstring DecodeUtf8(const std::string& text);
// Reports a std::bad_cast from a conversion on standard output.
void ReportBadCast(const std::exception& e);

// Runs a conversion of text: an empty text gives an empty result without running it, and a
// std::bad_cast is reported and gives an empty result.
template <typename Result, typename Text, typename Op>
Result Guarded(const Text& text, Op op) {
  if (text.empty()) return Result();
  try {
    return op();
  } catch (const std::bad_cast& e) {
    ReportBadCast(e);
    return Result();
  }
}

}  // namespace Detail
}  // namespace Encoding
}  // namespace SystemTool
