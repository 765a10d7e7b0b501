#pragma once
// The plug-ins' one warning for an exception that a guard stopped.
#include "base/IO/ILogger.h"

namespace SystemTool {
namespace LogDetail {

// Writes the exception being handled as one Warn record: "Poco exception :%s ", "Std exception
// :%s " or "Unknown exception :%d-%s" (the last system error and its text). file and func are the
// caller's, so the record goes to the caller's log. Call it only inside a catch block.
void WriteCurrentException(IO::ILogger* logger, const char* file, const char* func, int line);

}  // namespace LogDetail
}  // namespace SystemTool
