// The pre-upload: announces a file and reads the cloud's answer into the reply record in place.
#include <json/json.h>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "base/IO/JsonDocument.h"
#include "base/IO/JsonMember.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/Redact.h"

namespace AlbumSpace {

namespace {

const char* const kPreUploadPath = "/talbum/api/suite/pc/meta/preUpload.do";

using namespace SystemTool::JsonMember;

// Every field listed is assigned on each call, so a record used before loses its old item values
// here. The hidden and delete flags, the live-photo hash and the extended attributes sit in the
// same JSON object but are read by PreUploadReq itself, and a new key can go in either place.
void FillMediaMeta(const Json::Value& m, stPreUploadResp& r) {
  r.id = GetInt64(m, "id");
  r.createTime = GetInt64(m, "createTime");
  r.modifiedTime = GetInt64(m, "modifiedTime");
  r.creator = GetString(m, "creator");
  r.modifier = GetString(m, "modifier");
  r.userId = GetString(m, "userId");
  r.clientPath = GetString(m, "clientPath");
  r.fileName = GetString(m, "fileName");
  r.clientPathAlias = GetString(m, "clientPathAlias");
  r.clientPathMode = GetInt(m, "clientPathMode");
  r.mediaFormat = GetString(m, "mediaFormat");
  r.mediaType = GetInt(m, "mediaType");
  r.deviceModel = GetString(m, "deviceModel");
  r.duration = GetInt64(m, "duration");
  r.width = GetInt(m, "width");
  r.height = GetInt(m, "height");
  r.clientCreateTime = GetInt64(m, "clientCreateTime");
  r.status = GetInt(m, "status");
  r.metaId = GetString(m, "metaId");
  r.version = GetInt64(m, "version");
  r.groupId = GetString(m, "groupId");
  r.indexInGroup = GetInt(m, "indexInGroup");
  r.groupType = GetInt(m, "groupType");
  r.orientation = GetInt(m, "orientation");
  r.fullView = GetInt(m, "fullView");
  r.isLivePhoto = GetInt(m, "isLivePhoto");
  r.facing = GetInt(m, "facing");
  r.classification = GetInt(m, "classification");
  r.clientBucketId = GetInt64(m, "clientBucketId");
  r.clientBucketDisplayName = GetString(m, "clientBucketDisplayName");
  r.longitude = GetDouble(m, "longitude");
  r.latitude = GetDouble(m, "latitude");
  r.cameraRefocus = GetInt(m, "cameraRefocus");
}

// Called only when the item carries a "storage" object; otherwise these fields keep what the
// caller's record already held. The JSON key "delete" is a C++ keyword, hence the different field
// name, and it is separate from the item's own "delete" flag, which lands in metaDelete.
void FillStorage(const Json::Value& s, stPreUploadResp& r) {
  r.storeUnitId = GetString(s, "storeUnitId");
  r.totalSize = GetInt64(s, "totalSize");
  r.partsCount = GetInt(s, "partsCount");
  r.nStoragePartSize = GetInt64(s, "nStoragePartSize");
  r.singleFilePartCheckSum = GetString(s, "singleFilePartCheckSum");
  r.checkSumVersion = GetString(s, "checkSumVersion");
  r.storeType = GetInt(s, "storeType");
  r.storageDelete = GetBool(s, "delete");
}

// Reads the direct-upload settings, with two nested objects that may each be missing. When
// stsTokenInfo or extendMap is absent, its fields are left untouched rather than cleared, so a
// caller that reuses a record has to reset it first.
void FillDirectCfg(const Json::Value& d, stPreUploadResp& r) {
  r.directOperator = GetInt(d, "operator");
  if (Has(d, "stsTokenInfo")) {
    const Json::Value& t = Member(d, "stsTokenInfo");
    r.stsToken = GetString(t, "stsToken");
    r.akid = GetString(t, "akid");
    r.aksec = GetString(t, "aksec");
    r.dueToMills = GetInt64(t, "dueToMills");
    r.cache = GetBool(t, "cache");
  }
  r.endpoint = GetString(d, "endpoint");
  r.bucket = GetString(d, "bucket");
  r.encryptMode = GetInt(d, "encryptMode");
  r.encryptWord = GetString(d, "encryptWord");
  r.encryptCbcVector = GetString(d, "encryptCbcVector");
  r.thumbRootPath = GetString(d, "thumbRootPath");
  r.fileRootPath = GetString(d, "fileRootPath");
  r.callbackUrl = GetString(d, "callbackUrl");
  if (Has(d, "extendMap")) {
    const Json::Value& x = Member(d, "extendMap");
    r.e = GetString(x, "e");
    r.k = GetString(x, "k");
    r.m = GetString(x, "m");
  }
}

}  // namespace

// Builds the JSON body from the record, turns it into text and hands that to PreUploadReq, so this
// entry point and PreUploadReqFromJson share one way of sending and of reading the answer. The
// request record itself is only read.
bool AlbumHttpReq::PreUploadReqFromData(stPreUploadReq& req, stPreUploadResp& resp, std::string& data) {
  Json::Value body(Json::objectValue);
  body["cameraRefocus"] = req.cameraRefocus;
  body["checkSum"] = req.checkSum;
  body["checkSumVersion"] = req.checkSumVersion;
  body["classification"] = req.classification;
  body["clientBucketDisplayName"] = req.clientBucketDisplayName;
  // The cast names JsonCpp's own 64-bit type, so the choice of Json::Value constructor does not
  // depend on which integer type the platform uses for the field. Leaving it out can make the
  // assignment ambiguous on some compilers.
  body["clientBucketId"] = static_cast<Json::Int64>(req.clientBucketId);
  body["clientCreateTime"] = static_cast<Json::Int64>(req.clientCreateTime);
  body["clientModifiedTime"] = static_cast<Json::Int64>(req.clientModifiedTime);
  body["clientPath"] = req.clientPath;
  body["clientPathAlias"] = req.clientPathAlias;
  body["clientPathMode"] = req.clientPathMode;
  // Sent as the number 1 or 0, not as JSON true or false.
  body["damagedProgress"] = req.damagedProgress ? 1 : 0;
  body["deviceModel"] = req.deviceModel;
  body["duration"] = req.duration;
  // The extended attributes travel in an object of their own. clientModifiedTime therefore occurs
  // twice in the body, here and at the top level, and the two are filled from different fields of
  // the request.
  Json::Value ext(Json::objectValue);
  ext["clientDateAddTime"] = req.extAttrMapClientDateAddTime;
  ext["clientModifiedTime"] = req.extAttrMapClientModifiedTime;
  body["extAttrMap"] = ext;
  body["facing"] = req.facing;
  body["fileName"] = req.fileName;
  body["fileSize"] = static_cast<Json::Int64>(req.fileSize);
  body["fullView"] = req.fullView;
  body["groupId"] = req.groupId;
  body["groupType"] = req.groupType;
  body["width"] = req.width;
  body["height"] = req.height;
  body["indexInGroup"] = req.indexInGroup;
  body["isLivePhoto"] = req.isLivePhoto;
  body["latitude"] = req.latitude;
  body["longitude"] = req.longitude;
  body["mediaFormat"] = req.mediaFormat;
  body["mediaType"] = req.mediaType;
  body["orientation"] = req.orientation;
  body["requestSource"] = req.requestSource;
  body["dimension"] = req.dimension;
  body["livePhotoHash"] = req.livePhotoHash;
  body["folderId"] = req.folderId;
  body["clientSource"] = req.clientSource;
  body["createTime"] = static_cast<Json::Int64>(req.createTime);
  // A named variable is needed because PreUploadReq takes the body by non-const reference, to
  // which a temporary cannot bind.
  std::string text = SystemTool::IO::JsonDocument(body).ToJson();
  return PreUploadReq(text, resp, data);
}

// For a caller that already holds the body as text: it goes out as given, with no field looked at
// or added here.
bool AlbumHttpReq::PreUploadReqFromJson(std::string& body, stPreUploadResp& resp, std::string& data) {
  return PreUploadReq(body, resp, data);
}

// Hands the handler below to ApiRequest, which gives it the parsed root and the raw reply. The
// handler captures resp and data by reference and fills them in place, so after a false result
// they may be partly written and should not be read as a whole answer.
bool AlbumHttpReq::PreUploadReq(std::string& body, stPreUploadResp& resp, std::string& data) {
  const RequestTexts texts = {"%s", "no data[%s]", "code[%s]"};
  return ApiRequest("PreUploadReq", kPreUploadPath, body, texts, DataForm::Required,
                    [&](const Json::Value& root, const std::string& reply) {
                      const Json::Value& d = Member(root, "data");
                      // Written before the check for mediaMeta, so the caller has the text of the
                      // "data" member even when the handler then returns false.
                      data = SystemTool::IO::WriteJson(d);
                      resp.needUpload = GetBool(d, "needUpload");
                      resp.needCreateThumb = GetBool(d, "needCreateThumb");
                      // Without the item record there is nothing to upload against, so the answer
                      // is refused. By now only data, needUpload and needCreateThumb have been
                      // set; the other fields still hold what the caller passed in.
                      if (!Has(d, "mediaMeta")) {
                        // The reply is masked before logging because this kind of answer can carry
                        // a storage token and keys, the ones FillDirectCfg reads.
                        OLOG_AT_IN("PreUploadReq", 4, OLMAR_EMPTY_STRING, false, " no data[%s]",
                                   SystemTool::MaskReplyForLog(reply));
                        return false;
                      }
                      const Json::Value& meta = Member(d, "mediaMeta");
                      FillMediaMeta(meta, resp);
                      if (Has(meta, "storage")) FillStorage(Member(meta, "storage"), resp);
                      // These two times are kept as strings, unlike the numeric createTime and
                      // modifiedTime of the item itself.
                      if (Has(meta, "extAttrMap")) {
                        const Json::Value& ext = Member(meta, "extAttrMap");
                        resp.clientDateAddTime = GetString(ext, "clientDateAddTime");
                        resp.clientModifiedTime = GetString(ext, "clientModifiedTime");
                      }
                      resp.hidden = GetBool(meta, "hidden");
                      resp.metaDelete = GetBool(meta, "delete");
                      // "metaId" appears at two levels: this one comes from "data" and is kept
                      // apart from the metaId that FillMediaMeta took from the item.
                      resp.dataMetaId = GetString(d, "metaId");
                      resp.needAsPart = GetBool(d, "needAsPart");
                      resp.partSize = GetInt64(d, "partSize");
                      resp.uploadUrl = GetString(d, "uploadUrl");
                      resp.spaceNotEnough = GetBool(d, "spaceNotEnough");
                      // The direct settings hang below mediaMeta, not below "data" like the values
                      // read just above, so the lookup has to use meta.
                      if (Has(meta, "directCfg")) FillDirectCfg(Member(meta, "directCfg"), resp);
                      resp.uploaded = GetBool(d, "uploaded");
                      resp.livePhotoHash = GetString(meta, "livePhotoHash");
                      return true;
                    });
}

}  // namespace AlbumSpace
