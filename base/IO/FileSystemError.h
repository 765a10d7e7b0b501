#pragma once
// Shared by File and Directory: path conversion and the one-line "Error:" reports.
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

}  // namespace fsdetail
}  // namespace IO
}  // namespace SystemTool
