#pragma once
#include <ctime>
#include <string>
#include <vector>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/file_status.hpp>

namespace SystemTool {
namespace IO {

// Folders and path texts. Path texts use "/" only; a folder path ends with one "/".
// Nothing here throws: failures print one "Error:" line on standard output and give a
// neutral result (false, 0 or an empty text); an empty path gives it silently.
class Directory {
 public:
  static bool Create(const std::string& path, bool recursive);
  static bool Delete(const std::string& path, bool recursive);
  // Copies the tree below from into to, merging with what is there.
  static bool Copy(const std::string& from, const std::string& to, bool overwrite);
  static void ChangePermission(const std::string& path, boost::filesystem::perms perms);

  // The text with "\" turned into "/" and one "/" appended when missing; empty stays empty.
  static std::string AddEnding(const std::string& path);
  // The text with "\" turned into "/" and one trailing "/" removed.
  static std::string TrimEnding(const std::string& path);
  static bool TransformAsUnixPath(const std::string& path, std::string& out);
  static std::string TransformAsUnixPath(const std::string& path);
  // The slash form cut before its last "/"; empty when there is none.
  static std::string GetDirBy(const std::string& path);
  static std::string GetSearchItem(boost::filesystem::recursive_directory_iterator& it);

  static bool IsDirectory(const std::string& path);
  static bool IsExisted(const std::string& path);
  static bool IsEmpty(const std::string& path);
  static std::string GetParentPath(const std::string& path);
  static std::string GetRootPath(const std::string& path);

  static bool SetCurDirectory(const std::string& path);
  static std::string GetCurDirectory();
  // Folder of the running executable (in a module: the host program's folder), ending in "/".
  static std::string GetExcutableDirectory();

  static std::time_t GetLastWriteTime(const std::string& path);
  static bool SetLastWriteTime(const std::string& path, long time);
  // Byte counts of the volume holding path; outputs untouched on failure.
  static bool GetDiskSpace(const std::string& path, unsigned long long& total, unsigned long long& free,
                           unsigned long long& available);
  // Every entry below the folder, at any depth, that is not a folder.
  static bool GetAllFiles(const std::string& path, std::vector<std::string>& files);
};

}  // namespace IO
}  // namespace SystemTool
