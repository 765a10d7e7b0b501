#pragma once
#include <string>

namespace SystemTool {
namespace Encoding {

// RFC 3986 percent-encoding: every byte but the unreserved characters (letters, digits, "-", ".",
// "_", "~") becomes "%XX", so "+", "/" and "=" of a token survive a query and "/" cannot add a
// path segment.
std::string PercentEncode(const std::string& text);

}  // namespace Encoding
}  // namespace SystemTool
