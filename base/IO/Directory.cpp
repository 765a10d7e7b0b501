#include "base/IO/Directory.h"

#include "platform/ExecutablePath.h"

namespace SystemTool {
namespace IO {

std::string Directory::GetExcutableDirectory() {
  std::string path = platform::ExecutablePath(1024);
  for (char& c : path)
    if (c == '\\') c = '/';
  std::string::size_type pos = path.rfind('/');
  if (pos == std::string::npos) return std::string();
  return AddEnding(path.substr(0, pos));
}

std::string Directory::AddEnding(const std::string& path) {
  if (path.empty()) return path;
  std::string out = path;
  for (char& c : out)
    if (c == '\\') c = '/';
  if (out.back() != '/') out += '/';
  return out;
}

}  // namespace IO
}  // namespace SystemTool
