#pragma once
// Shared helpers of the encoding classes; not part of their interface.
#include <exception>
#include <string>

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

}  // namespace Detail
}  // namespace Encoding
}  // namespace SystemTool
