#pragma once
// One cloud modify task: the local change an item's AlbumLocal mark names (restore, move, trash,
// remove for good) carried to the cloud with one request, the mark cleared on success.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "Plugins/GalleryWeave/Module/DataSync/QueueItem.h"

namespace AlbumSpace {

class SyncDb;
struct stAlbumFrontData;
struct stFileUpdateReq;

class CloudModifyTask {
 public:
  // The album lookups a request is filled from, handed in by the executor that owns them.
  struct AlbumLookups {
    std::function<bool(const stAlbumFrontData& item, stFileUpdateReq& req)> fillMetaUpdate;
    std::function<void(const stAlbumFrontData& item, stFileUpdateReq& req)> fillMetaUpdateAlbum;
    std::function<std::string(std::string& folderId)> bucketDisplayName;
  };

  // db may be null, which fails every task.
  CloudModifyTask(SyncDb* db, AlbumLookups lookups) : m_db(db), m_lookups(std::move(lookups)) {}

  bool Exec(stQueueItem* task);

 private:
  bool Fail(stQueueItem& task, const std::string& metaId);

  SyncDb* m_db;
  AlbumLookups m_lookups;
};

}  // namespace AlbumSpace
