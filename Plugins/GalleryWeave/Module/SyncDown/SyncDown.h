#pragma once
// Executor of the transfers of items the cloud already holds: the user's edits, the cloud modify
// tasks, thumbnail and original downloads. It owns nothing; its one lock keeps the two scheduler
// threads from downloading the same original at once.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumJobRecords.h"
#include "Plugins/GalleryWeave/Common/AlbumUploadRecords.h"
#include "Plugins/GalleryWeave/Module/DataSync/TransferExecutors.h"
#include "Plugins/GalleryWeave/Module/SyncDb/AlbumRecords.h"

class ISyncController;

namespace AlbumSpace {

class SyncDb;

class SyncDown : public IDownTaskExecutor {
 public:
  // The thumbnail the window shows.
  static constexpr int kThumbWidth = 640;
  static constexpr int kThumbHeight = 480;
  // Originals above this size get a log line with their size in MiB.
  static constexpr std::int64_t kLargeFileLogBytes = 20971520;
  // Keyed reads take the first row of the first page.
  static constexpr int kFirstPage = 1;
  static constexpr int kPageRows = 100;

  SyncDown() = default;
  ~SyncDown() override = default;
  SyncDown(const SyncDown&) = delete;
  SyncDown& operator=(const SyncDown&) = delete;

  bool Initialize(ISyncController* controller, SyncDb* db);

  bool HighTaskExec(stQueueItem* task) override;
  bool ModifyTaskExec(stQueueItem* task) override;
  bool ThumbTaskExec(stQueueItem* task) override;
  bool OriginalTaskExec(stQueueItem* task, const TaskRequestReader& request) override;

  // Album lookups of the executors: the local album whose folder holds path gives the item its
  // cloud album id (written to the item) and display name; false when there is none.
  bool PerfectFolderId(std::string& path, std::int64_t recordId, std::string& folderId, std::string& displayName);
  std::string GetBucketDisplayName(std::string& folderId);
  // The versions a finished cloud job returned, one statement per item in one batch.
  bool UpdateFrontVersion(std::vector<stMetaDataItem>& items);

  // The meta update of an item (user edits and modify tasks alike): the item's own fields, false
  // when original_data names no folder; then its album's id, display name and bucket id.
  bool FillMetaUpdate(const stAlbumFrontData& item, stFileUpdateReq& req);
  void FillMetaUpdateAlbum(const stAlbumFrontData& item, stFileUpdateReq& req);

  // The pause between two polls of a cloud job; the default sleeps the given milliseconds.
  using PollPause = std::function<void(std::int64_t ms)>;
  void SetPollPause(PollPause pause) { m_pollPause = std::move(pause); }

 private:
  // What the two downloads share up to the transfer: the rows, the paths and the item folder.
  struct Prepared {
    std::string label = "undefined";  // the item label of the outcome logs
    stAlbumFrontData front;
    stAlbumLocalData local;
    std::string finalPath;
    std::string folder;
    std::string fileName;
    std::string tempPath;
  };
  // A task that cannot run at all: no task, no cloud client, no store. Nothing is written back.
  bool Refused(const char* operation, const stQueueItem* task);
  // Token, rows, the path rule, the item folder and the free-space check; false fails the task.
  bool Prepare(const char* operation, stQueueItem& task, bool original, Prepared& out);
  bool OriginalBody(stQueueItem& task, const TaskRequestReader& request, bool waited);
  // The failure write-back; the temporary file of a failed download goes with it.
  bool Fail(const char* operation, stQueueItem& task, const Prepared& prepared, bool withTimes);
  // One download call, repeated once after the storage refused the STS token. False also when
  // the refusal stays.
  bool DownloadOnce(const char* operation, stQueueItem& task, const Prepared& prepared, bool original);
  bool Download(stQueueItem& task, const Prepared& prepared, bool original);
  // Empty md5: a temporary file of exactly totalSize bytes takes the final file's place.
  bool PromoteBySize(const char* operation, stQueueItem& task, const Prepared& prepared);
  void SaveAs(const std::string& source, const std::string& folder, const std::string& fileName);
  void Succeed(const char* operation, const stQueueItem& task, stAlbumLocalData& row, const Prepared& prepared);
  static void SleepMs(std::int64_t ms);

  // Only one run at a time downloads a record's original; true when this one had to wait.
  bool Claim(std::int64_t recordId);
  void Release(std::int64_t recordId);

  SyncDb* m_db = nullptr;
  ISyncController* m_controller = nullptr;
  std::mutex m_claimMutex;
  std::condition_variable m_claimFreed;
  std::set<std::int64_t> m_claimed;
  PollPause m_pollPause{&SyncDown::SleepMs};
};

}  // namespace AlbumSpace
