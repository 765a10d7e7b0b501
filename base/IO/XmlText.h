#pragma once
#include <string>

namespace SystemTool {
namespace IO {

// Text for XML character data and attribute values: the five characters that could end or open
// markup are written as references, everything else stays as it is.
std::string XmlEscaped(const std::string& text);

}  // namespace IO
}  // namespace SystemTool
