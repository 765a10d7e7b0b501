/*
 * Turns raw rows of text cells into album records, one reader per table. Cells are matched to
 * fields by position alone, so the order of the assignments is the column order of the create
 * statements, and a new column has to be added at the same place in both. The readers do not check
 * the row length themselves, apart from the optional end of the config row; ReadAll does that
 * before it calls one.
 */
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDbRows.h"

#include "base/CellParse.h"

namespace AlbumSpace {
namespace Rows {

namespace {

using SystemTool::CellParse::ToDouble;
using SystemTool::CellParse::ToInt32;
using SystemTool::CellParse::ToInt64;

}  // namespace

// Needs 44 cells, the value of kFrontColumns.
void ReadFront(const Row& row, stAlbumFrontData& d) {
  std::size_t k = 0;
  // Each line takes the next cell, so swapping, adding or removing a line shifts what the lines
  // after it read: _id is cell 0, metaId cell 1, and address ends at cell 43.
  d._id = ToInt64(row[k++]);
  d.metaId = row[k++];
  d.fileName = row[k++];
  d.clientPathAlias = row[k++];
  d.mediaFormat = row[k++];
  d.mediaType = ToInt32(row[k++]);
  d.groupId = row[k++];
  d.groupType = ToInt32(row[k++]);
  d.modifiedTime = ToInt64(row[k++]);
  d.duration = ToInt64(row[k++]);
  d.width = ToInt32(row[k++]);
  d.height = ToInt32(row[k++]);
  d.indexInGroup = ToInt32(row[k++]);
  d.md5 = row[k++];
  // The column is declared TEXT, but its content is written as a whole number and parsed back as
  // one.
  d.createTime = ToInt64(row[k++]);
  d.dimension = row[k++];
  d.clientCreateTime = ToInt64(row[k++]);
  d.totalSize = ToInt64(row[k++]);
  d.orientation = ToInt32(row[k++]);
  d.version = ToInt64(row[k++]);
  d.extAttrMap = row[k++];
  d.longitude = ToDouble(row[k++]);
  d.latitude = ToDouble(row[k++]);
  d.geoHash = row[k++];
  d.folderId = row[k++];
  d.clientPathMode = ToInt32(row[k++]);
  d.clientBucketId = ToInt64(row[k++]);
  d.status = ToInt32(row[k++]);
  d.original_data = row[k++];
  d.thumb_data = row[k++];
  d.original_media = row[k++];
  d.save_dir = row[k++];
  d.clientSource = ToInt32(row[k++]);
  d.label_type = ToInt32(row[k++]);
  d.label_name = row[k++];
  d.user_action = ToInt32(row[k++]);
  d.user_sync = ToInt32(row[k++]);
  d.user_status = ToInt32(row[k++]);
  d.extData1 = row[k++];
  d.extData2 = row[k++];
  d.extData3 = row[k++];
  d.extData4 = row[k++];
  d.extData5 = row[k++];
  // Last on purpose: "alter table add column" appends at the end, so upgraded and newly made
  // tables both have address in cell 43.
  d.address = row[k++];
}

// Needs 33 cells; extData5 is cell 32. front_id holds the _id of the AlbumFront row this one
// belongs to.
void ReadLocal(const Row& row, stAlbumLocalData& d) {
  std::size_t k = 0;
  d._id = ToInt64(row[k++]);
  d.front_id = ToInt64(row[k++]);
  d.image_id = ToInt32(row[k++]);
  d.bucket_id = row[k++];
  d.md5 = row[k++];
  d.uniform_key = row[k++];
  d.date_uploaded = ToInt64(row[k++]);
  d.date_used = ToInt64(row[k++]);
  d.is_slimmed = ToInt32(row[k++]);
  d.camera_refocus = ToInt32(row[k++]);
  d.live_photo = row[k++];
  d.is_live_photo = ToInt32(row[k++]);
  d.in_recyclebin = ToInt32(row[k++]);
  d.recycle_id = ToInt32(row[k++]);
  d.schedule_task = ToInt32(row[k++]);
  d.updated_task = ToInt32(row[k++]);
  d.original_task = ToInt32(row[k++]);
  d.clientCreateTime = ToInt64(row[k++]);
  d.md5_version = row[k++];
  d.data_url = row[k++];
  d.need_as_part = ToInt32(row[k++]);
  d.part_size = ToInt64(row[k++]);
  d.pre_upload_result = row[k++];
  d.pre_download_result = row[k++];
  d.data2 = row[k++];
  d.damaged = ToInt32(row[k++]);
  d.data4 = row[k++];
  d.renew_times = ToInt32(row[k++]);
  d.extData1 = row[k++];
  d.extData2 = row[k++];
  d.extData3 = row[k++];
  d.extData4 = row[k++];
  d.extData5 = row[k++];
}

// Needs 17 cells. Unlike in AlbumFront, createTime is an INTEGER column here.
void ReadFolder(const Row& row, stAlbumFolderData& d) {
  std::size_t k = 0;
  d._id = ToInt64(row[k++]);
  d.folderId = row[k++];
  d.folderName = row[k++];
  d.clientPath = row[k++];
  d.status = ToInt32(row[k++]);
  d.createTime = ToInt64(row[k++]);
  d.modifiedTime = ToInt64(row[k++]);
  d.clientPathMode = ToInt32(row[k++]);
  d.clientBucketId = ToInt64(row[k++]);
  d.version = ToInt64(row[k++]);
  d.clientBucketDisplayName = row[k++];
  d.userStatus = ToInt32(row[k++]);
  d.extData1 = row[k++];
  d.extData2 = row[k++];
  d.extData3 = row[k++];
  d.extData4 = row[k++];
  d.extData5 = row[k++];
}

// Uses fixed indexes and needs at least 10 cells.
void ReadConfig(const Row& row, stAlbumConfigData& d) {
  constexpr std::size_t kWithServerFields = 12;
  d._id = ToInt64(row[0]);
  d.MetaLocalVersion = ToInt64(row[1]);
  d.FolderLocalVersion = ToInt64(row[2]);
  d.DbCurVersion = ToInt64(row[3]);
  d.OpenId = row[4];
  d.extData1 = row[5];
  d.extData2 = row[6];
  d.extData3 = row[7];
  d.extData4 = row[8];
  d.extData5 = row[9];
  // A row of 10 or 11 cells stops here, and serverTime and cleanCycle keep whatever values d had
  // before the call.
  if (row.size() < kWithServerFields) return;
  d.serverTime = ToInt64(row[10]);
  d.cleanCycle = ToInt64(row[11]);
}

}  // namespace Rows
}  // namespace AlbumSpace
