/*
 * Posts JSON to the business server through a loaded transfer module and judges the replies by
 * their envelope. PostBody sets the account's headers and sends; GetSyncState calls it directly,
 * while TryPost turns an exception into false. When getSyncState's post returns false, the HTTP
 * status goes to DocToFrame and the transport code to DiagnosticLibcurl, which may repeat the
 * request with tracing. The memory of diagnosed days is static and so common to all workers, while
 * the module belongs to one. Init must succeed before a request can go out.
 */
#include "Plugins/MemoWeave/Doc/DocBusiness/DocBServerWorker.h"

#include <json/json.h>

#include <mutex>
#include <utility>

#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"
#include "Plugins/MemoWeave/Doc/DocBusiness/DocURL.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocGuard.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocToFrame.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "base/PocoCommon.h"
#include "base/SFormat.h"
#include "base/Sync/ReplyEnvelope.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

const char* const kLogSubFolder = "/tessary/log/sync_service_log/";
const char* const kLogName = "SystemLog_Note.log";
const char* const kLogSuffix = "NOTE";
const char* const kDayPattern = "%Y-%m-%d";
constexpr int kCodeUnread = -1;

std::mutex g_dayMutex;
std::function<std::string()> g_today;

// The function is copied under the lock but called outside it, so a day source that itself calls
// SetDiagnosisDay cannot deadlock on the mutex.
std::string Today() {
  std::function<std::string()> today;
  {
    std::lock_guard<std::mutex> lock(g_dayMutex);
    today = g_today;
  }
  return today ? today() : PocoCommon::GetLocalDateTime(kDayPattern);
}

std::string SyncStateBody() { return SFormat("{{\"type\":{0}}", DocBServerWorker::kDocumentSyncType); }

}  // namespace

std::set<std::string> DocBServerWorker::m_syncGUIDS;
// Transport code to the day it was last diagnosed. A new day overwrites the entry, so the map
// grows with distinct codes, not with days.
std::map<int, std::string> DocBServerWorker::m_errcodeMap;

DocBServerWorker::DocBServerWorker() = default;
DocBServerWorker::~DocBServerWorker() = default;

// An empty function brings back the system's date.
void DocBServerWorker::SetDiagnosisDay(std::function<std::string()> today) {
  std::lock_guard<std::mutex> lock(g_dayMutex);
  g_today = std::move(today);
}

// m_curl is taken from the loader, which stays a member beside it. After a failed load m_curl is
// null, and GetSyncState and the upload calls then return false at once.
bool DocBServerWorker::Init() {
  m_curlLoader = new SystemTool::ModuleLoader<ILibCurl>(OLMAR_EXCUTABLE_PATH + kTransferModule);
  m_curl = m_curlLoader->m_module;
  if (!m_curl) {
    OLOG_ERROR("Failed to load libcurl plugin:%s", m_curlLoader->m_errorText);
    return false;
  }
  m_curl->SetLogInfo(SystemTool::CommonTool::GetUserDataDir() + kLogSubFolder, kLogName, kLogSuffix, false);
  return true;
}

bool DocBServerWorker::CheckResCode(const Json::Value& reply, int& code, std::string& text) {
  // Set first, so the exits below that assign only a text still answer with -1.
  code = kCodeUnread;
  text.clear();
  SystemTool::ReplyEnvelope::Options options;
  options.reading = SystemTool::ReplyEnvelope::CodeReading::Int32;
  const SystemTool::ReplyEnvelope::Result r = SystemTool::ReplyEnvelope::Read(reply, options);
  using Fault = SystemTool::ReplyEnvelope::Fault;
  switch (r.fault) {
    case Fault::None:
      code = static_cast<int>(r.code);
      return true;
    case Fault::CodeNotInteger:
      text = "json.code not an integer";
      return false;
    case Fault::Refused:
      code = static_cast<int>(r.code);
      if (r.hasMsg) text = r.msg;
      return false;
    default:
      // A reply that is no object has no "code" either.
      text = "json has not code";
      return false;
  }
}

bool DocBServerWorker::CheckResCode(const Json::Value& reply, const std::string& url) {
  int code = 0;
  std::string text;
  if (CheckResCode(reply, code, text)) return true;
  OLOG_WARN("check result [%s][%d][%s]", url, code, text);
  return false;
}

// Does not test m_curl: callers do that first. The headers are fetched and set again for each
// post, so a request carries what DocAccountHelper holds at that moment.
bool DocBServerWorker::PostBody(const std::string& url, const std::string& body, std::string& reply) {
  std::map<std::string, std::string> headers = DocAccountHelper::instance().GetHttpHeader();
  m_curl->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, &headers);
  return m_curl->Post(url, body, reply, std::string(), nullptr);
}

// threw tells an exception, already logged here, from a plain false, which is left to the caller
// to log.
bool DocBServerWorker::TryPost(const std::string& url, const std::string& body, std::string& reply, bool& threw) {
  threw = false;
  try {
    return PostBody(url, body, reply);
  } catch (...) {
    threw = true;
    OLOG_ERROR("http fail");
    return false;
  }
}

bool DocBServerWorker::GetSyncState(long long& updateCount) {
  if (!m_curl) return false;
  const std::string& url = DocURL::instance().m_getSyncStateUrl;
  std::string replyText;
  try {
    if (!PostBody(url, SyncStateBody(), replyText)) {
      // The status and transport code are read before DiagnosticLibcurl runs, because it posts
      // again on the same module.
      const int status = static_cast<int>(m_curl->GetResponseCode());
      OLOG_ERROR("fail ,http code:%d", status);
      DocToFrame::ProcessErrorCode(status, OLMAR_EMPTY_STRING);
      int transport = 0;
      std::string transportText;
      m_curl->GetErrorInfo(transport, transportText);
      OLOG_ERROR("fail ,libcurl code:%d -- %s ", transport, transportText);
      DiagnosticLibcurl(transport);
      return false;
    }
  } catch (...) {
    OLOG_ERROR("http fail");
    return false;
  }
  Json::Value reply;
  std::string errors;
  if (!SystemTool::ReplyEnvelope::Parse(replyText, reply, errors)) {
    OLOG_ERROR("parse json fail");
    return false;
  }
  if (!CheckResCode(reply, url)) return false;
  // A "data" that is no object carries no counter: read as missing.
  const Json::Value& data = reply["data"];
  if (!data.isObject()) {
    OLOG_ERROR("not data");
    return false;
  }
  int64_t count = 0;
  // Without a readable count the call still returns true, so a caller must give updateCount a
  // meaningful value beforehand.
  if (Tool::GetInt64Json(&data, "updateCount", count)) updateCount = count;
  return true;
}

bool DocBServerWorker::DiagnosticLibcurl(int code) {
  if (code == 0) return false;
  const std::string today = Today();
  auto it = m_errcodeMap.find(code);
  if (it != m_errcodeMap.end() && it->second == today) return true;
  // Noted before the repeat, so a repeat that fails or throws also uses up the day for this code.
  m_errcodeMap[code] = today;
  if (!m_curl) return true;
  static const std::string body = SyncStateBody();
  m_curl->SetCurlDebug(true);
  // The guard stops an exception here; otherwise it would skip the line that turns tracing off
  // again. The reply is dropped, since the request is made for its trace.
  DocGuarded(__func__, false, [this] {
    std::string reply;
    return PostBody(DocURL::instance().m_getSyncStateUrl, body, reply);
  });
  m_curl->SetCurlDebug(false);
  return true;
}

}  // namespace SyncService
