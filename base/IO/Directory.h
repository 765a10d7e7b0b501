#pragma once
#include <string>

namespace SystemTool {
namespace IO {

// Folders and path texts. Path texts use "/" only; a folder path ends with one "/".
class Directory {
 public:
  // Folder of the running executable (in a module: the host program's folder), ending in "/".
  static std::string GetExcutableDirectory();
  // The text with "\" turned into "/" and one "/" appended when missing; empty stays empty.
  static std::string AddEnding(const std::string& path);
};

}  // namespace IO
}  // namespace SystemTool
