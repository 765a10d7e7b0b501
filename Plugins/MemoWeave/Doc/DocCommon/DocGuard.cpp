#include "Plugins/MemoWeave/Doc/DocCommon/DocGuard.h"

#include <exception>

#include <Poco/Error.h>
#include <Poco/Exception.h>

#include "base/LogHeader.h"

namespace SyncService {

void LogDocException(const char* function) {
  try {
    throw;
  } catch (const Poco::Exception& e) {
    OLOG_AT_IN(function, 3, OLMAR_EMPTY_STRING, false, "Poco exception :%s ", e.displayText());
  } catch (const std::exception& e) {
    OLOG_AT_IN(function, 3, OLMAR_EMPTY_STRING, false, "Std exception :%s ", e.what());
  } catch (...) {
    const int number = Poco::Error::last();
    OLOG_AT_IN(function, 3, OLMAR_EMPTY_STRING, false, "Unknown exception :%d-%s", number,
               Poco::Error::getMessage(number));
  }
}

}  // namespace SyncService
