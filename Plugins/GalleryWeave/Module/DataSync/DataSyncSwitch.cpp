// Switch-on, the first sync after an account switch (the computer's albums created again in the
// new account's cloud, intact items turned back into uploads), the retry counters and the
// pending user actions.
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/AlbumProtocol.h"
#include "Plugins/GalleryWeave/Common/AlbumStates.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSyncPaging.h"
#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"
#include "Plugins/GalleryWeave/Module/SyncDb/AlbumCounts.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/IO/Directory.h"
#include "base/IO/File.h"
#include "base/IO/PathElement.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"
#include "base/Sync/ISyncController.h"
#include "base/Sync/SyncUserInfo.h"

namespace AlbumSpace {

namespace DataSyncSwitchDetail {

using DataSyncPaging::kPageLength;

// Keyed reads start below every row id.
constexpr long long kBeforeFirstId = std::numeric_limits<long long>::min();
constexpr bool kChangeAccount = true;
constexpr long long kNoIndex = -1;

const char* const kForgetCloudIds = "UPDATE AlbumFolder SET folderId='',version=0 where clientPathMode=3";
const char* const kAlbumsToCreate = "folderId='' and clientPathMode=3 and status=0";
const char* const kItemsNotQueued = "schedule_task!=1";
const char* const kCountedRetries = "renew_times>0";
const char* const kPendingActions = "user_action>0";

// Sets metaId equal to original_data, the mark this code tests for a picture added here: row 7
// with original_data a.jpg gets metaId a.jpg and version 0.
std::string LocalItemSql(const stAlbumFrontData& front) {
  return "UPDATE AlbumFront SET version=0, metaId=" + SystemTool::SqlText::Literal(front.original_data) +
         " where _id=" + std::to_string(front._id) + ";";
}

// Keyed by front_id, while LocalItemSql uses the front row's own _id. Setting renew_times to 0
// drops the failures counted before the switch.
std::string UploadRequestSql(long long frontId) {
  return "UPDATE AlbumLocal SET schedule_task=" + std::to_string(kScheduleUpload) +
         ", updated_task=" + std::to_string(kUpdatedNone) + ", original_task=" + std::to_string(kOriginalNone) +
         ", renew_times=0 where front_id=" + std::to_string(frontId) + ";";
}

}  // namespace DataSyncSwitchDetail

// Starts syncing afresh: the versions go to 0 in memory and in the store, the first-pass flag is
// raised, a sync message is added and the engine resumed.
void DataSync::OpenSyncButton(int wakeType) {
  SyncUserInfo user;
  if (controller) controller->GetUserInfo(user);
  if (!user.storageDir.empty()) UpdateUserDir(SystemTool::IO::Directory::TransformAsUnixPath(user.storageDir));
  OLOG_INFO(" last CloudMetaVersion[%lld] CloudFolderVersion[%lld]", MetaLocalVersion(), FolderLocalVersion());
  SetLocalVersions(0, 0);
  firstPassFlag.exchange(true);
  albumNumberReportFlag = true;

  // Read before the config is written below. With no store or no config row, the owner compared by
  // CheckSwitchSccount is an empty string.
  std::vector<stAlbumConfigData> rows;
  if (syncDb) syncDb->QueryConfig(rows);
  const std::string storedOwner = rows.empty() ? std::string() : rows.front().OpenId;
  if (CheckSwitchSccount(LoginInfo().openId, storedOwner)) OLOG_INFO(" openbtn");

  stAlbumConfigData versions;
  versions.MetaLocalVersion = 0;
  versions.FolderLocalVersion = 0;
  WriteDbConfig(versions, false);

  AddSyncMsg(wakeType);
  Resume();
  if (syncCorrespond && syncCorrespond->userNoSpace.exchange(false)) OLOG_INFO(" open SetUserNoSpace false");
}

// Clears the stored cloud ids, then walks the matching albums and asks the cloud to create each.
// Returns 0 once a page comes back empty. A repeated call also clears the ids stored by an earlier
// one and starts over.
int DataSync::FirstFolderSyncSwitchHandle() {
  using namespace DataSyncSwitchDetail;
  if (!syncDb || !albumHttpReq) return -1;
  syncDb->UpdateTableFromSql(kForgetCloudIds);
  // Read after the last album seen: one that the cloud "created" without an id still matches and
  // is not tried again in this run.
  long long after = kBeforeFirstId;
  for (;;) {
    std::vector<stAlbumFolderData> rows;
    bool failed = false;
    syncDb->QueryFolderAfter(kAlbumsToCreate, after, rows, kPageLength, &failed);
    if (failed) {
      OLOG_ERROR("AlbumInfo][DataSync][folder] albums to create not read, run ended");
      return -1;
    }
    if (rows.empty()) return 0;
    // A failed creation does not stop the page: the other albums in it are still tried, and the
    // run ends before the next page is read.
    bool createFailed = false;
    int lastCode = 0;
    for (const stAlbumFolderData& row : rows) {
      // Moved on whatever the outcome: after a page ending at _id 9 the next query starts above 9,
      // so the loop ends even if no album gets an id.
      after = row._id;
      std::string folderId;
      bool ok = false;
      {
        // The request and its server code are taken under one lock; otherwise another request
        // through the same client could replace the code before it is read.
        std::lock_guard<std::mutex> guard(clientMutex);
        ok = albumHttpReq->CreateFolderReq(row.folderName, row.clientPath, row.clientBucketId, row.clientPathMode,
                                           row.clientBucketDisplayName, folderId, kChangeAccount, kNoIndex);
        lastCode = albumHttpReq->GetServerCode();
      }
      if (ok && !folderId.empty()) {
        stAlbumFolderData change;
        change._id = row._id;
        change.folderId = folderId;
        // The id is stored first; the item rows and the reported album count follow only when the
        // album row holds it.
        if (!syncDb->UpdateFolder(change, false)) {
          OLOG_ERROR("AlbumInfo][DataSync][folder] cloud id of [%lld] not stored, run ended", row._id);
          return -1;
        }
        UpdateFrontFolderId(row.clientPath, folderId);
        AlbumProtocol::getInstance().ReportAlbumNumber(controller, ComputerAlbumCount(syncDb.get()));
      } else if (ok) {
        OLOG_ERROR("AlbumInfo][DataSync][folder] CreateFolderReq gave no folderId[%lld]", row._id);
      } else {
        OLOG_ERROR("AlbumInfo][DataSync][folder] CreateFolderReq faild[%d]", static_cast<int>(row._id));
        createFailed = true;
      }
      // This break leaves only the row loop, so the same code is tested again below to end the
      // whole run.
      if (lastCode == AlbumHttpReq::kCodeUnauthorized) {
        OLOG_ERROR("AlbumInfo][DataSync][folder] GatewayLoginFaild 1");
        break;
      }
    }
    if (lastCode == AlbumHttpReq::kCodeUnauthorized) {
      OLOG_ERROR("AlbumInfo][DataSync][folder] GatewayLoginFaild 2");
      return -1;
    }
    if (createFailed) return -1;
  }
}

// An item to keep adds two statements, one making it local again and one queuing its upload; the
// others lose their rows at once. The statements run as one batch after the walk, and the owner is
// written last. Returns 0 only if at least one item was kept and the reads and the batch
// succeeded.
int DataSync::FirstMetaSyncSwitchHandle() {
  using namespace DataSyncSwitchDetail;
  if (!syncDb) return -1;
  std::vector<std::string> statements;
  int result = -1;
  bool readFailed = false;
  // Read after the last row seen, so the deletions made on the way skip no row.
  long long after = kBeforeFirstId;
  for (;;) {
    std::vector<stAlbumLocalData> rows;
    syncDb->QueryLocalAfter(kItemsNotQueued, after, rows, kPageLength, &readFailed);
    if (readFailed) {
      OLOG_ERROR(" SyncSwitch AlbumLocal not read, the rest left as it is");
      // Leaves the loop rather than the method, so items already judged are still written below;
      // the owner is not, and the result is -1.
      break;
    }
    if (rows.empty()) break;
    for (const stAlbumLocalData& local : rows) {
      after = local._id;
      std::vector<stAlbumFrontData> fronts;
      syncDb->QueryFrontById(local.front_id, fronts, DataSyncPaging::kLookupPage, kPageLength);
      if (fronts.empty()) {
        syncDb->DeleteLocal(local.front_id);
        OLOG_ERROR(" local exist[%lld] front noexist[%lld]", local.front_id, local.front_id);
        continue;
      }
      stAlbumFrontData& front = fronts.front();
      bool keep = false;
      if (front.metaId == front.original_data) {
        // A picture added here that never reached a cloud stays while its original does.
        std::string original;
        keep = SystemTool::IO::JoinInsideFolder(front.save_dir, front.original_data, original) &&
               SystemTool::IO::File::IsExisted(original);
      } else {
        keep = IsLocalFileOk(front, local.md5);
      }
      if (keep) {
        statements.push_back(LocalItemSql(front));
        statements.push_back(UploadRequestSql(local.front_id));
        result = 0;
        continue;
      }
      // Its files stay on disk; only the rows of an item that cannot be uploaded go.
      syncDb->DeleteFront(front.metaId);
      syncDb->DeleteLocal(local.front_id);
    }
  }
  if (!statements.empty()) {
    // Counts statements, two for each kept item: three kept items log 6.
    OLOG_INFO(" SyncSwitch find[%d]", static_cast<int>(statements.size()));
    if (!syncDb->ExecBatchQuery(statements)) {
      // The items still carry the old account's ids: the store stays the old account's.
      OLOG_ERROR(" SyncSwitch batch failed, owner kept");
      return -1;
    }
  }
  if (readFailed) return -1;
  SyncUserInfo user;
  if (controller) controller->GetUserInfo(user);
  // Reached even when no item was kept: the -1 of an empty walk does not hold back the change of
  // owner.
  stAlbumConfigData owner;
  owner.OpenId = user.openId;
  WriteDbConfig(owner, false);
  return result;
}

// Sets renew_times to 0 on the counted rows. False means only that there is no store; a failed
// read or write ends the pass with true, and rows reset before it stay reset.
bool DataSync::ResetLocalTableTimes() {
  using namespace DataSyncSwitchDetail;
  if (!syncDb) return false;
  // Rows that are reset drop out of the renew_times>0 filter; reading on by _id rather than by
  // page number keeps that from skipping rows.
  long long after = kBeforeFirstId;
  for (;;) {
    std::vector<stAlbumLocalData> rows;
    bool failed = false;
    syncDb->QueryLocalAfter(kCountedRetries, after, rows, kPageLength, &failed);
    if (failed) {
      OLOG_ERROR("[local] retry counters not read");
      return true;
    }
    if (rows.empty()) return true;
    for (const stAlbumLocalData& row : rows) {
      after = row._id;
      stAlbumLocalData change;
      change.front_id = row.front_id;
      change.renew_times = 0;
      if (!syncDb->UpdateLocal(change)) {
        OLOG_ERROR("[local] renew_times of front_id[%lld] not reset, the rest left", row.front_id);
        return true;
      }
    }
  }
}

// Turns pending upload and move actions into tasks in AlbumLocal, then clears the action. One call
// reads a single page of rows; other kinds of action keep their flag.
bool DataSync::ResetFrontTableUserAction() {
  using namespace DataSyncSwitchDetail;
  if (!syncDb) return false;
  std::vector<stAlbumFrontData> rows;
  syncDb->QueryFront(kPendingActions, rows, DataSyncPaging::kLookupPage, kPageLength, std::string());
  for (stAlbumFrontData& row : rows) {
    if (row.user_action != kUserActionUpload && row.user_action != kUserActionMove) continue;
    std::vector<stAlbumLocalData> locals;
    syncDb->QueryLocalByFrontId(row._id, locals, DataSyncPaging::kLookupPage, kPageLength);
    stAlbumLocalData task;
    task.front_id = row._id;
    task.renew_times = 0;
    task.original_task = kOriginalNone;
    task.schedule_task = row.user_action == kUserActionUpload ? kScheduleUpload : kScheduleRestoreOrMove;
    task.updated_task = row.user_action == kUserActionUpload ? kUpdatedNone : kUpdatedMove;
    if (locals.empty())
      syncDb->InsertLocal(task, true);
    else
      syncDb->UpdateLocal(task);
    // Cleared only after the task is written: if the run stops in between, the action is still
    // pending and the next call updates the task row it finds.
    stAlbumFrontData done;
    done._id = row._id;
    done.user_action = kUserActionNone;
    syncDb->UpdateFront(done, false, true);
  }
  return true;
}

}  // namespace AlbumSpace
