#include "Plugins/AgendaWeave/Caldav/TransferModule.h"

#include "Plugins/AgendaWeave/Caldav/ICaldavClient.h"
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

namespace {

// No answer a server sends: a request that did not complete leaves it in place.
const char* const kUnanswered = "\x01\x02unanswered\x02\x01";

}  // namespace

void MarkUnanswered(std::string& reply) { reply = kUnanswered; }

void CheckAnswer(ILibCurl& curl, std::string& reply, const CaldavAccount& account, const std::string& url) {
  if (reply != kUnanswered) return;
  reply.clear();
  // A failed request always records its own code, so this one is fresh.
  int code = 0;
  std::string text;
  curl.GetErrorInfo(code, text);
  if (code != WireFetch::kCodeReplyTooLarge) return;
  OLOG_ERROR("[%1%][%2%] reply of [%3%] refused: %4%", account._id, account.account, url, text);
}

}  // namespace Caldav
