/*
 * Helpers for local paths given as UTF-8 text; they use the error_code overloads, so a file system
 * failure comes back as false or 0 and not as a filesystem_error.
 */
#include "ToolKit/WireFetch/Src/LocalFiles.h"

#include <filesystem>
#include <system_error>

namespace WireFetch {

std::string SlashForm(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(std::filesystem::u8path(path), ec);
}

unsigned long long PathSize(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(std::filesystem::u8path(path), ec);
  // 0 can mean an empty file or a size that could not be read.
  return ec ? 0 : static_cast<unsigned long long>(size);
}

std::string FolderOf(const std::string& path) {
  std::string p = SlashForm(path);
  std::string::size_type pos = p.rfind('/');
  // "a\b\c.txt" gives "a/b"; a bare file name gives an empty string.
  return pos == std::string::npos ? std::string() : p.substr(0, pos);
}

bool MakeFolders(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::u8path(folder);
  std::filesystem::create_directories(p, ec);
  // Decides the result because create_directories also returns false when the folder already
  // exists.
  return std::filesystem::is_directory(p, ec);
}

}  // namespace WireFetch
