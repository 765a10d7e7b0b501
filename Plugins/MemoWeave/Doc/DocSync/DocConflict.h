#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace SyncService {

class CloudDiskClientModule;
class DocBServerWorker;
class DocSync;
class Document;
class Doc_Sync_Param;

// Settles a pass's cloud list against the local one before the pool runs it: every document's
// final action, the first pass, renamed cloud documents whose name a local one holds, the order
// of a first pass, and the bytes the pass moves.
class DocConflict {
 public:
  DocConflict();
  virtual ~DocConflict();

  void Init(DocSync* docSync);
  bool Process(Doc_Sync_Param& param);
  bool HandSameGuidConflicts(Doc_Sync_Param& param);
  bool HandSameNameDiffGuidConflicts(Doc_Sync_Param& param);
  // Gives cloud a new name with the pass's time and queues it for upload; other is not used.
  bool HandSameNameDiffGuidConflicts(std::shared_ptr<Document> cloud, std::shared_ptr<Document> other);
  bool HandFlowConflicts(Doc_Sync_Param& param);
  void GetSyncFileSize(Doc_Sync_Param& param);

  // A first sync's cloud list: live documents newest first, then the recycle bin newest first,
  // then those deleted for good as delivered; live and recycle-bin records without a name are
  // dropped. Lists of fewer than two documents are left as they are.
  void SortCloudList(Doc_Sync_Param& param);

  // The clock of the rename (milliseconds since 1970, UTC); null restores the system clock.
  static void SetClock(std::function<std::int64_t()> nowMs);

  CloudDiskClientModule* m_cloudDiskClient = nullptr;
  DocBServerWorker* m_bServerWorker = nullptr;
  DocSync* m_docSync = nullptr;
};

}  // namespace SyncService
