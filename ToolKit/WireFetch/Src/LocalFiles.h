#pragma once
// Local file helpers of the transfers: paths are UTF-8 texts and "\" counts as "/".
#include <string>

namespace WireFetch {

std::string SlashForm(std::string path);
bool PathExists(const std::string& path);
// The file's size in bytes; 0 when it cannot be read.
unsigned long long PathSize(const std::string& path);
// The text before the last "/", or empty.
std::string FolderOf(const std::string& path);
// Creates the folder with every missing level; true when it is a folder afterwards.
bool MakeFolders(const std::string& folder);

}  // namespace WireFetch
