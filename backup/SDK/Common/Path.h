#pragma once
// The backup library's file-system path: UTF-8 text in, invalid sequences dropped, and the few
// file operations the library needs. No file-system failure leaves an operation as an exception:
// it is logged and the operation's failure value is returned.
#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>

namespace TBackup {

class Path {
 public:
  Path();
  Path(const std::string& text);
  Path(const Path& other) = default;
  Path& operator=(const Path& other) = default;

  bool operator==(const Path& other) const;
  bool operator!=(const Path& other) const;

  std::string ToString() const;
  std::wstring ToWString() const;
  bool Empty() const;
  void Reset();

  Path Append(const std::string& part) const;
  Path GetParent() const;

  bool Exist() const;
  bool Create() const;
  bool CreateDirectories() const;
  bool Remove();
  std::uint64_t GetFileSize();
  // free: free bytes, capacity: total bytes, third: bytes available to an unprivileged user.
  void GetDiskSpace(std::uint64_t& free, std::uint64_t& capacity, std::uint64_t& third) const;
  static bool Copy(const Path& source, const Path& destination);

  // Moves this path to the first free name stem(N)ext; nothing on disk is renamed.
  bool RenameFile();
  // Replaces the last element by newName.
  bool RenameFile(const std::string& newName);

 private:
  static Path FromNative(const boost::filesystem::path& value);

  boost::filesystem::path m_path;
};

// The text with every invalid or incomplete UTF-8 sequence removed (with the bytes read for it).
std::string DropInvalidUtf8(const std::string& text);

// An outside name (phone, host) that becomes one element of a local path. Judged in the form a
// Path gives it, after invalid UTF-8 is dropped: ".\xFF." would otherwise pass and become "..".
// Refused: empty, ".", "..", and any "/", "\" or NUL in the bytes as given.
bool IsSafePathElement(const std::string& name);

}  // namespace TBackup
