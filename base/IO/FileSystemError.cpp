/*
 * Prints file system failures and answers simple questions about paths. The Report overloads come
 * down to an error number and a text, which are attached to a BSException that is thrown and
 * caught on the spot so that Print can write its message.
 */
#include "base/IO/FileSystemError.h"

#include <iostream>

#include "base/BSException.h"

namespace SystemTool {
namespace IO {
namespace fsdetail {

namespace {
void Print(const BSException& e) { std::cout << "Error:" << e.ErrorMsg() << "\n" << std::flush; }
}  // namespace

void Report(const boost::filesystem::filesystem_error& e) { Report(e.code().value(), e.what()); }

// An error code carries no path, so the line holds just the system's message; File::Copy builds
// its own text where it wants the paths shown.
void Report(const boost::system::error_code& ec) { Report(ec.value(), ec.message()); }

void Report(int errorNumber, const std::string& text) {
  try {
    throw BSException() << tag_err_no(errorNumber) << tag_err_str(text);
  } catch (const BSException& e) {
    Print(e);
  }
}

void ReportText(const std::string& text) {
  try {
    throw BSException() << tag_err_str(text);
  } catch (const BSException& e) {
    Print(e);
  }
}

bool Exists(const std::string& path) {
  if (path.empty()) return false;
  boost::system::error_code ec;
  // Links are followed, so a link to a missing target counts as absent. An error also gives false,
  // and nothing is printed.
  return boost::filesystem::exists(ToPath(path), ec) && !ec;
}

std::string ParentPath(const std::string& path) {
  if (path.empty()) return std::string();
  // Works on the text alone: "a/b.txt" gives "a", and "b.txt" gives an empty text.
  return FromPath(ToPath(path).parent_path());
}

std::string RootPath(const std::string& path) {
  if (path.empty()) return std::string();
  return FromPath(ToPath(path).root_path());
}

std::time_t LastWriteTime(const std::string& path) {
  if (path.empty()) return 0;
  return ReportingErrors<std::time_t>(0, [&] { return boost::filesystem::last_write_time(ToPath(path)); });
}

bool SetLastWriteTime(const std::string& path, long time) {
  if (path.empty()) return false;
  return ReportingErrors(false, [&] {
    boost::filesystem::last_write_time(ToPath(path), static_cast<std::time_t>(time));
    return true;
  });
}

}  // namespace fsdetail
}  // namespace IO
}  // namespace SystemTool
