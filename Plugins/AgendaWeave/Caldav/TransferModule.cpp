#include "Plugins/AgendaWeave/Caldav/TransferModule.h"

#include "base/CommonTool.h"
#include "base/LogHeader.h"

namespace Caldav {

namespace {

const char* const kLogFolderBelowUserData = "/tessary/log/sync_service_log/";
const char* const kLogFileName = "SystemLog_Calendar.log";
const char* const kLogSuffix = "CALENDAR";
const char* const kTransferModuleFile = "libWireFetch.dylib";

}  // namespace

bool LoadTransferModule(TransferLoader& loader) {
  if (!loader) loader = std::make_unique<SystemTool::ModuleLoader<ILibCurl>>(OLMAR_EXCUTABLE_PATH + kTransferModuleFile);
  if (!loader->m_module) {
    OLOG_ERROR("Failed to load libcurl plugin:%s", loader->m_errorText);
    return false;
  }
  loader->m_module->SetLogInfo(SystemTool::CommonTool::GetUserDataDir() + kLogFolderBelowUserData, kLogFileName,
                               kLogSuffix, false);
  return true;
}

}  // namespace Caldav
