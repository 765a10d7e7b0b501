/*
 * Rethrows the exception being handled to learn its type, then logs it at level 3 under the
 * caller's file, function and line.
 */
#include "base/ExceptionLog.h"

#include <exception>
#include <string>

#include <Poco/Error.h>
#include <Poco/Exception.h>

#include "base/LogFormat.h"

namespace SystemTool {
namespace LogDetail {

void WriteCurrentException(IO::ILogger* logger, const char* file, const char* func, int line) {
  try {
    // With no exception in flight, this bare throw ends the process through std::terminate.
    throw;
  } catch (const Poco::Exception& e) {
    // Poco::Exception derives from std::exception, so its handler must come first or it would
    // never run.
    Write(logger, 3, std::string(), file, func, line, false, "Poco exception :%s ", e.displayText());
  } catch (const std::exception& e) {
    Write(logger, 3, std::string(), file, func, line, false, "Std exception :%s ", e.what());
  } catch (...) {
    // The code is read before any other call can change the last system error.
    const int code = Poco::Error::last();
    Write(logger, 3, std::string(), file, func, line, false, "Unknown exception :%d-%s", code,
          Poco::Error::getMessage(code));
  }
}

}  // namespace LogDetail
}  // namespace SystemTool
