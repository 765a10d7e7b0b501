#pragma once
// The rows of the album database as plain records, one per table, fields in column order. -1
// (-1.0 for the coordinates) and the empty text mean "unset": the UPDATE builders write only the
// fields a caller has set since construction.
#include <cstdint>
#include <string>

namespace AlbumSpace {

constexpr std::int64_t kUnsetNumber = -1;
constexpr double kUnsetDouble = -1.0;

struct stAlbumFrontData {
  std::int64_t _id = kUnsetNumber;
  std::string metaId;
  std::string fileName;
  std::string clientPathAlias;
  std::string mediaFormat;
  int mediaType = -1;
  std::string groupId;
  int groupType = -1;
  std::int64_t modifiedTime = kUnsetNumber;
  std::int64_t duration = kUnsetNumber;
  int width = -1;
  int height = -1;
  int indexInGroup = -1;
  std::string md5;
  std::int64_t createTime = kUnsetNumber;  // the column is TEXT holding the decimal number
  std::string dimension;
  std::int64_t clientCreateTime = kUnsetNumber;
  std::int64_t totalSize = kUnsetNumber;
  int orientation = -1;
  std::int64_t version = kUnsetNumber;
  std::string extAttrMap;
  double longitude = kUnsetDouble;
  double latitude = kUnsetDouble;
  std::string geoHash;
  std::string folderId;
  int clientPathMode = -1;
  std::int64_t clientBucketId = kUnsetNumber;
  int status = -1;
  std::string original_data;
  std::string thumb_data;
  std::string original_media;
  std::string save_dir;
  int clientSource = -1;
  int label_type = -1;
  std::string label_name;
  int user_action = -1;
  int user_sync = -1;
  int user_status = -1;
  std::string extData1;
  std::string extData2;
  std::string extData3;
  std::string extData4;
  std::string extData5;
  std::string address;
};

struct stAlbumLocalData {
  std::int64_t _id = kUnsetNumber;
  std::int64_t front_id = kUnsetNumber;
  int image_id = -1;
  std::string bucket_id;
  std::string md5;
  std::string uniform_key;
  std::int64_t date_uploaded = kUnsetNumber;
  std::int64_t date_used = kUnsetNumber;
  int is_slimmed = -1;
  int camera_refocus = -1;
  std::string live_photo;
  int is_live_photo = -1;
  int in_recyclebin = -1;
  int recycle_id = -1;
  int schedule_task = -1;
  int updated_task = -1;
  int original_task = -1;
  std::int64_t clientCreateTime = kUnsetNumber;
  std::string md5_version;
  std::string data_url;
  int need_as_part = -1;
  std::int64_t part_size = kUnsetNumber;
  std::string pre_upload_result;
  std::string pre_download_result;
  std::string data2;
  int damaged = -1;
  std::string data4;
  int renew_times = -1;
  std::string extData1;
  std::string extData2;
  std::string extData3;
  std::string extData4;
  std::string extData5;
  // In memory only: the metaId of the item's AlbumFront row, filled when the two are paired.
  std::string frontMetaId;
};

struct stAlbumFolderData {
  // The log text of a new album; the flag does not change it.
  std::string ToString(bool detail) const;

  std::int64_t _id = kUnsetNumber;
  std::string folderId;
  std::string folderName;
  std::string clientPath;
  int status = -1;
  std::int64_t createTime = kUnsetNumber;
  std::int64_t modifiedTime = kUnsetNumber;
  int clientPathMode = -1;
  std::int64_t clientBucketId = kUnsetNumber;
  std::int64_t version = kUnsetNumber;
  std::string clientBucketDisplayName;
  int userStatus = -1;
  std::string extData1;
  std::string extData2;
  std::string extData3;
  std::string extData4;
  std::string extData5;
};

struct stAlbumConfigData {
  std::int64_t _id = kUnsetNumber;
  std::int64_t MetaLocalVersion = kUnsetNumber;
  std::int64_t FolderLocalVersion = kUnsetNumber;
  std::int64_t DbCurVersion = kUnsetNumber;
  std::string OpenId;
  std::string extData1;
  std::string extData2;
  std::string extData3;
  std::string extData4;
  std::string extData5;
  std::int64_t serverTime = kUnsetNumber;
  std::int64_t cleanCycle = kUnsetNumber;
};

// The temporary records start zeroed and are never updated field by field.
struct stAlbumTempMetaData {
  std::int64_t _id = 0;
  std::string metaId;
};

struct stAlbumTempFolderData {
  std::int64_t _id = 0;
  std::string folderId;
};

}  // namespace AlbumSpace
