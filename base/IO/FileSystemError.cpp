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

}  // namespace fsdetail
}  // namespace IO
}  // namespace SystemTool
