#include "base/IO/PathElement.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace SystemTool {
namespace IO {

namespace {

namespace fs = std::filesystem;

// The elements of path once made absolute and resolved; a trailing "/" adds none.
bool ResolvedElements(const std::string& path, std::vector<fs::path>& elements) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec) return false;
  const fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) return false;
  elements.clear();
  for (const auto& element : resolved) {
    if (!element.empty()) elements.push_back(element);
  }
  return true;
}

}  // namespace

bool IsSafePathElement(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  static const std::string kRefused("/\\\0", 3);
  return name.find_first_of(kRefused) == std::string::npos;
}

bool IsInsideFolder(const std::string& folder, const std::string& path, std::string* resolved) {
  // A NUL would cut the text short at the system calls while the comparison still read past it.
  if (folder.empty() || path.empty() || folder.find('\0') != std::string::npos ||
      path.find('\0') != std::string::npos)
    return false;
  std::vector<fs::path> folderElements;
  std::vector<fs::path> pathElements;
  if (!ResolvedElements(folder, folderElements) || !ResolvedElements(path, pathElements)) return false;
  if (pathElements.size() <= folderElements.size()) return false;
  for (std::size_t i = 0; i < folderElements.size(); ++i) {
    if (folderElements[i] != pathElements[i]) return false;
  }
  if (resolved) {
    fs::path joined;
    for (const auto& element : pathElements) joined /= element;
    resolved->assign(joined.string());
  }
  return true;
}

bool JoinInsideFolder(const std::string& folder, const std::string& stored, std::string& joined) {
  const std::string path = folder + stored;
  static const std::string kRefused("\\\0", 2);
  if (folder.empty() || stored.empty() || path.find_first_of(kRefused) != std::string::npos) return false;
  // Dot elements are refused as written, even where resolving them would stay inside.
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string element = path.substr(start, end - start);
    if (element == "." || element == "..") return false;
    start = end + 1;
  }
  if (!IsInsideFolder(folder, path)) return false;
  joined = path;
  return true;
}

}  // namespace IO
}  // namespace SystemTool
