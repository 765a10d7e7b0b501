#pragma once
// Registers a module with the logger the way every tool module and plug-in does; a plug-in then
// sets its module key (base/ModuleLogKey.h) for the records its base library writes.
#include <cstdint>
#include <string>

#include "base/IO/ILogger.h"
#include "base/ModuleLogKey.h"

namespace SystemTool {

// Size limits of every module's log file: a file rotates at 10 MiB, the folder keeps 100 MiB.
constexpr std::uint64_t kModuleLogRotationSize = 10ULL * 1024 * 1024;
constexpr std::uint64_t kModuleLogTotalSize = 100ULL * 1024 * 1024;
// Records below this level are filtered out (1 Debug).
constexpr int kModuleLogSeverity = 1;

struct ModuleLogInfo {
  std::string logDir;
  std::string logName;
  std::string component;   // e.g. "TOOLKIT/WIREFETCH"
  std::string moduleName;  // the name shown in each record, e.g. "CURL" or "CURL-<suffix>"
};

// Registers the file with the logger (a null logger does nothing). Never throws: a logger failure
// becomes one "Error:" line on standard output. Returns true when the logger took the registration.
bool RegisterModuleLog(IO::ILogger* logger, const ModuleLogInfo& info) noexcept;

// The common form of a tool module's SetLogInfo: with ownFile the module writes to the default
// file under its plain name and the record key is empty; otherwise it writes to the caller's file
// (logDir/logName) as "<baseName>-<suffix>". Registers and returns the record key to use.
std::string RegisterToolModuleLog(IO::ILogger* logger, const std::string& logDir, const std::string& logName,
                                  const std::string& component, const std::string& baseName,
                                  const std::string& suffix, bool ownFile) noexcept;

}  // namespace SystemTool
