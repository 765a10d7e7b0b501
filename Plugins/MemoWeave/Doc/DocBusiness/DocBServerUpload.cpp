// The change upload calls (createSync, updateSync, deleteSync) of DocBServerWorker.
#include <json/json.h>

#include <memory>

#include "Plugins/MemoWeave/Common/Foundation/NoteDocMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"
#include "Plugins/MemoWeave/Doc/DocBusiness/DocBServerWorker.h"
#include "Plugins/MemoWeave/Doc/DocBusiness/DocURL.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocUtil.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/Sync/ReplyEnvelope.h"

namespace SyncService {

namespace {

// Runs before the body is built, so the log holds the count the request is about to send even when
// the post fails.
void LogCall(const Document& d, int64_t usn) {
  // The document key is the account's data: sensitive.
  OLOG_SENSITIVE("[%s][%s][%d][%s][usn=%lld]", d.guid, d.documentKey, d.localDataStatus,
                 std::string(DocUtil::GetMsgIDDesc(static_cast<NOTE_DOC_MSG>(d.localDataStatus))),
                 static_cast<long long>(usn));
}

// Opening fields shared by the upload bodies. usn is the account's count before the call, the
// number TakeCount later compares with the reply. SyncDeleteSync also uses it for the nested
// "remove" object.
Json::Value Header(int64_t usn) {
  Json::Value body(Json::objectValue);
  body["type"] = DocBServerWorker::kDocumentSyncType;
  body["lastUpdateCount"] = static_cast<Json::Int64>(usn);
  return body;
}

// The new USN of the document from the reply's list: the first entry of its guid.
void TakeDocumentUsn(const Json::Value& data, Document& d) {
  // data is const, so a missing key reads as a null value instead of being inserted. The array
  // test then ends the search and d keeps its old USN.
  const Json::Value& documents = data["documents"];
  if (!documents.isArray()) return;
  for (const Json::Value& entry : documents) {
    std::string guid;
    int64_t usn = 0;
    // An entry lacking either field is passed over, not treated as the end, so a later entry of
    // the same guid can still match.
    if (!Tool::GetStringJson(&entry, "guid", guid) || !Tool::GetInt64Json(&entry, "updateSequenceNum", usn)) continue;
    if (guid == d.guid) {
      d.updateSequenceNum = usn;
      return;
    }
  }
}

// Each call changes one document, so the cloud's count is ours only when it went up by one; a
// higher count holds another client's change, which the next pass must still pull.
void TakeCount(User& account, int64_t sent, int64_t replied) {
  // With 41 sent, a reply of 42 is taken, 41 changes nothing and is not logged, and 45 leaves 41
  // in place with a warning. A count below the one sent also ends in the warning.
  if (replied == sent + 1) {
    account.documentUSN = replied;
    return;
  }
  if (replied == sent) return;
  OLOG_WARN("updateCount %lld after lastUpdateCount %lld: the count stays", static_cast<long long>(replied),
            static_cast<long long>(sent));
}

}  // namespace

// Serves new and changed documents alike. The reply's count and time must both be readable before
// the account changes, while d.errorCode can change even when the call returns false.
bool DocBServerWorker::SyncCreateSync(std::shared_ptr<Document> element) {
  if (!m_curl || !element) return false;
  Document& d = *element;
  // The shared_ptr copy keeps the record alive through the request, even if the helper's
  // m_localUser is replaced meanwhile; account refers into it.
  const std::shared_ptr<User> user = DocAccountHelper::instance().m_localUser;
  if (!user) {
    OLOG_ERROR("no account record");
    return false;
  }
  User& account = *user;
  // Only UPLOAD_ADD goes to the create address; any other status is sent as an update.
  const std::string& url =
      d.localDataStatus == UPLOAD_ADD ? DocURL::instance().m_createSyncUrl : DocURL::instance().m_updateSyncUrl;
  // Read once: the number in the body and the one TakeCount compares must be the same, whatever
  // happens to the record during the post.
  const int64_t sent = account.documentUSN;
  LogCall(d, sent);

  Json::Value document(Json::objectValue);
  document["guid"] = d.guid;
  document["createTime"] = static_cast<Json::Int64>(d.createTime);
  document["updateTime"] = static_cast<Json::Int64>(d.updateTime);
  document["name"] = d.name;
  document["mime"] = d.mime;
  document["documentKey"] = d.documentKey;
  document["domainAddr"] = d.domainAddr;
  document["documentSize"] = static_cast<Json::Int64>(d.documentSize);
  document["deleted"] = d.deleted;
  Json::Value body = Header(sent);
  // append turns the new null member into an array. TakeCount's step of exactly one relies on a
  // single document per call.
  body["documents"].append(document);

  Json::Value reply;
  if (!PostUploadCall(url, body, {"SyncCreate or SyncUpdate Fail", "SyncCreate or SyncUpdate Json fail",
                                  "Code is 0, but data has no content"},
                      d.errorCode, reply))
    return false;
  const Json::Value& data = reply["data"];
  int64_t count = 0;
  if (!Tool::GetInt64Json(&data, "updateCount", count)) {
    OLOG_ERROR("data has not updateCount");
    return false;
  }
  std::string currentTime;
  // Checked before anything is taken: a failed call changes no count.
  if (!Tool::GetStringJson(&data, "currentTime", currentTime)) {
    OLOG_ERROR("data has not currentTime");
    return false;
  }
  TakeCount(account, sent, count);
  account.lastSyncTime = currentTime;
  // A reply that does not list this guid still counts as success; the document then keeps its old
  // USN.
  TakeDocumentUsn(data, d);
  return true;
}

// More lenient than SyncCreateSync: once the envelope is accepted, the time and the count are each
// taken if present, and a missing one does not fail the call.
bool DocBServerWorker::SyncDeleteSync(std::shared_ptr<Document> element) {
  if (!m_curl || !element) return false;
  Document& d = *element;
  const std::shared_ptr<User> user = DocAccountHelper::instance().m_localUser;
  if (!user) {
    OLOG_ERROR("no account record");
    return false;
  }
  User& account = *user;
  const int64_t sent = account.documentUSN;
  LogCall(d, sent);

  Json::Value body = Header(sent);
  // Deleted for good sends "delete":{"documents":["g1"]}, bare guids. The recycle bin sends
  // "remove" with its own type and lastUpdateCount, and documents as objects of guid and
  // updateTime.
  if (d.localDataStatus == UPLOAD_PHYSCIS_DELETE) {
    body["delete"]["documents"].append(d.guid);
  } else if (d.localDataStatus == UPLOAD_LOGIC_DELETE) {
    Json::Value removed(Json::objectValue);
    removed["guid"] = d.guid;
    removed["updateTime"] = static_cast<Json::Int64>(d.updateTime);
    Json::Value remove = Header(sent);
    remove["documents"].append(removed);
    body["remove"] = remove;
  }

  Json::Value reply;
  if (!PostUploadCall(DocURL::instance().m_deleteSyncUrl, body,
                      {"SyncDeleteSync Fail", "SyncDeleteSync Json Fail", "SyncDeleteSync , not find data key"},
                      d.errorCode, reply))
    return false;
  const Json::Value& data = reply["data"];
  std::string currentTime;
  if (Tool::GetStringJson(&data, "currentTime", currentTime)) account.lastSyncTime = currentTime;
  int64_t count = 0;
  if (Tool::GetInt64Json(&data, "updateCount", count)) TakeCount(account, sent, count);
  TakeDocumentUsn(data, d);
  return true;
}

// Works in a fixed order: post, parse, code, "data". A failed post or parse leaves errorCode as it
// was on entry; from the code check on, it holds what CheckResCode wrote.
bool DocBServerWorker::PostUploadCall(const std::string& url, const Json::Value& body, const UploadTexts& texts,
                                      int32_t& errorCode, Json::Value& reply) {
  std::string replyText;
  bool threw = false;
  if (!TryPost(url, SystemTool::IO::WriteJson(body), replyText, threw)) {
    // TryPost has already logged an exception, so only a plain failure gets the caller's text.
    if (!threw) OLOG_ERROR("%s", texts.failed);
    return false;
  }
  std::string errors;
  if (!SystemTool::ReplyEnvelope::Parse(replyText, reply, errors)) {
    OLOG_ERROR("%s", texts.notJson);
    return false;
  }
  std::string text;
  if (!CheckResCode(reply, errorCode, text)) {
    OLOG_ERROR("CheckResCode failed ,%s", SystemTool::ReplyEnvelope::ForLog(replyText));
    return false;
  }
  // CheckResCode has passed, so reply is an object and indexing it is valid. A missing "data"
  // reads as null and fails here, which lets the callers index data by key.
  if (!reply["data"].isObject()) {
    OLOG_ERROR("%s", texts.noData);
    return false;
  }
  return true;
}

}  // namespace SyncService
