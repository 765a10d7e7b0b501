#pragma once

namespace SyncService {

class Doc_Sync_Param;

// Settles a pass's cloud list against the local one before the pool runs it.
class DocConflict {
 public:
  DocConflict();
  virtual ~DocConflict();

  // A first sync's cloud list: live documents newest first, then the recycle bin newest first,
  // then those deleted for good as delivered; live and recycle-bin records without a name are
  // dropped. Lists of fewer than two documents are left as they are.
  void SortCloudList(Doc_Sync_Param& param);
};

}  // namespace SyncService
