#pragma once
// What a run left on disk, for tests that compare folders before and after.
#include <filesystem>
#include <set>
#include <string>

namespace testsupport {

// Every regular file below root, as paths relative to it; empty when root does not exist.
inline std::set<std::string> Tree(const std::string& root) {
  namespace fs = std::filesystem;
  std::set<std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
  return files;
}

}  // namespace testsupport
