// Edits of one cloud item: metadata, trash, restore and removal; and the storage usage.
#include <json/json.h>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "base/IO/JsonDocument.h"
#include "base/IO/JsonMember.h"
#include "base/LogHeader.h"
#include "base/Redact.h"

namespace AlbumSpace {

namespace {

// ApiRequest takes these paths alone; no address is joined to them here.
const char* const kUpdatePath = "/talbum/api/suite/pc/meta/update.do";
const char* const kMoveToTrashPath = "/talbum/api/suite/pc/meta/moveToTrash.do";
const char* const kRestoreFromTrashPath = "/talbum/api/suite/pc/meta/restoreFromTrash.do";
const char* const kRemovePermanentPath = "/talbum/api/suite/pc/meta/removePermanent.do";
const char* const kStorageDetailPath = "/talbum/api/suite/pc/storage/storageDetailNew.do";

// The members both edits send when they are set; "always" sends the last five whatever they hold.
Json::Value EditBody(const stFileUpdateReq& r, bool always) {
  Json::Value b(Json::objectValue);
  // metaId, version and removeStatus go out in every edit, whatever they hold.
  b["metaId"] = r.metaId;
  // An empty text or a negative number means "not set" and is left out. Zero is a value:
  // orientation 0 is sent, orientation -1 is not.
  if (!r.clientPath.empty()) b["clientPath"] = r.clientPath;
  if (!r.clientPathAlias.empty()) b["clientPathAlias"] = r.clientPathAlias;
  if (r.orientation >= 0) b["orientation"] = r.orientation;
  if (r.classification >= 0) b["classification"] = r.classification;
  if (r.clientBucketId >= 0) b["clientBucketId"] = static_cast<Json::Int64>(r.clientBucketId);
  if (!r.clientBucketDisplayName.empty()) b["clientBucketDisplayName"] = r.clientBucketDisplayName;
  if (!r.newFileName.empty()) b["newFileName"] = r.newFileName;
  if (!r.thumbnail.empty()) b["thumbnail"] = r.thumbnail;
  if (r.thumbnailMode >= 0) b["thumbnailMode"] = r.thumbnailMode;
  // The cast picks JsonCpp's 64-bit integer type; a plain long long can be ambiguous between the
  // Value constructors on some platforms.
  b["version"] = static_cast<Json::Int64>(r.version);
  b["removeStatus"] = r.removeStatus;
  // With always set, unset members are sent as they stand, for example folderId "" and groupType
  // -1. Without it they follow the same rule as the members above.
  if (always || !r.folderId.empty()) b["folderId"] = r.folderId;
  if (always || r.clientPathMode >= 0) b["clientPathMode"] = r.clientPathMode;
  if (always || !r.groupId.empty()) b["groupId"] = r.groupId;
  if (always || r.groupType >= 0) b["groupType"] = r.groupType;
  if (always || r.indexInGroup >= 0) b["indexInGroup"] = r.indexInGroup;
  return b;
}

// Shared by restore and permanent removal of one item. The version is a number here, while the
// batch jobs for removal and restore send it as text.
Json::Value MetaVersionBody(const std::string& metaId, long long version) {
  Json::Value b(Json::objectValue);
  b["metaId"] = metaId;
  b["version"] = static_cast<Json::Int64>(version);
  return b;
}

}  // namespace

// Data step shared by the edits that report a new version. A reply with
// {"data":{"currentCloudMeta":{"version":7}}} sets version to 7. Without currentCloudMeta the
// request fails and version keeps its old value.
bool AlbumHttpReq::CurrentCloudMetaVersion(const char* operation, const Json::Value& root, const std::string& reply,
                                           long long& version) {
  const Json::Value& data = SystemTool::JsonMember::Member(root, "data");
  if (!SystemTool::JsonMember::Has(data, "currentCloudMeta")) {
    // Logged under the caller's operation name, so the record shows which edit got the incomplete
    // reply; the reply is masked first.
    OLOG_AT_IN(operation, 2, OLMAR_EMPTY_STRING, false, " data is empty %s", SystemTool::MaskReplyForLog(reply));
    return false;
  }
  version = SystemTool::JsonMember::GetInt64(SystemTool::JsonMember::Member(data, "currentCloudMeta"), "version");
  return true;
}

// Sends the full form of the body. DataForm::None makes no demand on "data", so the step itself
// has to check for what it reads.
bool AlbumHttpReq::FileUpdateReq(stFileUpdateReq& req, long long& version) {
  return ApiRequest("FileUpdateReq", kUpdatePath, SystemTool::IO::JsonDocument(EditBody(req, true)).ToJson(),
                    kPlainTexts, DataForm::None, [&](const Json::Value& root, const std::string& reply) {
                      return CurrentCloudMetaVersion("FileUpdateReq", root, reply, version);
                    });
}

// Sends the short form of the body, and with no data step an accepted code is enough for success.
// No new version comes back to the caller.
bool AlbumHttpReq::MoveToTrashReq(stFileUpdateReq& req) {
  return ApiRequest("MoveToTrashReq", kMoveToTrashPath, SystemTool::IO::JsonDocument(EditBody(req, false)).ToJson(),
                    kPlainTexts, DataForm::None, nullptr);
}

// version is the one the caller holds; newVersion is written only when the reply carries
// currentCloudMeta.
bool AlbumHttpReq::RestoreFromTrashReq(std::string metaId, long long version, long long& newVersion) {
  return ApiRequest("RestoreFromTrashReq", kRestoreFromTrashPath,
                    SystemTool::IO::JsonDocument(MetaVersionBody(metaId, version)).ToJson(), kPlainTexts,
                    DataForm::None, [&](const Json::Value& root, const std::string& reply) {
                      return CurrentCloudMetaVersion("RestoreFromTrashReq", root, reply, newVersion);
                    });
}

// Same body as the restore, but nothing is read from the reply beyond its code.
bool AlbumHttpReq::RemovePermanentReq(std::string metaId, long long version) {
  return ApiRequest("RemovePermanentReq", kRemovePermanentPath,
                    SystemTool::IO::JsonDocument(MetaVersionBody(metaId, version)).ToJson(), kPlainTexts,
                    DataForm::None, nullptr);
}

// The reply text is handed over unread, and it is filled for refused requests as well, so the
// caller must look at the result before using it.
bool AlbumHttpReq::StorageDetailNewReq(bool showPkg, int, std::string& reply) {
  Json::Value body(Json::objectValue);
  body["showPkg"] = showPkg;
  return ApiRequest("StorageDetailNewReq", kStorageDetailPath, SystemTool::IO::JsonDocument(body).ToJson(), kPlainTexts,
                    DataForm::None, nullptr, &reply);
}

}  // namespace AlbumSpace
