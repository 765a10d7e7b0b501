// The fetch of document records (document/get, document/getBatch) of DocBServerWorker.
#include <json/json.h>

#include <unordered_map>

#include "Plugins/MemoWeave/Common/Foundation/NoteDocMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Doc/DocBusiness/DocBServerWorker.h"
#include "Plugins/MemoWeave/Doc/DocBusiness/DocURL.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocGuard.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/Sync/ReplyEnvelope.h"

namespace SyncService {

namespace {

// A member of another type reads as missing: the warning, then 0 or empty.
template <typename T, typename Read>
void ReadOrWarn(const Json::Value& data, const char* key, const char* warning, T& field, Read read) {
  // The field is assigned even when the member is missing, so a repeated fetch leaves no value
  // from an earlier one behind.
  T value{};
  if (!read(&data, key, value)) OLOG_WARN("%s", std::string(warning));
  field = value;
}

// Like ReadOrWarn but without the warning, for batch replies where one log line per missing member
// and document would add up.
std::string TextOr(const Json::Value& object, const char* key) {
  std::string out;
  Tool::GetStringJson(&object, key, out);
  return out;
}

int64_t Int64Or(const Json::Value& object, const char* key) {
  int64_t out = 0;
  Tool::GetInt64Json(&object, key, out);
  return out;
}

}  // namespace

// Refreshes one document in place from its guid. The descriptive fields change only after the
// reply has passed all checks, while errorCode is handed to the result check and so may be set
// even when this returns false. Missing members do not make it fail. The deleted state and
// lastSyncTime are not touched here, unlike in GetCloudDocInfos.
bool DocBServerWorker::GetDocumentInfo(std::shared_ptr<Document> element) {
  if (!m_curl || !element) return false;
  Json::Value request(Json::objectValue);
  request["guid"] = element->guid;
  std::string replyText;
  bool threw = false;
  if (!TryPost(DocURL::instance().m_documentGetUrl, SystemTool::IO::WriteJson(request), replyText, threw)) {
    if (!threw) OLOG_ERROR("DocumentGet Fail");
    return false;
  }
  Json::Value reply;
  std::string errors;
  if (!SystemTool::ReplyEnvelope::Parse(replyText, reply, errors)) {
    OLOG_ERROR("DocumentGet Json Fail");
    return false;
  }
  std::string text;
  if (!CheckResCode(reply, element->errorCode, text)) {
    OLOG_ERROR("CheckResCode failed ,%s", SystemTool::ReplyEnvelope::ForLog(replyText));
    return false;
  }
  const Json::Value& data = reply["data"];
  // The type is tested before the members are read, as reading a member by name from a JSON array
  // or text is an error in jsoncpp.
  if (!data.isObject()) {
    OLOG_ERROR("DocumentGet has not data");
    return false;
  }
  Document& d = *element;
  ReadOrWarn(data, "updateSequenceNum", "DocumentGet has not updateSequenceNum", d.updateSequenceNum,
             Tool::GetInt64Json);
  ReadOrWarn(data, "createTime", "DocumentGet has not createTime", d.createTime, Tool::GetInt64Json);
  ReadOrWarn(data, "updateTime", "DocumentGet has not updateTime", d.updateTime, Tool::GetInt64Json);
  ReadOrWarn(data, "name", "DocumentGet has not name", d.name, Tool::GetStringJson);
  ReadOrWarn(data, "mime", "DocumentGet has not mime", d.mime, Tool::GetStringJson);
  ReadOrWarn(data, "documentKey", "DocumentGet has not documentKey", d.documentKey, Tool::GetStringJson);
  ReadOrWarn(data, "domainAddr", "DocumentGet has not domainAddr", d.domainAddr, Tool::GetStringJson);
  ReadOrWarn(data, "documentSize", "DocumentGet has not documentSize", d.documentSize, Tool::GetInt64Json);
  return true;
}

// Refreshes many documents with one request. The list shares its documents with the map below, so
// the caller sees the new values in elements directly. True means the server gave a usable list,
// not that each document was in it; those not mentioned keep their old values.
bool DocBServerWorker::GetCloudDocInfos(DocumentList& elements, bool repairRecycled) {
  if (!m_curl) return false;
  return DocGuarded(__func__, false, [&] {
    Json::Value list(Json::arrayValue);
    // The map ties each answer to its document by guid, so the order of the reply does not matter.
    // If elements holds a guid twice, it is sent twice but only the last document is updated.
    std::unordered_map<std::string, std::shared_ptr<Document>> byGuid;
    for (const auto& e : elements) {
      if (!e) continue;
      // The repair run takes documents that are recycled by either mark. The normal run leaves out
      // only those that are both gone and marked for physical deletion; a gone document with
      // another status is still asked for.
      const bool selected =
          repairRecycled ? (e->deleted == IElement::kDeletedRecycled || e->localDataStatus == DOWNLOAD_LOGIC_DELETE)
                         : !(e->deleted == IElement::kDeletedGone && e->localDataStatus == DOWNLOAD_PHYSCIS_DELETE);
      if (!selected) continue;
      list.append(e->guid);
      byGuid[e->guid] = e;
    }
    // With nothing selected no request is sent, and the caller gets false as for a failure.
    if (byGuid.empty()) return false;
    Json::Value request(Json::objectValue);
    request["list"] = list;
    Json::Value reply;
    if (!PostForList(DocURL::instance().m_documentGetBatchUrl, request, reply)) return false;
    const Json::Value& data = reply["data"];
    for (const Json::Value& object : data) {
      auto it = byGuid.find(TextOr(object, "guid"));
      // Answers for guids that were not requested are skipped, so the server cannot add documents
      // through this call.
      if (!object.isObject() || it == byGuid.end()) continue;
      Document& d = *it->second;
      d.updateSequenceNum = Int64Or(object, "updateSequenceNum");
      d.createTime = Int64Or(object, "createTime");
      d.updateTime = Int64Or(object, "updateTime");
      int32_t deleted = 0;
      Tool::GetIntJson(&object, "deleted", deleted);
      // The server's state replaces the local one, so a document picked as recycled may come out
      // with another state. localDataStatus stays as it was.
      d.deleted = deleted;
      d.lastSyncTime = TextOr(object, "lastSyncTime");
      d.name = TextOr(object, "name");
      d.mime = TextOr(object, "mime");
      d.documentKey = TextOr(object, "documentKey");
      d.domainAddr = TextOr(object, "domainAddr");
      d.documentSize = Int64Or(object, "documentSize");
    }
    return true;
  });
}

// Shared by GetCloudDocInfos and the backwards listing. On true, reply["data"] is an array,
// possibly empty, which is why both callers loop over it without testing its type.
bool DocBServerWorker::PostForList(const std::string& url, const Json::Value& request, Json::Value& reply) {
  std::string replyText;
  bool threw = false;
  if (!TryPost(url, SystemTool::IO::WriteJson(request), replyText, threw)) {
    if (!threw) OLOG_WARN("GetDocumentInfos fail");
    return false;
  }
  SystemTool::ReplyEnvelope::Options options;
  options.reading = SystemTool::ReplyEnvelope::CodeReading::MissingAsZero;
  const auto r = SystemTool::ReplyEnvelope::Check(replyText, options, reply);
  using Fault = SystemTool::ReplyEnvelope::Fault;
  if (r.fault == Fault::NotJson) {
    OLOG_WARN("Parse json error :%s ", SystemTool::ReplyEnvelope::ForLog(replyText));
    return false;
  }
  if (r.fault == Fault::Refused) {
    OLOG_WARN("CheckResCode failed ,%d-%s", static_cast<int>(r.code), r.msg);
    return false;
  }
  // isObject has to come before isMember, which jsoncpp allows only on an object or null.
  if (!reply.isObject() || !reply.isMember("data")) {
    OLOG_WARN("Json is error,has no data ,%s", SystemTool::ReplyEnvelope::ForLog(replyText));
    return false;
  }
  // Data that is present but not an array, such as null, also gives false, here without a log
  // line.
  return reply["data"].isArray();
}

}  // namespace SyncService
