#pragma once
// One user edit of the High queue carried out against the album cloud: picture deletions,
// restores, meta updates and moves, and the three album edits. Batch jobs of the cloud are
// followed by polling until they finish, give up, or the task's client is told to stop.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumJobRecords.h"
#include "Plugins/GalleryWeave/Module/DataSync/QueueItem.h"
#include "Plugins/GalleryWeave/Module/SyncDb/AlbumRecords.h"

class ISyncController;

namespace AlbumSpace {

class AlbumHttpReq;
class SyncDb;
class SyncDown;

class CloudEditTask {
 public:
  // A job that has not finished after this many more polls is given up.
  static constexpr int kJobPollRounds = 5000;
  // DELETE_PIC's exdata: 1 removes for good.
  static constexpr int kDeleteForever = 1;
  // ADD_ALBUM without a position.
  static constexpr long long kNoIndex = -1;
  // The failure notice of one edit.
  static constexpr int kProcessEditFailed = 5;

  // Sleeps the wait the cloud suggests between two polls, in milliseconds.
  using PollPause = std::function<void(std::int64_t ms)>;

  // down gives the album lookups; db and controller may be null (every task then fails, or
  // nothing is sent to the window).
  CloudEditTask(SyncDb* db, ISyncController* controller, SyncDown& down, const PollPause& pause)
      : m_db(db), m_controller(controller), m_down(down), m_pause(pause) {}

  bool Exec(stQueueItem* task);

 private:
  // Every record of this executor names the operation the scheduler called.
  static constexpr const char* kOperation = "HighTaskExec";
  // Keyed reads take the first row of the first page.
  static constexpr int kFirstPage = 1;
  static constexpr int kPageRows = 100;

  // The log texts of one kind of job wait: round, finished, given up.
  struct JobTexts {
    const char* round;
    const char* finished;
    const char* gaveUp;
  };
  static const JobTexts kDeleteTexts;
  static const JobTexts kMoveTexts;
  static const JobTexts kDeleteAlbumTexts;
  static const JobTexts kRenameAlbumTexts;

  // Polls the job until it finishes (its versions written back), 5001 polls have gone
  // unanswered, or the client is told to stop (nothing written back then). True when it
  // finished; done then holds what the job changed.
  bool WaitForJob(stQueueItem& task, AlbumHttpReq& client, const std::string& jobId, const JobTexts& texts,
                  std::vector<stMetaDataItem>& done);

  bool DeletePictures(stQueueItem& task, AlbumHttpReq& client, const stAlbumFrontData& item);
  void MarkTrashed(const std::vector<stMetaDataItem>& done);
  bool ResumePicture(stQueueItem& task, AlbumHttpReq& client);
  bool UpdateMeta(stQueueItem& task, AlbumHttpReq& client, const stAlbumFrontData& item);
  bool MoveMetas(stQueueItem& task, AlbumHttpReq& client, const stAlbumFrontData& item);
  static bool Lists(const std::vector<stMetaDataItem>& done, const std::string& metaId);
  bool PictureEnd(stQueueItem& task, bool ok);

  bool AlbumExec(stQueueItem& task, AlbumHttpReq& client);
  // ADD_ALBUM's exdata: empty, or an object whose "index" is the new album's position.
  static long long AlbumIndex(const std::string& exdata);
  bool AddAlbum(stQueueItem& task, AlbumHttpReq& client, const stAlbumFolderData& album);
  bool DeleteAlbum(stQueueItem& task, AlbumHttpReq& client, const stAlbumFolderData& album);
  bool RenameAlbum(stQueueItem& task, AlbumHttpReq& client, const stAlbumFolderData& album);
  // The album's row once the cloud accepted the edit; its result is not looked at.
  void MarkAlbumDone(std::int64_t id, const std::string& folderId);
  // A job that finished having changed nothing: the album's change waits again.
  bool AlbumJobLeftUndone(bool finished, const std::vector<stMetaDataItem>& done, const stAlbumFolderData& album);
  bool AlbumFail(stQueueItem& task);

  SyncDb* m_db;
  ISyncController* m_controller;
  SyncDown& m_down;
  const PollPause& m_pause;
  // The item of a single-item task, once its rows were found.
  std::string m_metaId = "undefined";
  std::int64_t m_version = 0;
};

}  // namespace AlbumSpace
