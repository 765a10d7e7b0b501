#pragma once
// Shared by File and Directory: path conversion, the one-line "Error:" reports and the path
// operations both classes offer alike.
#include <ctime>
#include <exception>
#include <string>

#include <boost/filesystem.hpp>
#include <boost/system/error_code.hpp>

namespace SystemTool {
namespace IO {
namespace fsdetail {

// On this platform a path's native form is its bytes: UTF-8 text goes in and out unchanged
// (a wide detour would depend on the process locale and break non-ASCII names).
inline boost::filesystem::path ToPath(const std::string& utf8) { return boost::filesystem::path(utf8); }
inline std::string FromPath(const boost::filesystem::path& p) { return p.string(); }

// Each writes "Error:" + BSException::ErrorMsg() + "\n" to standard output and flushes.
void Report(const boost::filesystem::filesystem_error& e);
void Report(const boost::system::error_code& ec);
void Report(int errorNumber, const std::string& text);
void ReportText(const std::string& text);

// Runs op and returns its result; a thrown error is reported and fallback returned instead.
template <typename T, typename Op>
T ReportingErrors(T fallback, Op&& op) {
  try {
    return op();
  } catch (const boost::filesystem::filesystem_error& e) {
    Report(e);
  } catch (const std::exception& e) {
    ReportText(e.what());
  }
  return fallback;
}

// An empty path is never there, has no parts and no time; errors are reported as above.
bool Exists(const std::string& path);
std::string ParentPath(const std::string& path);
std::string RootPath(const std::string& path);
std::time_t LastWriteTime(const std::string& path);
bool SetLastWriteTime(const std::string& path, long time);

}  // namespace fsdetail
}  // namespace IO
}  // namespace SystemTool
