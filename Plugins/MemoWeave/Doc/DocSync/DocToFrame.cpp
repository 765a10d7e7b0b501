/*
 * Reports a document pass to the window and collects its outcome. SyncStart opens the pass; each
 * phase then sets its progress counters, sends a begin message, takes one SetResult per document
 * and sends its end messages from the maps those results filled. SetResult also records failed
 * guids in the response, from which SyncFinish derives the result of the whole pass. The result
 * maps are keyed by dispatch action, because that decides the list in which the window finds a
 * guid.
 */
#include "Plugins/MemoWeave/Doc/DocSync/DocToFrame.h"

#include <json/json.h>

#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/DocNoteMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocSyncController.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocUtil.h"
#include "Plugins/MemoWeave/Doc/DocSyncParam.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"

namespace SyncService {

namespace {

constexpr int kCodeTokenExpired = 401;
constexpr int kCodeCloudSpaceFull = 23000;
// The exdata of the cloud-full notice: the document module's page.
const char* const kCloudFullExdata = "2";
const char* const kProgressResMsg = "success";
const char* const kTypeDownload = "download";
const char* const kTypeUpload = "upload";
// Progress messages carry no task of their own.
constexpr int kProgressTaskId = 0;
constexpr long long kMicrosPerSecond = 1000000;

std::string Plain(const std::string& cmd, const std::string& exdata) {
  return SocketMsg::Formatting(cmd, exdata, std::vector<std::string>(), SocketMsg::kBlank, SocketMsg::kResCodeOk);
}

void Send(const std::string& text, bool spaceFull = false) {
  DocSyncController::instance().SendMsgToUI(text, false, spaceFull);
}

// Takes its own shared pointer, so the user object stays alive while it is read; without a local
// user the count is 0.
long long LocalDocumentUsn() {
  const std::shared_ptr<User> user = DocAccountHelper::instance().m_localUser;
  return user ? user->documentUSN : 0;
}

}  // namespace

DocToFrame::DocToFrame() = default;
DocToFrame::~DocToFrame() = default;

void DocToFrame::SyncStart(const Doc_Sync_Param& param) {
  m_passTimer.restart();
  // The begin and end messages of the recycle-bin phase depend on this id, so it has to be set
  // before either is sent.
  m_passId = param.msgID;
  const int documents = static_cast<int>(param.request.cloudList.size() + param.request.localList.size());
  m_passTotal = documents;
  m_passRemaining = documents;
}

// Must run before the phase's first result, since it resets the finished count. The total is
// summed in a local and stored once, so a progress message does not show a half-counted value.
void DocToFrame::InitCloudProgress(std::list<std::shared_ptr<Document>>& documents, bool live) {
  m_total = 0;
  m_finish = 0;
  int total = 0;
  for (const auto& d : documents)
    if (!live || (d && d->localDataStatus != DOWNLOAD_PHYSCIS_DELETE)) ++total;
  m_total = total;
}

void DocToFrame::InitLocalProgress(std::list<std::shared_ptr<Document>>& documents) {
  int total = 0;
  // Permanent deletes send no progress, so counting them would leave the finished count short of
  // the total.
  for (const auto& d : documents)
    if (d && d->localDataStatus != UPLOAD_PHYSCIS_DELETE) ++total;
  m_total = total;
  m_finish = 0;
}

void DocToFrame::SendDownloadBeginMsg(bool live) {
  if (!live) {
    Send(Plain(NoteMsg::DOWNLOAD_DOCUMENT_RECYCLE_BIN_START, SocketMsg::kBlank));
    // In a first sync the recycle-bin phase announces only itself; in other passes it also sends
    // the ordinary download start. SendDownloadEndMsg(bool) follows the same rule, so begin and
    // end messages match.
    if (m_passId == DOC_FIRST_SYNC) return;
  }
  Send(Plain(NoteMsg::DOWNLOAD_DOCUMENT_START, SocketMsg::kBlank));
}

void DocToFrame::SetResult(std::shared_ptr<Document> document, bool success, Doc_Sync_Param& param) {
  if (!document) return;
  // Held to the end of the method: handlers may report from several threads, and the maps, the
  // response lists and the progress scratch members are all changed below.
  Poco::Mutex::ScopedLock lock(m_resultMutex);
  // The dispatched action decides both the direction and the map key, so it has to be still in
  // place when the result is reported.
  const int action = document->dispatchAction;
  if (DocUtil::IsDownloadMsg(action)) {
    (success ? m_downloadsDone : m_downloadsFailed)[action].push_back(document->guid);
    if (!success) param.response.failedDownloads.push_back(document->guid);
  } else {
    (success ? m_uploadsDone : m_uploadsFailed)[action].push_back(document->guid);
    if (!success) param.response.failedUploads.push_back(document->guid);
  }
  SendErrorCodeMsg(document);
  SendProgressMsg(document, param);
}

void DocToFrame::SendErrorCodeMsg(std::shared_ptr<Document> document) {
  if (!document) return;
  ProcessErrorCode(document->errorCode, OLMAR_EMPTY_STRING);
  // The file's code is reported separately from the document's, so two nonzero codes produce two
  // failure events.
  if (document->file) ProcessErrorCode(document->file->errorCode, OLMAR_EMPTY_STRING);
}

bool DocToFrame::IsProgressMsg(int action, const Doc_Sync_Param& param) {
  if (action >= DOWNLOAD_NONE && action <= DOWNLOAD_LOGIC_DELETE) return true;
  // Uploads show progress only when the pass has no cloud changes: a modify (22) is reported with
  // an empty cloudList and silent with one entry in it.
  return param.request.cloudList.empty() && action != UPLOAD_PHYSCIS_DELETE && action != DOWNLOAD_PHYSCIS_DELETE;
}

// Needs a non-null document and, as it reuses m_progressMap and m_lastProgressText, the lock that
// SetResult holds.
void DocToFrame::SendProgressMsg(std::shared_ptr<Document> document, const Doc_Sync_Param& param) {
  const int action = document->dispatchAction;
  if (!IsProgressMsg(action, param)) return;
  // Counted before the message is built, so the document being reported is included in "finish".
  ++m_finish;
  m_progressMap.clear();
  m_progressMap[action].push_back(document->guid);
  // Here lastUpdateCount is the document's own USN, while the end messages carry the local user's.
  const std::string exdata = GenerateExdata(m_progressMap, document->updateSequenceNum);
  if (exdata.empty()) return;
  Json::Value msg(Json::objectValue);
  msg["cmd"] = action == DOWNLOAD_LOGIC_DELETE ? NoteMsg::DOWNLOAD_DOCUMENT_RECYCLE_BIN_PROGRESS
                                                : NoteMsg::DOCUMENT_SYNC_PROGRESS;
  // The exdata is JSON already written to text, so it goes in as a string and not as a nested
  // object.
  msg["exdata"] = exdata;
  msg["moduleId"] = SocketMsg::kNotesModuleId;
  msg["type"] = DocUtil::IsDownloadMsg(action) ? kTypeDownload : kTypeUpload;
  msg["total"] = m_total.value();
  msg["finish"] = m_finish.value();
  msg["resCode"] = SocketMsg::kResCodeOk;
  msg["resMsg"] = kProgressResMsg;
  msg["taskId"] = kProgressTaskId;
  Json::Value root(Json::objectValue);
  root["moduleId"] = SocketMsg::kNotesModuleId;
  root["msg"] = msg;
  m_lastProgressText = SystemTool::IO::WriteJson(root);
  Send(m_lastProgressText);
}

// Sorts guids into lists by action: {22: a, 23: b, 24: c} puts a in "documents", b in
// "remove.documents" and c in "delete.documents".
std::string DocToFrame::GenerateExdata(const GuidMap& map, long long lastUpdateCount) {
  if (map.empty()) return std::string();
  Json::Value exdata;
  for (const auto& entry : map) {
    for (const std::string& guid : entry.second) {
      switch (entry.first) {
        case UPLOAD_LOGIC_DELETE:
        case DOWNLOAD_LOGIC_DELETE:
          exdata["remove"]["documents"].append(guid);
          break;
        case UPLOAD_PHYSCIS_DELETE:
        case DOWNLOAD_PHYSCIS_DELETE:
          exdata["delete"]["documents"].append(guid);
          break;
        default:
          exdata["documents"].append(guid);
      }
    }
  }
  // Tested before lastUpdateCount is added, since that key would make the value non-empty even
  // when the map's lists hold no guid.
  if (exdata.empty()) return std::string();
  exdata["lastUpdateCount"] = static_cast<Json::Int64>(lastUpdateCount);
  return SystemTool::IO::WriteJson(exdata);
}

std::string DocToFrame::GenerateMsg(const std::string& name, const GuidMap& map) {
  if (map.empty()) return std::string();
  const std::string exdata = GenerateExdata(map, LocalDocumentUsn());
  if (exdata.empty()) return std::string();
  SocketMsg message;
  message.Init(name, exdata, std::vector<std::string>(), SocketMsg::kBlank, SocketMsg::kResCodeOk);
  return message.GetString();
}

void DocToFrame::SendOutbox() {
  for (const std::string& text : m_outbox) Send(text);
  // SendDownloadEndMsg takes an empty outbox to mean that its phase had no results, so texts left
  // here would suppress its fallback message.
  m_outbox.clear();
}

void DocToFrame::SendDownloadEndMsg(const std::string& doneName, const std::string& failedName) {
  const std::string done = GenerateMsg(doneName, m_downloadsDone);
  if (!done.empty()) m_outbox.push_back(done);
  const std::string failed = GenerateMsg(failedName, m_downloadsFailed);
  if (!failed.empty()) m_outbox.push_back(failed);
  // A phase without results still sends the done message with blank exdata, so the window gets an
  // end for the begin it received.
  if (m_outbox.empty()) {
    SocketMsg message;
    message.Init(doneName, SocketMsg::kBlank, std::vector<std::string>(), SocketMsg::kBlank, SocketMsg::kResCodeOk);
    m_outbox.push_back(message.GetString());
  }
  SendOutbox();
}

void DocToFrame::SendDownloadEndMsg(bool live) {
  // Both names are the success message, so failed recycle-bin guids go out under it too, in a
  // message of their own.
  if (!live)
    SendDownloadEndMsg(NoteMsg::DOWNLOAD_DOCUMENT_RECYCLE_BIN_SUCCESS, NoteMsg::DOWNLOAD_DOCUMENT_RECYCLE_BIN_SUCCESS);
  if (live || m_passId != DOC_FIRST_SYNC)
    SendDownloadEndMsg(NoteMsg::DOWNLOAD_DOCUMENT_SUCCESS, NoteMsg::DOWNLOAD_DOCUMENT_FAILED);
  // Cleared only now because a recycle-bin phase outside a first sync sends the same maps twice,
  // under the recycle-bin names and then under the ordinary ones.
  m_downloadsDone.clear();
  m_downloadsFailed.clear();
}

void DocToFrame::SendUploadBeginMsg() { Send(Plain(NoteMsg::UPLOAD_DOCUMENT_START, SocketMsg::kBlank)); }

// Unlike a download phase, this one has no fallback: with both maps empty nothing is sent.
void DocToFrame::SendUploadEndMsg() {
  const std::string done = GenerateMsg(NoteMsg::UPLOAD_DOCUMENT_SUCCESS, m_uploadsDone);
  if (!done.empty()) m_outbox.push_back(done);
  const std::string failed = GenerateMsg(NoteMsg::UPLOAD_DOCUMENT_FAILED, m_uploadsFailed);
  if (!failed.empty()) m_outbox.push_back(failed);
  SendOutbox();
  m_uploadsDone.clear();
  m_uploadsFailed.clear();
}

// Call it after the last SetResult, because the result rests on the failed lists. The time is cut
// to whole seconds: 2700000 microseconds become 2.
void DocToFrame::SyncFinish(Doc_Sync_Param& param) {
  param.response.result = param.response.failedDownloads.empty() && param.response.failedUploads.empty();
  param.response.elapsedSeconds = static_cast<int>(m_passTimer.elapsed() / kMicrosPerSecond);
}

void DocToFrame::SendRefreshGuidUIMsg(const std::string& guid) {
  m_refreshMap.clear();
  // The modify action places the guid in the plain "documents" list of the exdata.
  m_refreshMap[UPLOAD_MODIFY].push_back(guid);
  m_lastRefreshText = GenerateMsg(NoteMsg::LOCAL_DOCUMENT_MODIFY, m_refreshMap);
  Send(m_lastRefreshText);
  OLOG_AT(2, OLMAR_EMPTY_STRING, false, "notify ui refresh ,guid :%s", guid);
}

// Codes 23000 and 401 send a window notice first; they then go on to the failure event like every
// other nonzero code.
void DocToFrame::ProcessErrorCode(int code, const std::string& detail) {
  if (code == 0) return;
  DocSyncController& controller = DocSyncController::instance();
  if (code == kCodeCloudSpaceFull) {
    Send(Plain(CommonMsg::CLOUD_SPACE_FULL, kCloudFullExdata), true);
  } else if (code == kCodeTokenExpired) {
    Send(Plain(CommonMsg::TOKEN_EXPIRE, SocketMsg::kBlank));
  }
  const std::string text =
      detail.empty() ? std::string(DocUtil::GetSyncFailMsgIDDesc(static_cast<DocSyncFailErrCode>(code))) : detail;
  controller.BuryPoint_W688_10259(code, text);
}

}  // namespace SyncService
