#pragma once
#include <exception>
#include <string>
#include <utility>

#include <boost/format.hpp>

#include "base/IO/ILogger.h"
#include "base/ModuleLogKey.h"

namespace SystemTool {
namespace LogDetail {

inline void Feed(boost::format&) {}
template <typename A, typename... Rest>
void Feed(boost::format& f, A&& a, Rest&&... rest) {
  f % std::forward<A>(a);
  Feed(f, std::forward<Rest>(rest)...);
}

// Formats with boost.format and hands the record to the logger under its key (the module's when it
// has none); a format failure becomes one level-4 "[BoostLogError]" record and never reaches the
// caller.
template <typename... Args>
void Write(IO::ILogger* logger, int level, const std::string& key, const char* file, const char* func, int line,
           bool flag, const std::string& fmt, Args&&... args) {
  try {
    boost::format f(fmt);
    Feed(f, std::forward<Args>(args)...);
    std::string text = f.str();
    if (!logger) return;
    logger->Log(level, RecordKey(key), file, func, line, text, flag);
  } catch (const std::exception& e) {
    if (!logger) return;
    try {
      logger->Log(4, RecordKey(key), file, func, line, std::string("[BoostLogError]") + e.what(), flag);
    } catch (...) {
    }
  } catch (...) {
  }
}

}  // namespace LogDetail
}  // namespace SystemTool

// Log statements of a unit that includes base/LogHeader.h. Levels: 1 Debug, 2 Info, 3 Warn, 4 Error;
// OLOG_SENSITIVE writes level 0 with the flag set (records carrying user data).
#define OLOG_AT(level, key, flag, ...) OLOG_AT_IN(__func__, level, key, flag, __VA_ARGS__)
// The same record naming the operation it is written for: inside a guard's lambda, or in a helper
// that logs on behalf of its caller, __func__ would not name it.
#define OLOG_AT_IN(function, level, key, flag, ...) \
  ::SystemTool::LogDetail::Write(pSysLog, (level), (key), __FILE__, (function), __LINE__, (flag), __VA_ARGS__)
#define OLOG_DEBUG(...) OLOG_AT(1, OLMAR_EMPTY_STRING, false, __VA_ARGS__)
#define OLOG_INFO(...) OLOG_AT(2, OLMAR_EMPTY_STRING, false, __VA_ARGS__)
#define OLOG_WARN(...) OLOG_AT(3, OLMAR_EMPTY_STRING, false, __VA_ARGS__)
#define OLOG_ERROR(...) OLOG_AT(4, OLMAR_EMPTY_STRING, false, __VA_ARGS__)
#define OLOG_SENSITIVE(...) OLOG_AT(0, OLMAR_EMPTY_STRING, true, __VA_ARGS__)
