/*
 * Runs a single document download on request and reports its start, progress and result to the
 * window as JSON messages. Start stores the request and launches a worker thread, which takes the
 * guid from the request, loads the document and lets DownloadDoc fetch it. The stored request is
 * also the cancel signal: Stop replaces it, and the worker, reading it again at the end, then
 * sends no result. One mutex guards the thread's life and another the request; where both are
 * held, the thread mutex is taken first, and the worker takes only the request mutex, so it can be
 * joined under the thread mutex.
 */
#include "Plugins/MemoWeave/Doc/DocRecover/DocRecover.h"

#include <json/json.h>

#include <exception>
#include <memory>

#include <Poco/Delegate.h>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocGuard.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocSyncController.h"
#include "Plugins/MemoWeave/Doc/DocPool/DownloadDoc.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocToFrame.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"

namespace SyncService {

namespace {

constexpr int kRecoverModuleId = 2;
constexpr Poco::Timestamp::TimeDiff kRecoverProgressGapUs = 200000;
constexpr int kRecoverTokenExpired = 401;

}  // namespace

// Until the first Start the stored request matches no download, since Download reports only for
// ACTIVE_DOWNLOAD.
DocRecover::DocRecover() { m_request.msgID = DOC_MSG_UNKNOWN; }

DocRecover::~DocRecover() {
  // The event is unhooked first, then the thread is joined, and only afterwards is m_downloadDoc
  // released, because the running download works through that object.
  DocGuarded(__func__, false, [this] {
    if (m_downloadDoc && m_subscribed) {
      m_downloadDoc->m_startEvent -= Poco::delegate(this, &DocRecover::SendDownloadMsg);
      m_subscribed = false;
    }
    // A running download still uses the request, the handler and the clients.
    std::lock_guard<std::mutex> lock(m_threadMutex);
    m_stopped = true;
    m_thread.Finish();
    return true;
  });
  m_downloadDoc = nullptr;
}

bool DocRecover::Init(DocWorker* docWorker) {
  IWorker::Init(docWorker);
  // The client gets a plain function with this object as its context, and the static overload
  // turns that back into a member call.
  if (m_cloudDiskClient) m_cloudDiskClient->SetDownloadFunc(&DocRecover::DownLoadCallback, this);
  m_downloadDoc = new DownloadDoc();
  m_downloadDoc->Init(this);
  m_downloadDoc->m_startEvent += Poco::delegate(this, &DocRecover::SendDownloadMsg);
  m_subscribed = true;
  return true;
}

// The start message goes out even when a download is already running. The request lock is released
// before the thread lock is taken, so Start does not hold both.
bool DocRecover::Start(const DocMgr_Msg& msg) {
  SendStartMsg(msg);
  StartCurlTask();
  {
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_request = msg;
  }
  // A running download goes on (with the new request's members); no second one starts.
  std::lock_guard<std::mutex> lock(m_threadMutex);
  if (m_thread.Running() && !m_thread.Ended()) return true;
  m_thread.Finish();  // the last download's thread, past its last step
  m_stopped = false;
  bool started = false;
  try {
    // Start may throw or return false; both end in the same branch below.
    started = m_thread.Start([this] { Download(); });
  } catch (const std::exception& e) {
    OLOG_ERROR("the download thread could not start: %s", e.what());
  }
  if (!started) {
    // Nothing runs: the next request may start one, a cancel finds nothing.
    m_stopped = true;
  }
  return true;
}

bool DocRecover::Stop(const DocMgr_Msg& msg) {
  std::lock_guard<std::mutex> lock(m_threadMutex);
  if (m_stopped) {
    OLOG_INFO("no task is running");
    return true;
  }
  SendCancelMsg(msg);
  // The transfer is aborted before the wait in m_thread.Stop, which would otherwise last until the
  // download finished by itself. The request is replaced before that wait too, so the worker finds
  // the cancel when it reads the request again.
  StopCurlTask();
  {
    std::lock_guard<std::mutex> request(m_requestMutex);
    m_request = msg;
  }
  m_stopped = true;
  m_thread.Stop();
  return true;
}

// Returns a copy, so callers build their messages without holding the lock.
DocMgr_Msg DocRecover::Request() {
  std::lock_guard<std::mutex> lock(m_requestMutex);
  return m_request;
}

void DocRecover::Download() {
  DocGuarded(__func__, false, [this] {
    m_lastProgress = 0;
    const ActiveDownloadErrCode code = DownloadImpl(Request());
    // Read again because Stop or another Start may have replaced the request during the transfer;
    // the result carries the newest request's fields.
    const DocMgr_Msg now = Request();
    if (now.msgID != ACTIVE_DOWNLOAD) return true;  // cancelled: the cancel message said it all
    DocSyncController::instance().SendMsgToUI(BuildResultMsg(now, code, code == ActiveDownloadSuccess ? 100 : 0),
                                              false, false);
    DocSyncController::instance().BuryPoint_W688_10085(code == ActiveDownloadSuccess);
    return true;
  });
}

// Maps each way to fail to a result code: no guid is a parameter error, no document a local record
// error. After a failed transfer the File's errorCode decides: 401 becomes an auth error, anything
// else, including a missing File, an unknown reason.
ActiveDownloadErrCode DocRecover::DownloadImpl(const DocMgr_Msg& msg) {
  const std::string guid = GetGUID(msg.content);
  if (guid.empty()) {
    OLOG_WARN("request msg format is error :%s", msg.content);
    return ActiveDownloadRequestParamError;
  }
  std::shared_ptr<Document> document = m_downloadDoc ? m_downloadDoc->GetDocObject(guid) : nullptr;
  if (!document) {
    OLOG_WARN("get local doc object from db error");
    return ActiveDownloadLocalDbRecordError;
  }
  OLOG_INFO("Active Download Doc Start ,guid :%s", guid);
  const bool ok = m_downloadDoc->ModifyMsg(document);
  OLOG_INFO("Active Download Doc End ,guid :%s ,ret:%d", guid, ok ? 1 : 0);
  if (ok) return ActiveDownloadSuccess;
  const int fileCode = document->file ? document->file->errorCode : 0;
  DocToFrame::ProcessErrorCode(fileCode, std::string());
  return fileCode == kRecoverTokenExpired ? ActiveDownloadAuthError : ActiveDownloadUnknownReason;
}

// The guid is the string member "exdata". Text that does not parse, is no object or lacks that
// string gives an empty result, which DownloadImpl reports as a parameter error.
std::string DocRecover::GetGUID(const std::string& text) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject()) {
    OLOG_WARN("parse json error :%s ", text);
    return std::string();
  }
  if (!root.isMember("exdata") || !root["exdata"].isString()) return std::string();
  return root["exdata"].asString();
}

const char* DocRecover::ResultText(int code) {
  switch (code) {
    case ActiveDownloadSuccess: return "success";
    case ActiveDownloadNetworkDisconnect: return "network disconnect";
    case ActiveDownloadAuthError: return "auth error";
    case ActiveDownloadRequestParamError: return "request param error";
    case ActiveDownloadLocalDbRecordError: return "local db record error";
    default: return "unknown reason";
  }
}

// Echoes the request's own members and sets the result fields over them. Content {"exdata":"g1"}
// with code 0 and progress 40 gives moduleId 2 and a msg holding exdata g1, resCode 0, resMsg
// success and progress 40. Content that is no JSON object is replaced by an empty one, and a
// request other than ACTIVE_DOWNLOAD gets no progress.
std::string DocRecover::BuildResultMsg(const DocMgr_Msg& msg, int code, int progress) {
  Json::Value inner(Json::objectValue);
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  std::string errors;
  if (reader->parse(msg.content.data(), msg.content.data() + msg.content.size(), &parsed, &errors) &&
      parsed.isObject())
    inner = parsed;
  inner["resCode"] = code;
  inner["resMsg"] = ResultText(code);
  if (msg.msgID == ACTIVE_DOWNLOAD) inner["progress"] = progress;
  Json::Value root(Json::objectValue);
  root["moduleId"] = kRecoverModuleId;
  root["msg"] = inner;
  return SystemTool::IO::WriteJson(root);
}

void DocRecover::SendStartMsg(const DocMgr_Msg& msg) {
  DocSyncController::instance().SendMsgToUI(BuildResultMsg(msg, ActiveDownloadSuccess, 0), false, false);
}

void DocRecover::SendCancelMsg(const DocMgr_Msg& msg) {
  DocSyncController::instance().SendMsgToUI(BuildResultMsg(msg, ActiveDownloadSuccess, 0), false, false);
}

void DocRecover::SendDownloadMsg(const void*) { SendStartMsg(Request()); }

// Returns 0 whatever the member call did; cancelling goes through StopCurlTask in Stop.
int DocRecover::DownLoadCallback(void* context, double total, double done) {
  if (context) static_cast<DocRecover*>(context)->DownLoadCallback(total, done);
  return 0;
}

void DocRecover::DownLoadCallback(double total, double done) {
  DocGuarded(__func__, false, [&] {
    // Written as negated comparisons so that NaN is rejected along with zero and negative values,
    // which also keeps the division below defined.
    if (!(total > 0) || !(done > 0)) return true;
    // No message at the end of the transfer: the document may still fail afterwards, and Download
    // sends the 100 with the result.
    if (done == total) {
      m_lastProgress = 100;
      return true;
    }
    const double p = done * 100 / total;
    if (p == m_lastProgress) return true;
    if (static_cast<int>(p) == 100) {
      m_lastProgress = p;
      return true;
    }
    // At most one message per 200000 microseconds, or 0.2 s. For 50 of 200 bytes p is 25; a report
    // inside the gap is dropped and leaves m_lastProgress alone.
    if (m_progressStamp.isElapsed(kRecoverProgressGapUs)) {
      m_progressStamp.update();
      DocSyncController::instance().SendMsgToUI(BuildResultMsg(Request(), ActiveDownloadSuccess, static_cast<int>(p)),
                                                false, false);
      m_lastProgress = p;
    }
    return true;
  });
}

}  // namespace SyncService
