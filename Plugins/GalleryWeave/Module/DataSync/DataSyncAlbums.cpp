// Albums made on the computer to the cloud (create, rename, remove) and the album order index,
// kept equal on both sides with the larger value winning.
#include <cstdlib>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/AlbumJobRecords.h"
#include "Plugins/GalleryWeave/Common/AlbumProtocol.h"
#include "Plugins/GalleryWeave/Common/AlbumStates.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSyncPaging.h"
#include "Plugins/GalleryWeave/Module/SyncDb/AlbumCounts.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/LogHeader.h"

namespace AlbumSpace {

namespace DataSyncAlbumDetail {

using DataSyncPaging::kPageLength;

// Created without the account-change mark and without an index of its own.
constexpr bool kNoAccountChange = false;
constexpr long long kNoIndex = -1;
// A row without a folderId matches whatever its userStatus is, so an album that never reached the
// cloud keeps coming back until it has an id.
const char* const kWaitingAlbums =
    "clientPathMode=3 and (folderId='' or userStatus=1 or userStatus=2 or userStatus=3)";

}  // namespace DataSyncAlbumDetail

long long DataSync::SyncFolderToCloud() {
  using namespace DataSyncAlbumDetail;
  // Without a store or a client the result is 0, the same as for a run in which nothing succeeded.
  if (!syncDb || !albumHttpReq) return 0;
  long long successes = 0;
  long long failures = 0;
  bool begun = false;

  // A null folderId leaves that field out of the change record, so a caller that only clears the
  // user's mark hands over no id.
  auto writeBack = [this](long long id, int userStatus, const std::string* folderId) {
    stAlbumFolderData change;
    change._id = id;
    change.userStatus = userStatus;
    if (folderId) change.folderId = *folderId;
    syncDb->UpdateFolder(change, false);
  };
  auto create = [&](const stAlbumFolderData& row) {
    std::string folderId;
    bool ok = false;
    {
      // The lock covers the request alone. The store write and the album count report below run
      // after it is released, and the count is read from a store that already holds the new id.
      std::lock_guard<std::mutex> guard(clientMutex);
      ok = albumHttpReq->CreateFolderReq(row.folderName, row.clientPath, row.clientBucketId, row.clientPathMode,
                                         row.clientBucketDisplayName, folderId, kNoAccountChange, kNoIndex);
    }
    // A reply without an id is no album in the cloud: the row waits for the next run.
    if (ok && !folderId.empty()) {
      writeBack(row._id, kFolderUserNone, &folderId);
      ++successes;
      AlbumProtocol::getInstance().ReportAlbumNumber(controller, ComputerAlbumCount(syncDb.get()));
    } else {
      // No id is passed on. A row whose folderId is empty still matches kWaitingAlbums through
      // that test, even with its userStatus cleared.
      writeBack(row._id, kFolderUserNone, nullptr);
      ++failures;
    }
  };

  for (int page = 1;; ++page) {
    std::vector<stAlbumFolderData> rows;
    syncDb->QueryFolder(kWaitingAlbums, rows, page, kPageLength);
    if (rows.empty()) break;
    if (!begun) {
      OLOG_INFO("[folder] BeginSyncFolder...");
      begun = true;
    }
    for (const stAlbumFolderData& row : rows) {
      // Removal has to be tested before creation: a removed album with an empty folderId also
      // meets the creation test below and would be made in the cloud. As the cloud never knew it,
      // deleting the row is enough.
      if (row.userStatus == kFolderUserRemoved && row.folderId.empty()) {
        if (syncDb->DeleteFolder(row._id))
          ++successes;
        else
          ++failures;
      } else if (row.userStatus == kFolderUserRemoved) {
        stDeleteFolderReq folder;
        folder.folderId = row.folderId;
        folder.version = row.version;
        bool ok = false;
        {
          std::lock_guard<std::mutex> guard(clientMutex);
          ok = albumHttpReq->SyncRemoveFoldersReq(folder);
        }
        if (ok) {
          ++successes;
          // Clears the mark but keeps the row. After a failed request nothing is written, so the
          // mark stays and the row is found again by a later run.
          writeBack(row._id, kFolderUserNone, nullptr);
        } else {
          ++failures;
        }
      } else if (row.userStatus == kFolderUserCreate || row.folderId.empty()) {
        // Also takes an album renamed before it ever got an id: it is created under its present
        // name, and no rename request is needed.
        create(row);
      } else if (row.userStatus == kFolderUserRenamed) {
        bool ok = false;
        {
          std::lock_guard<std::mutex> guard(clientMutex);
          ok = albumHttpReq->SyncRenameFolderReq(row.folderId, row.folderName, row.clientPath, row.clientBucketId,
                                                 row.version);
        }
        if (ok) {
          ++successes;
          writeBack(row._id, kFolderUserNone, nullptr);
        } else {
          ++failures;
        }
      }
    }
  }
  OLOG_INFO("[folder] BeginSyncFolder... ok SuccessCount[%lld] FaildCount[%lld]", successes, failures);
  // Counts creations, renames and removals alike, including rows deleted without a request.
  return successes;
}

void DataSync::UpdateIndex() {
  if (!albumHttpReq || !syncDb) return;
  long long cloudIndex = 0;
  {
    std::lock_guard<std::mutex> guard(clientMutex);
    // If the cloud index cannot be read, both sides stay as they are; comparing with the initial 0
    // could overwrite the cloud's value.
    if (!albumHttpReq->GetIndex(cloudIndex)) return;
  }
  std::vector<stAlbumConfigData> rows;
  syncDb->QueryConfig(rows);
  if (rows.empty()) return;
  // Leading digits with an optional sign; an empty or non-numeric text reads as 0.
  const long long localIndex = std::strtoll(rows.front().extData1.c_str(), nullptr, 10);
  // For example, local "12" against cloud 9 sends 12 to the cloud, while local "" reads as 0 and
  // takes "9" from it. Equal values write nothing.
  if (localIndex > cloudIndex) {
    std::lock_guard<std::mutex> guard(clientMutex);
    albumHttpReq->SetIndex(localIndex);
  } else if (localIndex < cloudIndex) {
    stAlbumConfigData row;
    row.extData1 = std::to_string(cloudIndex);
    WriteDbConfig(row, false);
    OLOG_INFO(" LocalIndex[%lld] CurServerIndex[%lld]", localIndex, cloudIndex);
  }
}

}  // namespace AlbumSpace
