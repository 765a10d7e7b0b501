#pragma once
// Executor of the uploads of pictures and videos added on the computer. It owns nothing and takes
// no lock of its own; only the scheduler's task thread calls it.
#include <cstdint>
#include <string>

#include "Plugins/GalleryWeave/Common/AlbumUploadRecords.h"
#include "Plugins/GalleryWeave/Module/DataSync/TransferExecutors.h"

class ISyncController;

namespace AlbumSpace {

class AlbumHttpReq;
class SyncDb;
struct stAlbumFrontData;

class SyncUp : public IUpTaskExecutor {
 public:
  // Attempts of one thumbnail and of one file transfer within a task.
  static constexpr int kThumbAttempts = 2;
  static constexpr int kFileAttempts = 3;
  // The cloud's answers the transfers act on.
  static constexpr int kCodeStsRefused = 20006;
  static constexpr int kCodeAlreadyHeld = 25999;
  static constexpr int kCodePartsPending = 26004;
  // The thumbnail's checksum scheme and the storage mode every transfer sends.
  static constexpr int kThumbCheckSumVersion = 2;
  static constexpr int kUploadMode = 0;
  // Every keyed read takes the first page of rows and uses the first.
  static constexpr int kFirstPage = 1;
  static constexpr int kPageSize = 100;

  SyncUp() = default;
  ~SyncUp() override = default;
  SyncUp(const SyncUp&) = delete;
  SyncUp& operator=(const SyncUp&) = delete;

  // False, members unchanged, when either is missing.
  bool Initialize(ISyncController* controller, SyncDb* db);

  bool UploadTaskExec(stQueueItem* task) override;

  // The request and the write-back around the preUpload.
  int GetPreUploadJsonData(stPreUploadReq& req, const std::string& record);
  bool PerfectFolderId(std::string& body, const std::string& originalData, std::int64_t id, std::string& folderId);
  bool UpdateFrontData(std::int64_t id, stPreUploadResp& resp, int versionFlag);
  bool UpdateLocalData(std::int64_t id, const std::string& data, const stPreUploadResp resp, bool localExists);

  bool IsResetUserCction(std::int64_t id);
  bool MoveToTrash(AlbumHttpReq* client, const std::string& metaId, std::int64_t version, std::int64_t id);

  // The transfers after a preUpload.
  bool UploadThumbToSever(AlbumHttpReq* client, const std::string& thumbPath, const std::string& metaId,
                          std::string uploadUrl, std::int64_t& version);
  bool UploadNormalToServer(AlbumHttpReq* client, const std::string& filePath, stPreUploadResp& resp,
                            std::int64_t& version);
  bool UploadRangeToServer(AlbumHttpReq* client, const std::string& filePath, stPreUploadResp& resp,
                           std::int64_t& version);

  // The integer value of the leading decimal digits of an exdata text, 0 without any.
  static int LeadingNumber(const std::string& text);
  // The preUpload's data text with the STS secrets of its storage configuration masked.
  static std::string MaskDataSecrets(const std::string& data);
  // True when the parts of the reply's plan end exactly at the end of its file.
  static bool PlanCoversFile(const stPreUploadResp& resp);
  // The reply names the item in "data"; a reply without it only inside "mediaMeta".
  static std::string ReplyMetaId(const stPreUploadResp& resp) {
    return resp.dataMetaId.empty() ? resp.metaId : resp.dataMetaId;
  }

 private:
  // A file of the item under its save_dir, or false when the path leaves that folder.
  bool ItemFile(const stAlbumFrontData& row, const std::string& relative, std::string& path) const;
  void AbortUpload(AlbumHttpReq* client, const std::string& metaId);
  bool SucceedTask(stQueueItem* task, AlbumHttpReq* client, const stPreUploadResp& resp, int userStatus,
                   std::int64_t trashVersion);
  bool FailTask(stQueueItem* task, AlbumHttpReq* client);

  SyncDb* m_db = nullptr;
  ISyncController* m_controller = nullptr;
};

}  // namespace AlbumSpace
