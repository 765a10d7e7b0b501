// Albums, the album order index, item jobs with their progress, and the cloud settings.
#include <json/json.h>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "base/CellParse.h"
#include "base/IO/JsonDocument.h"
#include "base/IO/JsonMember.h"
#include "base/LogHeader.h"
#include "base/Redact.h"

namespace AlbumSpace {

namespace {

// Rename and removal of albums each have two paths: the plain one starts a job and answers with a
// task id, the sync one does the work at once and gives no id.
const char* const kFolderChangesPath = "/talbum/api/suite/pc/folder/folderChanges.do";
const char* const kCreateFolderPath = "/talbum/api/suite/pc/folder/createFolder.do";
const char* const kRenameFolderPath = "/talbum/api/suite/pc/folder/renameFolder.do";
const char* const kRemoveFoldersPath = "/talbum/api/suite/pc/folder/removeFolders.do";
const char* const kSyncRenameFolderPath = "/talbum/api/suite/pc/folder/syncRenameFolder.do";
const char* const kSyncRemoveFolderPath = "/talbum/api/suite/pc/folder/syncRemoveFolder.do";
const char* const kSetIndexPath = "/talbum/api/suite/pc/folder/refresh/index.do";
const char* const kGetIndexPath = "/talbum/api/suite/pc/folder/index.do";
const char* const kMoveMetasPath = "/talbum/api/suite/pc/meta/moveMetas.do";
const char* const kRemoveMetasPath = "/talbum/api/suite/pc/meta/removeMetas.do";
const char* const kRestoreMetasPath = "/talbum/api/suite/pc/meta/restoreMetas.do";
const char* const kProgressPath = "/talbum/api/suite/pc/meta/progress.do";
const char* const kGetCfgPath = "/talbum/api/suite/pc/system/getCfg.do";

constexpr int kSecondsPerDay = 86400;
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerMinute = 60;

// A body without members goes out as an empty text, not as "{}".
std::string BodyText(const Json::Value& body) {
  // JsonCpp's empty() is true for an object without members and for null. This matters for the
  // requests built from lists: no folders or no items means no member, and so an empty text.
  return body.empty() ? std::string() : SystemTool::IO::JsonDocument(body).ToJson();
}

// Used for the rename job and for the rename at once, so a member added here reaches both paths.
Json::Value RenameBody(const std::string& folderId, const std::string& folderName, const std::string& clientPath,
                       long long clientBucketId, long long version) {
  Json::Value b(Json::objectValue);
  b["folderId"] = folderId;
  b["folderName"] = folderName;
  b["clientPath"] = clientPath;
  b["clientBucketId"] = static_cast<Json::Int64>(clientBucketId);
  b["version"] = static_cast<Json::Int64>(version);
  return b;
}

// Removal and restore send versions as decimal texts.
Json::Value MetaIdsBody(const std::vector<stMetaDataItem>& items) {
  Json::Value b(Json::objectValue);
  // The "metaIds" array comes into being with the first append, as JsonCpp turns the missing
  // member into an array. An empty list therefore leaves the body without "metaIds", not with an
  // empty array.
  for (const auto& item : items) {
    Json::Value entry(Json::objectValue);
    entry["metaId"] = item.metaId;
    // Version 12 goes out as "12"; MetaMoveReq sends the same field as a number.
    entry["version"] = std::to_string(item.version);
    b["metaIds"].append(entry);
  }
  return b;
}

}  // namespace

// Common end of the requests that start a job: their reply holds the task id as "data" itself, so
// {"code":0,"data":"t1"} sets out to "t1". That id is what ProgressReq takes. When "data" is
// absent the request fails and out keeps its old value.
bool AlbumHttpReq::DataAsText(const char* operation, const std::string& path, const std::string& body,
                              std::string& out) {
  return ApiRequest(operation, path, body, kPlainTexts, DataForm::None,
                    [&](const Json::Value& root, const std::string& reply) {
                      if (!SystemTool::JsonMember::Has(root, "data")) {
                        OLOG_AT_IN(operation, 2, OLMAR_EMPTY_STRING, false, " data is empty %s",
                                   SystemTool::MaskReplyForLog(reply));
                        return false;
                      }
                      out = SystemTool::JsonMember::GetString(root, "data");
                      return true;
                    });
}

// True means only that a reply came. Its code and content are not looked at here, so the caller
// has to parse reply before trusting the changes. debug asks for tracing from the first send on.
bool AlbumHttpReq::FolderChangesReq(long long version, int length, std::string& reply, bool debug) {
  Json::Value body(Json::objectValue);
  body["version"] = static_cast<Json::Int64>(version);
  body["length"] = length;
  return TracedPost(kFolderChangesPath, SystemTool::IO::JsonDocument(body).ToJson(), reply, debug);
}

bool AlbumHttpReq::CreateFolderReq(const std::string& folderName, const std::string& clientPath,
                                   long long clientBucketId, int clientPathMode,
                                   const std::string& clientBucketDisplayName, std::string& folderId,
                                   bool changeAccount, long long index) {
  Json::Value body(Json::objectValue);
  body["folderName"] = folderName;
  body["clientPath"] = clientPath;
  body["clientBucketId"] = static_cast<Json::Int64>(clientBucketId);
  body["clientPathMode"] = clientPathMode;
  body["clientBucketDisplayName"] = clientBucketDisplayName;
  body["changeAccount"] = changeAccount;
  // Index 0 is a real position and is sent; a negative index leaves the member out.
  if (index >= 0) body["index"] = static_cast<Json::Int64>(index);
  // A "data" that is no object fails before folderId is touched, so no old id passes for a new one.
  return ApiRequest("CreateFolderReq", kCreateFolderPath, BodyText(body), kPlainTexts, DataForm::Optional,
                    [&](const Json::Value& root, const std::string&) {
                      folderId = SystemTool::JsonMember::GetString(SystemTool::JsonMember::Member(root, "data"), "folderId");
                      OLOG_AT_IN("CreateFolderReq", 2, OLMAR_EMPTY_STRING, false,
                                 " create[req] folderId[%s] FolderName[%s] clientPath[%s] ok", folderId, folderName,
                                 clientPath);
                      return true;
                    });
}

// Success means the job was accepted, not that the album has its new name yet; taskId is for
// asking how the job stands.
bool AlbumHttpReq::RenameFolderReq(const std::string& folderId, const std::string& folderName,
                                   const std::string& clientPath, long long clientBucketId, std::string& taskId,
                                   long long version) {
  return DataAsText("RenameFolderReq", kRenameFolderPath,
                    BodyText(RenameBody(folderId, folderName, clientPath, clientBucketId, version)), taskId);
}

// Each album goes with the version the caller knows, as a number. An empty list is not caught
// here: the request is still sent, with an empty body.
bool AlbumHttpReq::RemoveFolderReq(const std::vector<stDeleteFolderReq>& folders, std::string& taskId) {
  Json::Value body(Json::objectValue);
  for (const auto& folder : folders) {
    Json::Value entry(Json::objectValue);
    entry["folderId"] = folder.folderId;
    entry["version"] = static_cast<Json::Int64>(folder.version);
    body["folderIds"].append(entry);
  }
  return DataAsText("RemoveFolderReq", kRemoveFoldersPath, BodyText(body), taskId);
}

// Same body as RenameFolderReq, but there is no task to follow: an accepted code is the whole
// answer, and the data step only writes the success record.
bool AlbumHttpReq::SyncRenameFolderReq(const std::string& folderId, const std::string& folderName,
                                       const std::string& clientPath, long long clientBucketId, long long version) {
  return ApiRequest("SyncRenameFolderReq", kSyncRenameFolderPath,
                    BodyText(RenameBody(folderId, folderName, clientPath, clientBucketId, version)), kPlainTexts,
                    DataForm::None, [&](const Json::Value&, const std::string&) {
                      OLOG_AT_IN("SyncRenameFolderReq", 2, OLMAR_EMPTY_STRING, false,
                                 " ReName[req] folderId[%s] FolderName[%s] clientPath[%s] ok", folderId, folderName,
                                 clientPath);
                      return true;
                    });
}

// Takes a single album, whose id and version stand at the top of the body and not in a "folderIds"
// array as in the job form.
bool AlbumHttpReq::SyncRemoveFoldersReq(const stDeleteFolderReq& folder) {
  Json::Value body(Json::objectValue);
  body["folderId"] = folder.folderId;
  body["version"] = static_cast<Json::Int64>(folder.version);
  return ApiRequest("SyncRemoveFoldersReq", kSyncRemoveFolderPath, BodyText(body), kPlainTexts, DataForm::None,
                    [&](const Json::Value&, const std::string&) {
                      OLOG_AT_IN("SyncRemoveFoldersReq", 2, OLMAR_EMPTY_STRING, false,
                                 " delete[req] FolderId[%s] Version[%lld] ok", folder.folderId,
                                 static_cast<long long>(folder.version));
                      return true;
                    });
}

bool AlbumHttpReq::SetIndex(long long index) {
  Json::Value body(Json::objectValue);
  body["index"] = static_cast<Json::Int64>(index);
  // Any "data", null included, is an answer; nothing is read from it.
  return ApiRequest("SetIndex", kSetIndexPath, BodyText(body), kPlainTexts, DataForm::None,
                    [](const Json::Value& root, const std::string& reply) {
                      // Only the presence of the member is tested, not its type, which is why the
                      // form is None: Optional or Required would also demand an object.
                      if (SystemTool::JsonMember::Has(root, "data")) return true;
                      OLOG_AT_IN("SetIndex", 4, OLMAR_EMPTY_STRING, false, " no data[%s]",
                                 SystemTool::MaskReplyForLog(reply));
                      return false;
                    });
}

// The request has no parameters and goes out with an empty body. index is written only from an
// accepted reply.
bool AlbumHttpReq::GetIndex(long long& index) {
  return ApiRequest("GetIndex", kGetIndexPath, std::string(), kPlainTexts, DataForm::Required,
                    [&](const Json::Value& root, const std::string&) {
                      // Required has already made sure that "data" is an object, so it is read
                      // directly without a check of its own.
                      index = SystemTool::JsonMember::GetInt64(root["data"], "index");
                      return true;
                    });
}

// Items may come from different groups, so groupId is sent per item, while the target album and
// the operation hold for the whole list. An empty list leaves out "sourceMetaIdList".
bool AlbumHttpReq::MetaMoveReq(stMetaMoveReq& req, std::string& taskId) {
  Json::Value body(Json::objectValue);
  body["destFolderId"] = req.destFolderId;
  body["operate"] = req.operate;
  for (const auto& item : req.sourceMetaIdList) {
    Json::Value entry(Json::objectValue);
    entry["metaId"] = item.metaId;
    entry["version"] = static_cast<Json::Int64>(item.version);
    entry["groupId"] = item.groupId;
    body["sourceMetaIdList"].append(entry);
  }
  return DataAsText("MetaMoveReq", kMoveMetasPath, BodyText(body), taskId);
}

bool AlbumHttpReq::RemoveMetaReq(stMetaDeleteReq& req, std::string& taskId) {
  Json::Value body = MetaIdsBody(req.metaIds);
  // Always sent, so this body is never empty, even for an empty item list.
  body["forever"] = req.forever;
  // force is sent only when it is true; false is expressed by leaving the member out.
  if (req.force) body["force"] = true;
  return DataAsText("RemoveMetaReq", kRemoveMetasPath, BodyText(body), taskId);
}

// With no items the body has no member at all and goes out as an empty text.
bool AlbumHttpReq::RestoreMetaReq(stMetaRestoreReq& req, std::string& taskId) {
  return DataAsText("RestoreMetaReq", kRestoreMetasPath, BodyText(MetaIdsBody(req.metaIds)), taskId);
}

// One look at a job, without waiting or repeating. The caller asks again until finish is true and
// can take its pause from suggestWaitMill.
bool AlbumHttpReq::ProgressReq(const std::string& taskId, bool& finish, long long& suggestWaitMill,
                               std::vector<stMetaDataItem>& items) {
  Json::Value body(Json::objectValue);
  body["taskId"] = taskId;
  // Optional: a "data" that is no object fails before any out value is written.
  return ApiRequest("ProgressReq", kProgressPath, BodyText(body), kPlainTexts, DataForm::Optional,
                    [&](const Json::Value& root, const std::string& reply) {
                      const Json::Value& data = SystemTool::JsonMember::Member(root, "data");
                      // The Optional form lets a reply without "data" through, so absence and null
                      // are sorted out here. Both fail the request with finish, suggestWaitMill
                      // and items untouched; they differ only in the log record.
                      if (!SystemTool::JsonMember::Has(root, "data") || data.isNull()) {
                        if (SystemTool::JsonMember::Has(root, "data")) {
                          OLOG_AT_IN("ProgressReq", 4, OLMAR_EMPTY_STRING, false, " no data[%s]",
                                     SystemTool::MaskReplyForLog(reply));
                        } else {
                          OLOG_AT_IN("ProgressReq", 2, OLMAR_EMPTY_STRING, false, " data is empty %s",
                                     SystemTool::MaskReplyForLog(reply));
                        }
                        return false;
                      }
                      finish = SystemTool::JsonMember::GetBool(data, "finish");
                      suggestWaitMill = SystemTool::JsonMember::GetInt64(data, "suggestWaitMill");
                      // While the job is still running the call succeeds, but items gets nothing.
                      if (!finish) return true;
                      // The result sits in a second "data" inside the first. With finish true and
                      // {"data":{"sucList":[{"metaId":"a","version":"5"}]}} inside the outer
                      // object, one item "a" with version 5 is added.
                      const Json::Value& list = SystemTool::JsonMember::Member(SystemTool::JsonMember::Member(data, "data"), "sucList");
                      // A finished job without a list of done items is still a success.
                      if (!list.isArray()) return true;
                      for (const auto& entry : list) {
                        stMetaDataItem item;
                        item.metaId = SystemTool::JsonMember::GetString(entry, "metaId");
                        // The version comes as text here, the same form in which MetaIdsBody sends
                        // it.
                        item.version = SystemTool::CellParse::ToInt64(SystemTool::JsonMember::GetString(entry, "version"));
                        // Items are appended and the vector is not cleared, so a caller that
                        // reuses it must empty it first. Only metaId and version are filled in.
                        items.push_back(item);
                      }
                      return true;
                    });
}

// Both values are written only when the reply is accepted and its "data" is an object; otherwise
// they keep what the caller put there. The request itself has no parameters.
bool AlbumHttpReq::GetCfgReq(long long& serverTime, int& cleanCycle) {
  return ApiRequest("GetCfgReq", kGetCfgPath, std::string(), kSettingsTexts, DataForm::Required,
                    [&](const Json::Value& root, const std::string&) {
                      const Json::Value& data = root["data"];
                      serverTime = SystemTool::JsonMember::GetInt64(data, "serverTime");
                      cleanCycle = SystemTool::JsonMember::GetInt(data, "cleanCycle");
                      return true;
                    });
}

// Sends nothing: it judges the code that the latest request left behind. Ask right after the
// request in question, since the next one, a download included, overwrites the code. Only 20005
// and 401 count as a refused login; an expired STS token (20006) or any other error still gives
// true.
bool AlbumHttpReq::CheckNetandRetCode() {
  if (m_lastServerCode != kCodeTokenExpired && m_lastServerCode != kCodeUnauthorized) return true;
  OLOG_AT_IN("CheckNetandRetCode", 4, OLMAR_EMPTY_STRING, false, " SyncCorrespond_run login token faild");
  return false;
}

// Splits a number of seconds into a time of day and drops whole days: 93784 leaves 7384 after the
// remainder, which gives 2 hours, 3 minutes and 4 seconds, and 86400 gives three zeros. A negative
// time gives values that are zero or negative, as the C++ remainder keeps the sign: -61 becomes 0,
// -1 and -1.
void AlbumHttpReq::GetCourseTime(int time, int& hours, int& minutes, int& seconds) {
  const int s = time % kSecondsPerDay;
  hours = s / kSecondsPerHour;
  minutes = (s - hours * kSecondsPerHour) / kSecondsPerMinute;
  seconds = s - hours * kSecondsPerHour - minutes * kSecondsPerMinute;
}

}  // namespace AlbumSpace
