#pragma once
#include <atomic>
#include <ctime>
#include <fstream>
#include <string>

namespace SystemTool {
namespace IO {

// The standard stream open-mode bits; combine with "|".
enum class OpenMode : int { app = 1, ate = 2, binary = 4, in = 8, out = 16, trunc = 32 };

inline OpenMode operator|(OpenMode a, OpenMode b) {
  return static_cast<OpenMode>(static_cast<int>(a) | static_cast<int>(b));
}
inline OpenMode operator&(OpenMode a, OpenMode b) {
  return static_cast<OpenMode>(static_cast<int>(a) & static_cast<int>(b));
}

// Where Seek counts from; any other value counts from the beginning.
enum class SeekOrigin : int { Begin = 0, Current = 1, End = 2 };

// One file read or written as raw bytes, plus static operations on file paths.
// Nothing here throws: failures print one "Error:" line on standard output and give a
// neutral result (false, 0 or an empty text).
class File {
 public:
  File();
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool Open(const std::string& path, OpenMode mode);
  long long Read(char* buffer, long long size);
  bool Write(const char* buffer, long long size);
  void Seek(SeekOrigin origin, long long offset);
  void Flush();
  long long GetPos();
  void Close();

  static bool IsExisted(const std::string& path);
  static unsigned long long GetFileSize(const std::string& path);
  static bool GetFileShortName(const std::string& path, std::string& name);
  static std::string GetParentPath(const std::string& path);
  static std::string GetRootPath(const std::string& path);
  static bool Rename(const std::string& from, const std::string& to);
  static bool Delete(const std::string& path);
  static bool Create(const std::string& path);
  static bool Copy(const std::string& from, const std::string& to, bool overwrite);
  static std::time_t GetLastWriteTime(const std::string& path);
  static bool SetLastWriteTime(const std::string& path, long time);

 private:
  bool IsOpen() const { return m_stream.rdbuf()->is_open(); }

  std::fstream m_stream;
  std::atomic<bool> m_readOnly{true};
  std::atomic<bool> m_closed{false};
};

}  // namespace IO
}  // namespace SystemTool
