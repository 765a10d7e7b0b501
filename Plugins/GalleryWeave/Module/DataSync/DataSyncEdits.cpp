// The window's edits as the engine takes them: the local effect in the store at once (task pair,
// group marks, album items), then a High task for the transfer thread; the three original
// requests promote a waiting download or queue one. With album sync off nothing is queued and a
// single item refreshes the window from the store.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumProtocol.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSyncPaging.h"
#include "Plugins/GalleryWeave/Module/DataSync/EditStates.h"
#include "Plugins/GalleryWeave/Module/DataSync/QueueItem.h"
#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"

namespace AlbumSpace {

namespace DataSyncEditsDetail {

using DataSyncPaging::kLookupPage;
using DataSyncPaging::kPageLength;

using namespace EditStates;
// A field of the task pair left as it is.
constexpr int kUnset = -1;

// progressState: no notice open, a start notice due, the start notice sent.
constexpr int kNoticeNone = 0;
constexpr int kNoticeDue = 1;
constexpr int kNoticeSent = 2;
constexpr int kStartProcess = 1;

// Values for schedule_task and updated_task of an item's AlbumLocal row. With kUnset in both, an
// existing row is not written.
struct TaskPair {
  int schedule;
  int updated;
};

bool IsOriginalRequest(const std::string& cmd) {
  return cmd == AlbumMsg::ZOOM_PIC || cmd == AlbumMsg::SAVE_AS || cmd == AlbumMsg::PLAY_VIDEO_MUSIC;
}

}  // namespace DataSyncEditsDetail

// Returns true when the request is taken up or already met, and false when the item is unknown,
// sync is off or the same command is queued. False can still follow a stored edit: marks and task
// pair are written before the sync check, so the edit stays in the store.
bool DataSync::ExcuteHighTask(long long taskId, std::string cmd, long long recordId, std::string& exdata) {
  using namespace DataSyncEditsDetail;
  if (!syncCorrespond) return false;

  TaskPair pair{kUnset, kUnset};
  bool writePair = true;
  bool notify = false;
  if (cmd == AlbumMsg::ADD_PIC || cmd == AlbumMsg::COPY_PIC) {
    if (syncCorrespond->userNoSpace.exchange(false)) OLOG_INFO(" SetUserNoSpace false");
    pair = {1, 0};
  } else if (cmd == AlbumMsg::DELETE_PIC || cmd == AlbumMsg::RESUME_PIC) {
    std::vector<stAlbumFrontData> rows;
    if (syncDb) syncDb->QueryFrontById(recordId, rows, kLookupPage, kPageLength);
    if (rows.empty()) {
      OLOG_ERROR("[High][%lld] invalid", recordId);
      return false;
    }
    const stAlbumFrontData& item = rows.front();
    if (cmd == AlbumMsg::RESUME_PIC) {
      // For a restore SyncGroupId does not look at the status argument; for a deletion it picks
      // the group's new mark from it, which is why those calls pass the user's mark instead.
      SyncGroupId(recordId, cmd, item.clientBucketId, item.clientPathMode, item.groupId, item.status, taskId);
      pair = {2, 7};
    } else if (UserWantsTrash(item.user_status)) {
      if (exdata != kExdataForever)
        SyncGroupId(recordId, cmd, item.clientBucketId, item.clientPathMode, item.groupId, item.user_status, taskId);
      pair = {3, 3};
    } else if (item.user_status == kUserStatusDeleteForGood) {
      if (exdata != kExdataForever)
        SyncGroupId(recordId, cmd, item.clientBucketId, item.clientPathMode, item.groupId, kUserStatusDeleteForGood,
                    taskId);
      pair = {0, 0};
    } else {
      pair = {3, kUnset};
    }
  } else if (cmd == AlbumMsg::MOVE_PIC || cmd == AlbumMsg::UPDATE_PIC) {
    pair = {2, 8};
  } else if (cmd == AlbumMsg::ADD_ALBUM) {
    writePair = false;
  } else if (cmd == AlbumMsg::DELETE_ALBUM) {
    DeleteAlbum(recordId);
    // recordId is an AlbumFolder row here, so a task pair under that number would land on an
    // unrelated item's AlbumLocal row.
    writePair = false;
  } else if (cmd == AlbumMsg::RENAME_ALBUM) {
    RenameAlbum(recordId);
    writePair = false;
  } else if (IsOriginalRequest(cmd)) {
    if (!IsNeedDownloadOriginal(recordId)) {
      SetUpdating();
      return true;
    }
    notify = cmd != AlbumMsg::SAVE_AS;
    // When this returns false, control falls through with the pair still unset: a missing
    // AlbumLocal row is inserted, an existing one stays untouched, and with sync on a High task is
    // queued below unless one is there.
    if (syncCorrespond->UpdateTaskToHigh(recordId, taskId, notify, cmd, exdata)) {
      SetUpdating();
      return true;
    }
  }

  if (writePair && syncDb) {
    stAlbumLocalData local;
    local.front_id = recordId;
    local.schedule_task = pair.schedule;
    local.updated_task = pair.updated;
    std::vector<stAlbumLocalData> locals;
    syncDb->QueryLocalByFrontId(recordId, locals, kLookupPage, kPageLength);
    if (locals.empty()) {
      syncDb->InsertLocal(local, true);
    } else if (pair.schedule != kUnset || pair.updated != kUnset) {
      syncDb->UpdateLocal(local);
    }
  }

  if (LoginInfo().albumSyncOn == 0) {
    OLOG_INFO(" AlbumSwitchOff");
    AlbumOffNotify(cmd, recordId);
    return false;
  }
  // The pair 1, 0 is the upload request itself.
  if (cmd == AlbumMsg::ADD_PIC || cmd == AlbumMsg::COPY_PIC) {
    SetUpdating();
    return true;
  }
  if (syncCorrespond->IsExistHighQueue(cmd, recordId)) return false;

  // release gives up ownership, so the queue's side has to free the task.
  syncCorrespond->PushHighQueue(NewUserTask(taskId, cmd, recordId, exdata, notify).release());
  SetUpdating();
  return true;
}

// Gathers the ids for one cloud task. A deletion is carried out in the store by
// ExeBatchDeleteTask, a restore takes the given ids as they are, and another command leaves result
// empty and returns false.
bool DataSync::ExcuteBatchTask(long long taskId, std::string cmd, std::vector<std::int64_t>& recordIds,
                               std::string& exdata) {
  using namespace DataSyncEditsDetail;
  if (!syncCorrespond) return false;
  std::vector<std::int64_t> result;
  if (cmd == AlbumMsg::DELETE_PIC) {
    // exdata goes in by reference and may come back rewritten from the items' own marks;
    // NewUserTask below must see that later value, so this call has to stay first.
    ExeBatchDeleteTask(cmd, recordIds, exdata, result);
  } else if (cmd == AlbumMsg::RESUME_PIC) {
    result = recordIds;
  }
  if (LoginInfo().albumSyncOn == 0) {
    OLOG_INFO(" AlbumSwitchOff");
    return false;
  }
  // Group expansion can add the item itself again, and unique drops only neighbours, so the sort
  // comes first. Item 7 in a group of 7 and 9 can give 7, 7, 9, which ends as 7, 9.
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  // Local items are gone already; a task without items would only fail in the cloud.
  if (result.empty()) {
    OLOG_INFO(" batch [%s] nothing for the cloud", cmd);
    return false;
  }
  std::unique_ptr<stQueueItem> task = NewUserTask(taskId, cmd, -1, exdata);
  task->recordIds = std::move(result);
  syncCorrespond->PushHighQueue(task.release());
  SetUpdating();
  return true;
}

// Tells the window about an edit that gets no transfer task. UPDATE_PIC, the original requests and
// the album commands leave at the first return.
void DataSync::AlbumOffNotify(std::string cmd, long long recordId) {
  using namespace DataSyncEditsDetail;
  const bool added = cmd == AlbumMsg::ADD_PIC || cmd == AlbumMsg::COPY_PIC || cmd == AlbumMsg::RESUME_PIC ||
                     cmd == AlbumMsg::MOVE_PIC;
  if (!added && cmd != AlbumMsg::DELETE_PIC) return;
  std::vector<stAlbumFrontData> rows;
  if (syncDb) syncDb->QueryFrontById(recordId, rows, kLookupPage, kPageLength);
  if (rows.empty()) {
    OLOG_ERROR("[High][%lld] invalid", recordId);
    return;
  }
  AlbumProtocol& protocol = AlbumProtocol::getInstance();
  // For a deletion the row is pushed as new only when marked for the trash; after a deletion for
  // good nothing is pushed here.
  if (added || rows.front().user_status == kUserStatusMoveToTrash) protocol.PushNewTask(rows.front());
  protocol.PackSendDeleteTaskNoOpen(controller);
  protocol.PackSendNewTaskNoOpen(controller);
}

// Doubt counts as needed: without a store, an item row or an AlbumLocal row the answer is true.
// Only a file that IsLocalFileOk accepts against the stored md5 spares the download.
bool DataSync::IsNeedDownloadOriginal(long long recordId) {
  using namespace DataSyncEditsDetail;
  if (!syncDb) return true;
  std::vector<stAlbumFrontData> rows;
  syncDb->QueryFrontById(recordId, rows, kLookupPage, kPageLength);
  if (rows.empty()) return true;
  std::vector<stAlbumLocalData> locals;
  syncDb->QueryLocalByFrontId(recordId, locals, kLookupPage, kPageLength);
  if (locals.empty()) return true;
  return !IsLocalFileOk(rows.front(), locals.front().md5);
}

// From 0 both exchanges succeed and the notice goes out; from 1 the first fails and the second
// sends; from 2 both fail and nothing is sent.
void DataSync::SetUpdating() {
  using namespace DataSyncEditsDetail;
  if (!syncCorrespond) return;
  int none = kNoticeNone;
  syncCorrespond->progressState.compare_exchange_strong(none, kNoticeDue);
  // Only the caller that moves it from due to sent sends, so one cycle has one start notice.
  int due = kNoticeDue;
  if (!syncCorrespond->progressState.compare_exchange_strong(due, kNoticeSent)) return;
  stSyncProcessNotify notice;
  notice.NeedNotify = true;
  notice.process = kStartProcess;
  notice.NotifyType = 0;
  AlbumProtocol::getInstance().SyncProcessNotify(notice, controller, CurUserIsTourist());
}

// Issues again the edits whose user_status the item's status has not caught up with. True means
// such rows were found, even if no task was queued for them.
bool DataSync::GetDeleteReport() {
  using namespace DataSyncEditsDetail;
  if (!syncDb) return false;
  bool found = false;
  for (int page = 1;; ++page) {
    std::vector<stAlbumFrontData> rows;
    syncDb->QueryFront("status!=user_status and user_status > 0", rows, page, kPageLength, std::string());
    if (rows.empty()) break;
    found = true;
    OLOG_INFO("status!=user_status and user_status > 0  count[%d]", static_cast<int>(rows.size()));
    for (const stAlbumFrontData& row : rows) {
      const bool toTrashOrGone =
          row.user_status == kUserStatusMoveToTrash || row.user_status == kUserStatusDeleteForGood;
      const bool inTrash = ItemInTrash(row.status);
      std::string noExdata;
      if ((inTrash || row.status == kItemStatusInAlbum) && toTrashOrGone) {
        // A row whose deletion is still waiting is not queued twice: ExcuteHighTask checks the
        // High queue before it pushes.
        ExcuteHighTask(0, AlbumMsg::DELETE_PIC, row._id, noExdata);
      } else if (inTrash && row.user_status == kUserStatusRestore) {
        ExcuteHighTask(0, AlbumMsg::RESUME_PIC, row._id, noExdata);
      }
    }
  }
  return found;
}

}  // namespace AlbumSpace
