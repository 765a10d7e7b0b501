#pragma once
#include <cstdint>
#include <memory>

namespace SyncService {

class IUsageReport;
class SubModuleWorker;
class NoteSyncHelperPrivate;

// The pass operations of the note engine: the incremental pass, the single-note syncs, the
// locked-note passes, the clearing and the cleansing of local data. Only one of them runs at a
// time, under the worker's busy claim.
class NoteSyncHelper {
 public:
  // Result codes of a pass.
  static constexpr std::int32_t kCodeSyncStateFailed = 2101;
  static constexpr std::int32_t kCodeTagFetchFailed = 2104;
  static constexpr std::int32_t kCodeResourceFetchFailed = 2105;
  static constexpr std::int32_t kCodeNotebookDiffFailed = 2111;
  static constexpr std::int32_t kCodeNoteDiffFailed = 2112;
  static constexpr std::int32_t kCodeNotebookMergeFailed = 2113;
  static constexpr std::int32_t kCodeNothingToSend = 2120;
  static constexpr std::int32_t kCodeNothingExchanged = 2121;
  static constexpr std::int32_t kCodeExchanged = 2122;

  // The worker lets the engine queue instructions to it; borrowed.
  explicit NoteSyncHelper(SubModuleWorker* worker);
  virtual ~NoteSyncHelper();
  NoteSyncHelper(const NoteSyncHelper&) = delete;
  NoteSyncHelper& operator=(const NoteSyncHelper&) = delete;

  void Init(IUsageReport* reportWorker);
  // One pass; with onlyWhenLocalChanges a pass without local changes asks nothing of the cloud.
  bool Sync(bool onlyWhenLocalChanges, std::int32_t& code);
  void RetrySyncNote(const char* exdata);
  void NoteSyncSingle(const char* guid);
  void ClearBlacklist();
  void SetNeedRestorePhysicallyDeleted(bool need);
  bool QuitSync();
  void UnlockLockedNotes();
  bool UnLockSync();
  // True in every case.
  bool ClearFullSync();
  bool CleansLocalDirtyData();

 private:
  friend class NoteSyncHelperProbe;  // tests read the pairing lists
  std::unique_ptr<NoteSyncHelperPrivate> d;
};

}  // namespace SyncService
