#pragma once
#include <string>

namespace Json {
class Value;
}

namespace SystemTool {
namespace IO {

// How WriteJson spells what compact JSON leaves open. The defaults give the bytes of jsoncpp's
// compact writer with UTF-8 copied, which the plug-ins' messages and requests are pinned to.
struct JsonWriteOptions {
  enum class KeyOrder {
    AsStored,  // the value's own member order (jsoncpp keeps members in byte order of their names)
    Sorted,    // ascending byte order of the names, whatever the value keeps
  };
  enum class HexCase { Lower, Upper };  // the two hex digits of "\u00XX"
  enum class WholeReals {
    WithPoint,  // 2.0 is written "2.0", as jsoncpp does to keep it a real
    Bare,       // 2.0 is written "2"
  };

  enum class Spacing {
    Compact,  // no blank anywhere
    Spaced,   // "{ ", ", ", ": ", " }" (and "[ ", ", ", " ]"), the form some peers are pinned to
    // One member or element per line, four spaces per level, ": " after a name, members sorted by
    // name whatever keyOrder says, no line feed after the last brace (the caller adds it): the
    // bytes of the desktop toolkit's indented JSON documents. An empty container still takes a
    // line: "{" LF, the indent, "}".
    Indented,
  };

  KeyOrder keyOrder = KeyOrder::AsStored;
  HexCase hexCase = HexCase::Lower;
  WholeReals wholeReals = WholeReals::WithPoint;
  Spacing spacing = Spacing::Compact;
};

// JSON text without line ends (compact unless options.spacing says otherwise; Indented has them), UTF-8 (and any other byte of 0x20 and above) copied
// unchanged; only '"', '\' and control characters are escaped. Reals are "%.17g" whatever the
// process locale; NaN is null and the infinities are +-1e+9999. Comments are never written.
std::string WriteJson(const Json::Value& value, const JsonWriteOptions& options = JsonWriteOptions());

}  // namespace IO
}  // namespace SystemTool
