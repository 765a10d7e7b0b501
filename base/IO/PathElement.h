#pragma once
#include <string>

namespace SystemTool {
namespace IO {

// True when name can stand as one element of a path built from outside input: not empty, not
// "." or "..", and without "/", "\" or NUL, so that it can neither climb out of its folder nor
// split into more elements.
bool IsSafePathElement(const std::string& name);

// True when path lies strictly inside folder. Both are made absolute and ".", ".." and every link
// that exists are resolved first (a tail that does not exist yet is taken as written), then they
// are compared element by element: "/a/bc" is not inside "/a/b", and "/a/b" is not inside itself.
// resolved, when given, takes the resolved path on success. False for an empty argument or a path
// that cannot be resolved.
bool IsInsideFolder(const std::string& folder, const std::string& path, std::string* resolved = nullptr);

// Joins folder and a stored path under it as they stand, with no separator added (the stored path
// brings its own leading "/"). The result goes to joined only when none of its elements is "." or
// "..", it holds no "\" or NUL, and it lies strictly inside folder by IsInsideFolder; a stored path
// without its leading "/" would name a sibling of folder and is refused that way.
bool JoinInsideFolder(const std::string& folder, const std::string& stored, std::string& joined);

}  // namespace IO
}  // namespace SystemTool
