// The preUpload request built from a cloud record, the album id of a prepared body, and the reply
// written back into the item's two rows.
#include <json/json.h>

#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "Plugins/GalleryWeave/Module/SyncUp/SyncUp.h"
#include "base/Clock/DateTime.h"
#include "base/IO/Directory.h"
#include "base/IO/JsonMember.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/Redact.h"
#include "base/SqlText.h"
#include "base/Sync/ReplyEnvelope.h"

namespace AlbumSpace {

namespace {

// Records of this mediaType also send dimension and livePhotoHash.
constexpr int kMediaTypeLivePhoto = 3;

// UTC milliseconds. createTime and date_uploaded use this value as it is.
std::int64_t NowMs() {
  return SystemTool::Clock::DateTime::Now(true, SystemTool::Clock::DateRegion::Utc).ToMsTime_t();
}
// Whole seconds: the integer division drops the rest, so 1700000000999 becomes 1700000000.
std::int64_t NowSeconds() { return NowMs() / 1000; }

}  // namespace

// The record is parsed before the first assignment, so a text that does not parse leaves req
// untouched. Checksum, checksum version and file size come from "storage", the two client dates
// from "extAttrMap", and the rest from the top level or the clock.
int SyncUp::GetPreUploadJsonData(stPreUploadReq& req, const std::string& record) {
  using namespace SystemTool::JsonMember;
  Json::Value root;
  std::string error;
  if (!SystemTool::ReplyEnvelope::Parse(record, root, error)) {
    OLOG_INFO(" %s", error);
    return 0;
  }
  const Json::Value& storage = Member(root, "storage");
  const Json::Value& ext = Member(root, "extAttrMap");
  req.cameraRefocus = GetInt(root, "cameraRefocus");
  req.checkSum = GetString(storage, "singleFilePartCheckSum");
  req.checkSumVersion = GetString(storage, "checkSumVersion");
  req.classification = GetInt(root, "classification");
  req.clientBucketDisplayName = GetString(root, "clientBucketDisplayName");
  // Bucket ids pass 32 bits; a narrower read would send them as 0.
  req.clientBucketId = GetInt64(root, "clientBucketId");
  req.clientCreateTime = GetInt64(root, "clientCreateTime");
  // Taken from the clock, in seconds. The record's own modification time travels separately in
  // extAttrMapClientModifiedTime.
  req.clientModifiedTime = NowSeconds();
  req.clientPath = GetString(root, "clientPath");
  req.clientPathAlias = GetString(root, "clientPathAlias");
  req.clientPathMode = GetInt(root, "clientPathMode");
  req.damagedProgress = false;
  req.deviceModel = GetString(root, "deviceModel");
  req.duration = GetInt(root, "duration");
  req.extAttrMapClientDateAddTime = GetString(ext, "clientDateAddTime");
  req.extAttrMapClientModifiedTime = GetString(ext, "clientModifiedTime");
  req.facing = GetInt(root, "facing");
  req.fileName = GetString(root, "fileName");
  req.fileSize = GetInt64(storage, "totalSize");
  req.fullView = GetInt(root, "fullView");
  req.groupId = GetString(root, "groupId");
  req.groupType = GetInt(root, "groupType");
  req.width = GetInt(root, "width");
  req.height = GetInt(root, "height");
  req.indexInGroup = GetInt(root, "indexInGroup");
  req.isLivePhoto = GetInt(root, "isLivePhoto");
  req.latitude = GetDouble(root, "latitude");
  req.longitude = GetDouble(root, "longitude");
  req.mediaFormat = GetString(root, "mediaFormat");
  req.mediaType = GetInt(root, "mediaType");
  req.orientation = GetInt(root, "orientation");
  req.requestSource = GetString(root, "requestSource");
  // For other media types these two fields keep what req held before the call.
  if (req.mediaType == kMediaTypeLivePhoto) {
    req.dimension = GetString(root, "dimension");
    req.livePhotoHash = GetString(root, "livePhotoHash");
  }
  req.folderId = GetString(root, "folderId");
  req.clientSource = GetString(root, "clientSource");
  // Milliseconds here, but seconds in clientModifiedTime above; the two units must not be mixed.
  req.createTime = NowMs();
  return 0;
}

// Puts the album id into the body's "folderId". An id passed in is used as it is; an empty one is
// looked up by the directory of originalData and handed back through folderId. On false the body
// is unchanged, but folderId and the item's row may already hold the id found, since the lookup
// comes before the parse.
bool SyncUp::PerfectFolderId(std::string& body, const std::string& originalData, std::int64_t id,
                             std::string& folderId) {
  if (!m_db) return false;
  if (folderId.empty()) {
    const std::string folder = SystemTool::IO::Directory::GetDirBy(originalData);
    std::vector<stAlbumFolderData> albums;
    m_db->QueryFolder("clientPath=" + SystemTool::SqlText::Literal(folder), albums, kFirstPage, kPageSize);
    if (albums.empty()) {
      OLOG_WARN("folder table no exist[%s]", folder);
      return false;
    }
    // When several albums share the path, the first row decides.
    folderId = albums.front().folderId;
    // Only an id found here is written to the item's row; one the caller passed in is not.
    stAlbumFrontData row;
    row._id = id;
    row.folderId = folderId;
    m_db->UpdateFront(row, false, true);
  }
  Json::Value root;
  std::string error;
  if (!SystemTool::ReplyEnvelope::Parse(body, root, error)) {
    OLOG_INFO(" %s", error);
    return false;
  }
  // jsoncpp throws when a named member is set on an array or a plain value, so anything but an
  // object is turned away first.
  if (!root.isObject()) {
    OLOG_INFO(" preUpload body is no object");
    return false;
  }
  root["folderId"] = folderId;
  body = SystemTool::IO::WriteJson(root);
  return true;
}

// Writes the reply's meta id and dates to the front row with this id. The reply's version is taken
// over only when versionFlag is 1.
bool SyncUp::UpdateFrontData(std::int64_t id, stPreUploadResp& resp, int versionFlag) {
  if (!m_db) return false;
  Json::Value ext(Json::objectValue);
  ext["clientDateAddTime"] = resp.clientDateAddTime;
  ext["clientModifiedTime"] = resp.clientModifiedTime;
  stAlbumFrontData row;
  row._id = id;
  row.metaId = ReplyMetaId(resp);
  // The two dates share one column as a JSON object text.
  row.extAttrMap = SystemTool::IO::WriteJson(ext);
  if (versionFlag == 1) row.version = resp.version;
  return m_db->UpdateFront(row, false, true);
}

// The local row is tied to the front row through front_id. localExists chooses between update and
// insert and is not checked here, so the caller must have looked the row up first.
bool SyncUp::UpdateLocalData(std::int64_t id, const std::string& data, const stPreUploadResp resp,
                             bool localExists) {
  if (!m_db) return false;
  stAlbumLocalData row;
  row.front_id = id;
  row.md5 = resp.singleFilePartCheckSum;
  row.date_uploaded = NowMs();
  row.md5_version = resp.checkSumVersion;
  row.data_url = resp.uploadUrl;
  row.need_as_part = resp.needAsPart ? 1 : 0;
  row.part_size = resp.partSize;
  // Nothing reads the storage secrets back; they stay out of the file.
  row.pre_upload_result = MaskDataSecrets(data);
  row.clientCreateTime = resp.clientCreateTime;
  row.bucket_id = std::to_string(resp.clientBucketId);
  row.camera_refocus = resp.cameraRefocus;
  row.live_photo = resp.livePhotoHash;
  row.is_live_photo = resp.isLivePhoto;
  if (localExists) return m_db->UpdateLocal(row);
  return m_db->InsertLocal(row, true);
}

// Follows mediaMeta, directCfg and stsTokenInfo down to the secrets. A text that parses comes back
// rewritten by WriteJson, so its spacing may differ from the input even when nothing was masked.
std::string SyncUp::MaskDataSecrets(const std::string& data) {
  if (data.empty()) return data;
  Json::Value root;
  std::string errors;
  if (!SystemTool::ReplyEnvelope::Parse(data, root, errors) || !root.isObject()) {
    // A text we cannot read is not stored: it might carry the secrets in any shape.
    return SystemTool::DescribeBody(data.size());
  }
  // The pointer moves inside root itself, so a mask set through it shows up when root is written.
  // isObject is asked before isMember because jsoncpp throws when a plain value is asked for a
  // member.
  Json::Value* sts = &root;
  for (const char* key : {"mediaMeta", "directCfg", "stsTokenInfo"}) {
    if (!sts->isObject() || !sts->isMember(key)) return SystemTool::IO::WriteJson(root);
    sts = &(*sts)[key];
  }
  // A stsTokenInfo that is, for example, a plain string has no members to pick from, so it is
  // masked as a whole.
  if (!sts->isObject()) {
    *sts = SystemTool::kMask;
    return SystemTool::IO::WriteJson(root);
  }
  // The isMember test keeps the mask from adding absent members: {"akid":"x","region":"r"} gets a
  // masked akid, keeps region and gains no stsToken.
  for (const char* key : {"stsToken", "akid", "aksec"})
    if (sts->isMember(key)) (*sts)[key] = SystemTool::kMask;
  return SystemTool::IO::WriteJson(root);
}

}  // namespace AlbumSpace
