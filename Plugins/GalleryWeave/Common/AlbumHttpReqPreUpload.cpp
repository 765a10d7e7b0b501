// The pre-upload: announces a file and reads the cloud's answer into the reply record in place.
#include <json/json.h>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/AlbumReplyRead.h"
#include "base/IO/JsonDocument.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/Redact.h"

namespace AlbumSpace {

namespace {

const char* const kPreUploadPath = "/talbum/api/suite/pc/meta/preUpload.do";

using namespace ReplyRead;

void FillMediaMeta(const Json::Value& m, stPreUploadResp& r) {
  r.id = Int64(m, "id");
  r.createTime = Int64(m, "createTime");
  r.modifiedTime = Int64(m, "modifiedTime");
  r.creator = Text(m, "creator");
  r.modifier = Text(m, "modifier");
  r.userId = Text(m, "userId");
  r.clientPath = Text(m, "clientPath");
  r.fileName = Text(m, "fileName");
  r.clientPathAlias = Text(m, "clientPathAlias");
  r.clientPathMode = Int(m, "clientPathMode");
  r.mediaFormat = Text(m, "mediaFormat");
  r.mediaType = Int(m, "mediaType");
  r.deviceModel = Text(m, "deviceModel");
  r.duration = Int64(m, "duration");
  r.width = Int(m, "width");
  r.height = Int(m, "height");
  r.clientCreateTime = Int64(m, "clientCreateTime");
  r.status = Int(m, "status");
  r.metaId = Text(m, "metaId");
  r.version = Int64(m, "version");
  r.groupId = Text(m, "groupId");
  r.indexInGroup = Int(m, "indexInGroup");
  r.groupType = Int(m, "groupType");
  r.orientation = Int(m, "orientation");
  r.fullView = Int(m, "fullView");
  r.isLivePhoto = Int(m, "isLivePhoto");
  r.facing = Int(m, "facing");
  r.classification = Int(m, "classification");
  r.clientBucketId = Int64(m, "clientBucketId");
  r.clientBucketDisplayName = Text(m, "clientBucketDisplayName");
  r.longitude = Double(m, "longitude");
  r.latitude = Double(m, "latitude");
  r.cameraRefocus = Int(m, "cameraRefocus");
}

void FillStorage(const Json::Value& s, stPreUploadResp& r) {
  r.storeUnitId = Text(s, "storeUnitId");
  r.totalSize = Int64(s, "totalSize");
  r.partsCount = Int(s, "partsCount");
  r.nStoragePartSize = Int64(s, "nStoragePartSize");
  r.singleFilePartCheckSum = Text(s, "singleFilePartCheckSum");
  r.checkSumVersion = Text(s, "checkSumVersion");
  r.storeType = Int(s, "storeType");
  r.storageDelete = Bool(s, "delete");
}

void FillDirectCfg(const Json::Value& d, stPreUploadResp& r) {
  r.directOperator = Int(d, "operator");
  if (Has(d, "stsTokenInfo")) {
    const Json::Value& t = Member(d, "stsTokenInfo");
    r.stsToken = Text(t, "stsToken");
    r.akid = Text(t, "akid");
    r.aksec = Text(t, "aksec");
    r.dueToMills = Int64(t, "dueToMills");
    r.cache = Bool(t, "cache");
  }
  r.endpoint = Text(d, "endpoint");
  r.bucket = Text(d, "bucket");
  r.encryptMode = Int(d, "encryptMode");
  r.encryptWord = Text(d, "encryptWord");
  r.encryptCbcVector = Text(d, "encryptCbcVector");
  r.thumbRootPath = Text(d, "thumbRootPath");
  r.fileRootPath = Text(d, "fileRootPath");
  r.callbackUrl = Text(d, "callbackUrl");
  if (Has(d, "extendMap")) {
    const Json::Value& x = Member(d, "extendMap");
    r.e = Text(x, "e");
    r.k = Text(x, "k");
    r.m = Text(x, "m");
  }
}

}  // namespace

bool AlbumHttpReq::PreUploadReqFromData(stPreUploadReq& req, stPreUploadResp& resp, std::string& data) {
  Json::Value body(Json::objectValue);
  body["cameraRefocus"] = req.cameraRefocus;
  body["checkSum"] = req.checkSum;
  body["checkSumVersion"] = req.checkSumVersion;
  body["classification"] = req.classification;
  body["clientBucketDisplayName"] = req.clientBucketDisplayName;
  body["clientBucketId"] = static_cast<Json::Int64>(req.clientBucketId);
  body["clientCreateTime"] = static_cast<Json::Int64>(req.clientCreateTime);
  body["clientModifiedTime"] = static_cast<Json::Int64>(req.clientModifiedTime);
  body["clientPath"] = req.clientPath;
  body["clientPathAlias"] = req.clientPathAlias;
  body["clientPathMode"] = req.clientPathMode;
  body["damagedProgress"] = req.damagedProgress ? 1 : 0;
  body["deviceModel"] = req.deviceModel;
  body["duration"] = req.duration;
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
  std::string text = SystemTool::IO::JsonDocument(body).ToJson();
  return PreUploadReq(text, resp, data);
}

bool AlbumHttpReq::PreUploadReqFromJson(std::string& body, stPreUploadResp& resp, std::string& data) {
  return PreUploadReq(body, resp, data);
}

bool AlbumHttpReq::PreUploadReq(std::string& body, stPreUploadResp& resp, std::string& data) {
  const RequestTexts texts = {"%s", "no data[%s]", "code[%s]"};
  return ApiRequest("PreUploadReq", kPreUploadPath, body, texts, DataForm::Required,
                    [&](const Json::Value& root, const std::string& reply) {
                      const Json::Value& d = Member(root, "data");
                      data = SystemTool::IO::WriteJson(d);
                      resp.needUpload = Bool(d, "needUpload");
                      resp.needCreateThumb = Bool(d, "needCreateThumb");
                      if (!Has(d, "mediaMeta")) {
                        OLOG_AT_IN("PreUploadReq", 4, OLMAR_EMPTY_STRING, false, " no data[%s]",
                                   SystemTool::MaskReplyForLog(reply));
                        return false;
                      }
                      const Json::Value& meta = Member(d, "mediaMeta");
                      FillMediaMeta(meta, resp);
                      if (Has(meta, "storage")) FillStorage(Member(meta, "storage"), resp);
                      if (Has(meta, "extAttrMap")) {
                        const Json::Value& ext = Member(meta, "extAttrMap");
                        resp.clientDateAddTime = Text(ext, "clientDateAddTime");
                        resp.clientModifiedTime = Text(ext, "clientModifiedTime");
                      }
                      resp.hidden = Bool(meta, "hidden");
                      resp.metaDelete = Bool(meta, "delete");
                      resp.dataMetaId = Text(d, "metaId");
                      resp.needAsPart = Bool(d, "needAsPart");
                      resp.partSize = Int64(d, "partSize");
                      resp.uploadUrl = Text(d, "uploadUrl");
                      resp.spaceNotEnough = Bool(d, "spaceNotEnough");
                      if (Has(meta, "directCfg")) FillDirectCfg(Member(meta, "directCfg"), resp);
                      resp.uploaded = Bool(d, "uploaded");
                      resp.livePhotoHash = Text(meta, "livePhotoHash");
                      return true;
                    });
}

}  // namespace AlbumSpace
