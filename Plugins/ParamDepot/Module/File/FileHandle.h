#pragma once
#include <map>
#include <string>

namespace ServiceConfigNS {

// Where the configuration files lie and how they are read and written. The tables are filled by
// Init during Config, before any thread of the plug-in starts, and only read afterwards.
class FileHandle {
 public:
  void Init();
  // The configuration folder beside the host executable.
  void InitFilePath();
  // The same tables for the executable folder given (ending in "/", or empty for the current
  // folder).
  void InitFilePath(const std::string& executableFolder);

  // The registered full path; empty for an unregistered id.
  std::string GetFileFullPathNameById(int id);
  // True with id set when the bare file name is registered; id untouched otherwise.
  bool IsExpectedFileName(const std::string& name, int& id);

  // Creates a folder path (ending in "/") with its missing parents.
  static bool CreateDir(const std::string& path);
  static bool DirExist(const std::string& path);
  static bool FileExist(const std::string& path);

  // The whole file, without a leading UTF-8 byte-order mark; false for a missing or empty file.
  bool ReadFile(const std::string& path, std::string& text);
  // Makes text the file's whole content: written in the ".tmp" sub-folder, then renamed over the
  // file, so a failure at any step leaves the old file as it was.
  bool WriteFile(const std::string& path, std::string& text);

 private:
  std::map<int, std::string> m_pathById;
  std::map<std::string, int> m_idByName;
};

}  // namespace ServiceConfigNS
