#pragma once
#include <string>

namespace SystemTool {
namespace IO {

// True when name can stand as one element of a path built from outside input: not empty, not
// "." or "..", and without "/", "\" or NUL, so that it can neither climb out of its folder nor
// split into more elements.
bool IsSafePathElement(const std::string& name);

}  // namespace IO
}  // namespace SystemTool
