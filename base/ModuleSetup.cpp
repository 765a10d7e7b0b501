/*
 * Hands a module's names and the shared limits to the logger's Init, and works out which key the
 * module's records carry.
 */
#include "base/ModuleSetup.h"

#include <iostream>

#include "base/ModuleBoundary.h"

namespace SystemTool {
namespace {

// Call only from a catch handler: elsewhere std::current_exception() is null and cannot be
// rethrown.
void ReportSetupFailure() noexcept {
  try {
    std::cout << "Error:" << BoundaryDetail::Describe(std::current_exception()) << std::endl;
  } catch (...) {
  }
}

}  // namespace

bool RegisterModuleLog(IO::ILogger* logger, const ModuleLogInfo& info) noexcept {
  if (!logger) return false;
  try {
    logger->Init(info.logDir, info.logName, info.component, info.moduleName, kModuleLogRotationSize,
                 kModuleLogTotalSize, kModuleLogSeverity, false);
    return true;
  } catch (...) {
    // The logger itself failed: the one line its callers expect on standard output.
    ReportSetupFailure();
  }
  return false;
}

std::string RegisterToolModuleLog(IO::ILogger* logger, const std::string& logDir, const std::string& logName,
                                  const std::string& component, const std::string& baseName,
                                  const std::string& suffix, bool ownFile) noexcept {
  try {
    std::string key;
    std::string moduleName = baseName;
    if (!ownFile) {
      // With logDir "/l", logName "a.log", baseName "CURL" and suffix "x", the key is "/l/a.log"
      // and the name "CURL-x".
      key = logDir + "/" + logName;
      moduleName += "-" + suffix;
    }
    // The result is not used: the key is returned whether or not the logger took the registration.
    RegisterModuleLog(logger, {logDir, logName, component, moduleName});
    return key;
  } catch (...) {
    ReportSetupFailure();
  }
  return std::string();
}

}  // namespace SystemTool
