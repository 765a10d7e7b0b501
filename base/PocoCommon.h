#pragma once
#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <Poco/RecursiveDirectoryIterator.h>

#include "base/SqlText.h"

// File queries and digests, programs, time stamps, identifiers, two machine settings and SQL
// list texts over POCO. Unless noted, a function catches its own failures, prints one line and
// returns a neutral value.
namespace PocoCommon {

// Files and folders.
int64_t GetFileSize(const std::string& path);
int64_t GetFileCreateTime(const std::string& path);
int64_t GetFileModifyTime(const std::string& path);
bool FileIsExist(const std::string& path);
bool PathIsExist(const std::string& path);
std::string GetFileMD5(const std::string& path);
std::string GetFileContent(const std::string& path);
bool RemoveFile(const std::string& path);
bool RenameFile(const std::string& source, const std::string& target);
bool CreateDir(const std::string& path);
bool CopyFile(const std::string& source, const std::string& target);
bool FileIsOccupy(const std::string& path);
// Absolute against the working folder, with "/" only. Not guarded.
std::string FormatPathFile(const std::string& path);

// Every regular file at any depth below the folder, children before siblings. Not guarded.
template <typename Container>
bool GetAllFiles(const std::string& folder, Container& files) {
  files.clear();
  if (!PathIsExist(folder)) return false;
  Poco::SimpleRecursiveDirectoryIterator end;
  for (Poco::SimpleRecursiveDirectoryIterator it(folder); it != end; ++it) {
    const std::string& path = it->path();
    if (FileIsExist(path)) files.push_back(path);
  }
  return !files.empty();
}

// Programs: started with an argument list, never through a shell.
bool SyncCallProcess(const std::string& command, const std::vector<std::string>& args, std::string& output);
bool AsyncCallProcess(const std::string& command, const std::vector<std::string>& args);
bool ProcessIsExistByName(const std::string& name);
bool ProcessIsExistByPID(int pid);
std::string GetModulePath();

// Time.
std::string GetTimestampStr();
int64_t GetMillTimestamp();
int64_t GetSecTimestamp();
std::string LocalTimeToTimestamp(const std::string& localTime);
// Not guarded: a stamp that is not a number throws Poco::SyntaxException.
std::string TimestampToTime(const std::string& stamp, const std::string& pattern);
std::string GetLocalDateTime(const std::string& pattern);

// Identifiers and settings.
std::string GetMacAddress();
std::string CreateNonce();
std::string CreateGUID();
std::string GetSystemDeviceId();
std::string GetMainboardSN();
std::string GetFrameDeviceId();
std::string GetAppDataDir();
std::string GetClientVersion();
// MD5 of length bytes at data as 32 lower-case hexadecimal characters; empty for null or length <= 0.
std::string GetStrMD5(const void* data, long long length);

// SQL texts.
std::string FormatSQLText(const std::string& text);

namespace detail {
template <typename T>
std::string SqlItem(const T& item) {
  if constexpr (std::is_same<typename std::decay<T>::type, int>::value) {
    return std::to_string(item);
  } else if constexpr (std::is_convertible<const T&, std::string>::value) {
    return SystemTool::SqlText::Literal(std::string(item));
  } else {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << item;
    return SystemTool::SqlText::Literal(s.str());
  }
}
}  // namespace detail

// The items as the inside of an SQL IN list: ints in decimal, everything else quoted. Not guarded.
template <typename Container>
std::string GetSqlInParam(const Container& items) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ",";
    first = false;
    out += detail::SqlItem(item);
  }
  return out;
}

}  // namespace PocoCommon
