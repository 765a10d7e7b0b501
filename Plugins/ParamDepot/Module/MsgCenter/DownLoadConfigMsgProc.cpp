/*
 * Fetches the configuration over HTTP and stores the "data" part of the reply as the downloaded
 * configuration file. MsgProc drives the cycle: Get fills the reply, GetConfigData cuts out the
 * document, and FileHandle writes it to the path registered for kDownloadedConfigFileId. The store
 * is not touched here; the folder watch sees the file change and queues the message that loads it.
 * A failed request goes through SendRetryMsg, which takes its limits from ConfigTimer. The client
 * made for the first message serves later ones until one of the two end calls lets it go.
 */
#include "Plugins/ParamDepot/Module/MsgCenter/DownLoadConfigMsgProc.h"

#include <cstddef>

#include "Plugins/ParamDepot/Common/data/PollingData.h"
#include "Plugins/ParamDepot/Common/data/ServiceConfigDefine.h"
#include "Plugins/ParamDepot/Common/data/Singleton.h"
#include "Plugins/ParamDepot/Common/http/PollingHost.h"
#include "Plugins/ParamDepot/Module/File/FileHandle.h"
#include "Plugins/ParamDepot/Module/Parse/DataParse.h"
#include "Plugins/ParamDepot/Module/Timer/ConfigTimer.h"
#include "Plugins/ParamDepot/Module/Timer/TimerRetry.h"
#include "base/IO/JsonDocument.h"
#include "base/LogHeader.h"

namespace ServiceConfigNS {

namespace {

// A reply written into a record is cut here: a hostile body of many megabytes would otherwise
// push every other record out of the rotating log.
constexpr std::size_t kLoggedReplyLimit = 64 * 1024;

// The suffix gives the size of the whole text: 70000 bytes become the first 65536 and then
// "...(70000 bytes)", while exactly 65536 come back unchanged.
std::string ForLog(const std::string& text) {
  if (text.size() <= kLoggedReplyLimit) return text;
  return text.substr(0, kLoggedReplyLimit) + "...(" + std::to_string(text.size()) + " bytes)";
}

// The client the process-wide table still held at its end, kept reachable until the process is
// gone.
HttpClient* g_clientLeftAtEnd = nullptr;

}  // namespace

DownLoadConfigMsgProc::DownLoadConfigMsgProc() : m_useExecutableFolder(true) {}

DownLoadConfigMsgProc::DownLoadConfigMsgProc(const std::string& moduleFolder)
    : m_useExecutableFolder(false), m_moduleFolder(moduleFolder) {}

void DownLoadConfigMsgProc::ReleaseTransfer() { m_pHttpClient.reset(); }

// Giving up ownership keeps the client's destructor from running when this object is destroyed;
// without a client the global pointer stays as it is.
void DownLoadConfigMsgProc::LeaveTransferAtEnd() {
  if (m_pHttpClient) g_clientLeftAtEnd = m_pHttpClient.release();
}

void DownLoadConfigMsgProc::MsgProc(tagServiceConfigMsg_& msg) {
  OLOG_INFO("TaskMsgProc GetMsg cmd:%s", msg.cmd);
  if (!m_pHttpClient)
    m_pHttpClient = m_useExecutableFolder ? std::make_unique<HttpClient>() : std::make_unique<HttpClient>(m_moduleFolder);
  std::string reply;
  if (!m_pHttpClient->Get(POLLING_API_DETAIL, reply)) {
    OLOG_ERROR("Req failed respond:%s", ForLog(reply));
    SendRetryMsg(msg);
    return;
  }
  std::string document;
  if (!GetConfigData(reply, document)) {
    OLOG_ERROR("GetConfigData faild");
    OLOG_SENSITIVE("[ERROR][resp:%s][jsonstr:%s]", ForLog(reply), ForLog(document));
    return;
  }
  FileHandle& files = Singleton<FileHandle>::GetInstance();
  files.WriteFile(files.GetFileFullPathNameById(kDownloadedConfigFileId), document);
}

// The document is emptied first, so it is empty after every false return.
bool DownLoadConfigMsgProc::GetConfigData(const std::string& reply, std::string& document) {
  document.clear();
  std::string error;
  SystemTool::IO::JsonDocument doc = SystemTool::IO::JsonDocument::FromJson(reply, error);
  if (!error.empty()) {
    OLOG_ERROR("Parse requested data error:[%s]", error);
    return false;
  }
  if (!doc.IsContain("data")) {
    OLOG_ERROR("data does not exist");
    return false;
  }
  document = doc.GetKeyValue("data").ToJson();
  if (document.empty()) {
    OLOG_ERROR("Data is empty");
    return false;
  }
  return true;
}

// The try is counted in a copy of the message. With GetRetrySize() at 3, a first failure
// (failTimes 0) becomes 1 and uses delay index 0; a message that already carries 3 becomes 4 and
// is dropped.
void DownLoadConfigMsgProc::SendRetryMsg(const tagServiceConfigMsg_& msg) {
  ConfigTimer& timer = Singleton<ConfigTimer>::GetInstance();
  if (!timer.IsEnableRetry()) {
    OLOG_ERROR("Retry abort for config disable retry");
    return;
  }
  tagServiceConfigMsg_ retry = msg;
  ++retry.failTimes;
  if (retry.failTimes > timer.GetRetrySize()) {
    OLOG_ERROR("Retry abort times over %d for failTimes:%ld", timer.GetRetrySize(), retry.failTimes);
    return;
  }
  const std::int64_t delay = timer.GetRetryVal(static_cast<int>(retry.failTimes - 1));
  // A delay of zero or less ends the retries even when tries are left.
  if (delay < 1) {
    OLOG_ERROR("Retry abort for retrySeconds %d for failTimes:%ld", delay, retry.failTimes);
    return;
  }
  Singleton<TimerRetry>::GetInstance().Retry(retry, delay);
}

bool DownLoadConfigMsgProc::CheckConfigData(const std::string& text) {
  PollingTable table;
  DataParse parser;
  if (parser.Parse(text, table)) return true;
  OLOG_ERROR("CheckConfigData failed for invalid jsonstr");
  return false;
}

}  // namespace ServiceConfigNS
