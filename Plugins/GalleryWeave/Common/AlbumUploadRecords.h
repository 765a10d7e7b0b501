#pragma once
// The records of the album client's pre-upload and item edits.
#include <cstdint>
#include <string>

namespace AlbumSpace {

// What the pre-upload announces; each field goes out under the body member of its name.
struct stPreUploadReq {
  int cameraRefocus = 0;
  std::string checkSum;
  std::string checkSumVersion;
  int classification = 0;
  std::string clientBucketDisplayName;
  std::int64_t clientBucketId = 0;
  std::int64_t clientCreateTime = 0;
  std::int64_t clientModifiedTime = 0;
  std::string clientPath;
  std::string clientPathAlias;
  int clientPathMode = 0;
  bool damagedProgress = false;
  std::string deviceModel;
  int duration = 0;
  std::string extAttrMapClientDateAddTime;     // "extAttrMap"."clientDateAddTime"
  std::string extAttrMapClientModifiedTime;    // "extAttrMap"."clientModifiedTime"
  int facing = 0;
  std::string fileName;
  std::int64_t fileSize = 0;
  int fullView = 0;
  std::string groupId;
  int groupType = 0;
  int width = 0;
  int height = 0;
  int indexInGroup = 0;
  int isLivePhoto = 0;
  double latitude = 0;
  double longitude = 0;
  std::string mediaFormat;
  int mediaType = 0;
  int orientation = 0;
  std::string requestSource;
  std::string dimension;
  std::string livePhotoHash;
  std::string folderId;
  std::string clientSource;
  std::int64_t createTime = 0;
};

// The pre-upload's reply, filled in place: members a reply lacks keep their values. Names follow
// the reply's members; the two "delete" and two "metaId" members are told apart by their object.
struct stPreUploadResp {
  bool needUpload = false;       // data
  bool needCreateThumb = false;  // data
  // data.mediaMeta
  std::int64_t id = 0;
  std::int64_t createTime = 0;
  std::int64_t modifiedTime = 0;
  std::string creator;
  std::string modifier;
  std::string userId;
  std::string clientPath;
  std::string fileName;
  std::string clientPathAlias;
  int clientPathMode = 0;
  std::string mediaFormat;
  int mediaType = 0;
  std::string deviceModel;
  std::int64_t duration = 0;
  int width = 0;
  int height = 0;
  std::int64_t clientCreateTime = 0;
  int status = 0;
  std::string metaId;
  std::int64_t version = 0;
  std::string groupId;
  int indexInGroup = 0;
  int groupType = 0;
  int orientation = 0;
  int fullView = 0;
  int isLivePhoto = 0;
  int facing = 0;
  int classification = 0;
  std::int64_t clientBucketId = 0;
  std::string clientBucketDisplayName;
  double longitude = 0;
  double latitude = 0;
  int cameraRefocus = 0;
  // data.mediaMeta.storage
  std::string storeUnitId;
  std::int64_t totalSize = 0;
  int partsCount = 0;
  std::int64_t nStoragePartSize = 0;
  std::string singleFilePartCheckSum;
  std::string checkSumVersion;
  int storeType = 0;
  bool storageDelete = false;
  // data.mediaMeta.extAttrMap
  std::string clientDateAddTime;
  std::string clientModifiedTime;
  // data.mediaMeta
  bool hidden = false;
  bool metaDelete = false;
  // data
  std::string dataMetaId;
  bool needAsPart = false;
  std::int64_t partSize = 0;
  std::string uploadUrl;
  bool spaceNotEnough = false;
  // data.mediaMeta.directCfg
  int directOperator = 0;
  // data.mediaMeta.directCfg.stsTokenInfo
  std::string stsToken;
  std::string akid;
  std::string aksec;
  std::int64_t dueToMills = 0;
  bool cache = false;
  // data.mediaMeta.directCfg
  std::string endpoint;
  std::string bucket;
  int encryptMode = 0;
  std::string encryptWord;
  std::string encryptCbcVector;
  std::string thumbRootPath;
  std::string fileRootPath;
  std::string callbackUrl;
  // data.mediaMeta.directCfg.extendMap
  std::string e;
  std::string k;
  std::string m;
  bool uploaded = false;       // data
  std::string livePhotoHash;   // data.mediaMeta
};

// One item edit. Texts start empty and numbers at -1, which leave a member out where the edit
// may leave it out.
struct stFileUpdateReq {
  stFileUpdateReq() = default;
  std::string metaId;
  std::string clientPath;
  std::string clientPathAlias;
  int orientation = -1;
  int classification = -1;
  long long clientBucketId = -1;
  std::string clientBucketDisplayName;
  std::string newFileName;
  std::string thumbnail;
  int thumbnailMode = -1;
  long long version = -1;
  int removeStatus = -1;
  std::string folderId;
  int clientPathMode = -1;
  std::string groupId;
  int groupType = -1;
  int indexInGroup = -1;
};

}  // namespace AlbumSpace
