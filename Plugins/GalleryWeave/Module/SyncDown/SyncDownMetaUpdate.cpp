// The meta update request of one item, shared by the user's edits and the cloud modify tasks.
#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "Plugins/GalleryWeave/Module/SyncDown/SyncDown.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"

namespace AlbumSpace {

// Splits original_data at its last slash: "/DCIM/Camera/a.jpg" gives the clientPath
// "/DCIM/Camera". The new file name comes from item.fileName instead, so a rename reaches the
// cloud while the path still ends in the old name. On false req has not been touched.
bool SyncDown::FillMetaUpdate(const stAlbumFrontData& item, stFileUpdateReq& req) {
  const std::size_t slash = item.original_data.rfind('/');
  if (slash == std::string::npos) {
    OLOG_ERROR("[modify] path error  [%s]", item.original_data);
    return false;
  }
  req.metaId = item.metaId;
  req.clientPath = item.original_data.substr(0, slash);
  req.clientPathAlias = item.clientPathAlias;
  req.clientBucketId = item.clientBucketId;
  req.newFileName = item.fileName;
  req.version = item.version;
  req.folderId = item.folderId;
  req.clientPathMode = item.clientPathMode;
  req.groupId = item.groupId;
  req.groupType = item.groupType;
  req.indexInGroup = item.indexInGroup;
  return true;
}

// Needs FillMetaUpdate to have run on req, since the bucket comparison below reads the
// clientBucketId and folderId it set. When the item has no album id, PerfectFolderId finds one and
// also stores it in the item's row; if that fails, req.folderId stays empty.
void SyncDown::FillMetaUpdateAlbum(const stAlbumFrontData& item, stFileUpdateReq& req) {
  if (item.folderId.empty()) {
    std::string folderId;
    std::string displayName;
    std::string path = item.original_data;
    if (PerfectFolderId(path, item._id, folderId, displayName)) {
      req.folderId = folderId;
      req.clientBucketDisplayName = displayName;
    }
  } else {
    // The lookup takes a non-const reference, so it gets a copy of the const item's id.
    std::string folderId = item.folderId;
    req.clientBucketDisplayName = GetBucketDisplayName(folderId);
  }
  if (!m_db) return;
  std::vector<stAlbumFolderData> albums;
  // Uses the id in req, not in item, because the branch above may just have found it.
  m_db->QueryFolder("folderId=" + SystemTool::SqlText::Literal(req.folderId), albums, kFirstPage, kPageRows);
  if (albums.empty()) {
    OLOG_ERROR("[folder] folderid no find");
  } else if (albums.front().clientBucketId == req.clientBucketId) {
    OLOG_INFO("[folder] bucketid[%lld] same!!!", req.clientBucketId);
  } else {
    // The album's bucket id wins in the cloud; the item's own row keeps its bucket id.
    OLOG_INFO("[folder] bucketid[%lld] no same  new[%lld]!!!", req.clientBucketId,
              static_cast<long long>(albums.front().clientBucketId));
    req.clientBucketId = albums.front().clientBucketId;
  }
}

}  // namespace AlbumSpace
