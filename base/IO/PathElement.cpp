#include "base/IO/PathElement.h"

namespace SystemTool {
namespace IO {

bool IsSafePathElement(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  static const std::string kRefused("/\\\0", 3);
  return name.find_first_of(kRefused) == std::string::npos;
}

}  // namespace IO
}  // namespace SystemTool
