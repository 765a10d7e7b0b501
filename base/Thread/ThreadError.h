#pragma once
#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>

#include <Poco/Exception.h>

namespace SystemTool {
namespace ThreadDetail {

// Prints the exception that is being handled, the base library's way (stdout, no logger).
// Call only inside a catch block.
inline void PrintCurrentException() {
  try {
    throw;
  } catch (const Poco::Exception& e) {
    std::cout << "Poco exception: " << e.displayText() << std::endl;
  } catch (const std::exception& e) {
    std::cout << "Std exception: " << e.what() << std::endl;
  } catch (...) {
    int code = errno;
    std::cout << "Unknown exception,eCode:" << code << ",desc:" << std::strerror(code) << std::endl;
  }
}

}  // namespace ThreadDetail
}  // namespace SystemTool
