#pragma once
// The records of the album and item jobs the album cloud runs for the client.
#include <cstdint>
#include <string>
#include <vector>

namespace AlbumSpace {

// One album to remove.
struct stDeleteFolderReq {
  std::string folderId;
  std::int64_t version = 0;
};

// One item of a job.
struct stMetaDataItem {
  std::string metaId;
  std::int64_t version = 0;
  int groupId = 0;  // sent by the move only
};

struct stMetaMoveReq {
  std::string destFolderId;
  int operate = 0;
  std::vector<stMetaDataItem> sourceMetaIdList;
};

struct stMetaDeleteReq {
  int forever = 0;
  std::vector<stMetaDataItem> metaIds;
  bool force = false;  // sent only when set
};

struct stMetaRestoreReq {
  std::vector<stMetaDataItem> metaIds;
};

}  // namespace AlbumSpace
