// The store edits that reach beyond the one item of an edit: the other members of its group, a
// batch deletion or the emptying of the trash, and the items of a deleted or renamed album.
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
#include "base/SqlText.h"

namespace AlbumSpace {

namespace DataSyncGroupsDetail {

using DataSyncPaging::kLookupPage;
using DataSyncPaging::kPageLength;

using namespace EditStates;
// Album bucket ids the cloud did not give read as 0; no item belongs to such a bucket.
constexpr long long kNoBucket = 0;

bool NoGroup(const std::string& groupId) { return groupId.empty() || groupId == "0"; }

std::string GroupWhere(int clientPathMode, const std::string& groupId, long long clientBucketId) {
  return "clientPathMode=" + std::to_string(clientPathMode) + " and groupId=" + SystemTool::SqlText::Literal(groupId) +
         " and clientBucketId=" + std::to_string(clientBucketId);
}

std::string PairSql(int schedule, int updated, long long frontId) {
  return "UPDATE AlbumLocal SET schedule_task=" + std::to_string(schedule) + ", updated_task=" +
         std::to_string(updated) + " where front_id=" + std::to_string(frontId) + ";";
}

bool IsLocalItem(const stAlbumFrontData& item) { return item.metaId == item.original_data; }

// Hands each page of the AlbumFront rows matching where to each, until a page is empty; the
// count of every page goes to the log. The caller's writes must leave the pages as they are.
template <class Each>
void ForEachPage(SyncDb& db, const std::string& where, bool folderLine, Each each) {
  for (int page = 1;; ++page) {
    std::vector<stAlbumFrontData> rows;
    db.QueryFront(where, rows, page, kPageLength, std::string());
    if (rows.empty()) return;
    if (folderLine) {
      OLOG_INFO(" folderId find[%d]", static_cast<int>(rows.size()));
    } else {
      OLOG_INFO(" find[%d]", static_cast<int>(rows.size()));
    }
    each(rows);
  }
}

// The album a folder row names: its own bucket on the device, else its cloud id.
bool AlbumItemsWhere(const stAlbumFolderData& album, std::string& where) {
  if (album.clientBucketId > kNoBucket) {
    where = "clientBucketId=" + std::to_string(album.clientBucketId);
    return true;
  }
  if (!album.folderId.empty()) {
    where = "folderId=" + SystemTool::SqlText::Literal(album.folderId);
    return true;
  }
  return false;
}

}  // namespace DataSyncGroupsDetail

bool DataSync::SyncGroupId(long long recordId, const std::string& cmd, long long clientBucketId, int clientPathMode,
                           const std::string& groupId, int status, long long taskId) {
  using namespace DataSyncGroupsDetail;
  if (NoGroup(groupId) || !syncDb) return true;
  int newStatus = 0;
  int schedule = 0;
  int updated = 0;
  if (cmd == AlbumMsg::RESUME_PIC) {
    newStatus = kUserStatusRestore;
    schedule = 2;
    updated = 7;
  } else if (cmd == AlbumMsg::DELETE_PIC && UserWantsTrash(status)) {
    newStatus = kUserStatusMoveToTrash;
    schedule = 3;
    updated = 3;
  } else if (cmd == AlbumMsg::DELETE_PIC && status == kUserStatusDeleteForGood) {
    newStatus = kUserStatusDeleteForGood;
  }
  const std::string where = GroupWhere(clientPathMode, groupId, clientBucketId);
  // The marks change no member's place in the group, so plain pages see every member once.
  ForEachPage(*syncDb, where, false, [&](const std::vector<stAlbumFrontData>& members) {
    const bool syncOn = LoginInfo().albumSyncOn != 0;
    if (!syncOn) OLOG_INFO(" AlbumSwitchOff");
    for (const stAlbumFrontData& member : members) {
      if (member._id == recordId) continue;
      if (syncCorrespond && syncCorrespond->IsExistHighQueue(cmd, member._id)) continue;
      stAlbumFrontData front;
      front._id = member._id;
      front.user_status = newStatus;
      syncDb->UpdateFront(front, false, true);
      stAlbumLocalData local;
      local.front_id = member._id;
      local.schedule_task = schedule;
      local.updated_task = updated;
      syncDb->UpdateLocal(local);
      // With sync off the member keeps its marks like the item itself, and no task is queued.
      if (!syncOn || !syncCorrespond) continue;
      syncCorrespond->PushHighQueue(NewUserTask(taskId, cmd, member._id).release());
    }
  });
  return true;
}

bool DataSync::GetSyncGroupIdSql(long long, const std::string& cmd, long long clientBucketId, int clientPathMode,
                                 const std::string& groupId, int userStatus, std::vector<std::string>& sqlList,
                                 std::vector<std::int64_t>& ids) {
  using namespace DataSyncGroupsDetail;
  if (NoGroup(groupId) || !syncDb) return true;
  const std::string where = GroupWhere(clientPathMode, groupId, clientBucketId);
  // The statements run later, so the pages do not move under the walk.
  ForEachPage(*syncDb, where, false, [&](const std::vector<stAlbumFrontData>& members) {
    for (const stAlbumFrontData& member : members) {
      int newStatus = 0;
      if (cmd == AlbumMsg::RESUME_PIC) {
        newStatus = kUserStatusRestore;
      } else if (cmd == AlbumMsg::DELETE_PIC) {
        if (UserWantsTrash(userStatus)) {
          if (ItemInTrash(member.status)) continue;
          newStatus = kUserStatusMoveToTrash;
        } else if (userStatus == kUserStatusDeleteForGood) {
          newStatus = kUserStatusDeleteForGood;
        } else {
          continue;
        }
      }
      sqlList.push_back("update AlbumFront set user_status=" + std::to_string(newStatus) +
                        " where _id=" + std::to_string(member._id) + ";");
      ids.push_back(member._id);
    }
  });
  return true;
}

bool DataSync::ExeBatchDeleteTask(std::string cmd, std::vector<std::int64_t>& recordIds, std::string& exdata,
                                  std::vector<std::int64_t>& result) {
  using namespace DataSyncGroupsDetail;
  if (!syncDb) return true;
  const bool syncOn = LoginInfo().albumSyncOn == 1;

  if (exdata == kExdataForever) {
    syncDb->UpdateTableFromSql(
        "UPDATE AlbumFront SET user_status=5 where ((status=3 or status=4) and (user_status!=5) and "
        "(user_status!=2)) or user_status=4;");
    // Read by _id after the last row seen: a deleted row cannot shift the rest, and a row that
    // would not go is not met again.
    long long after = -1;
    for (int page = 1;; ++page) {
      std::vector<stAlbumFrontData> rows;
      syncDb->QueryFrontAfter("user_status=" + std::to_string(kUserStatusDeleteForGood), after, rows, kPageLength);
      if (rows.empty()) break;
      OLOG_INFO("Page[%d] PictureAnalysisHandle queryCount[%d]", page, static_cast<int>(rows.size()));
      for (stAlbumFrontData& row : rows) {
        after = row._id;
        if (!IsLocalItem(row)) {
          result.push_back(row._id);
          continue;
        }
        DeleteOneData(row, true);
        std::vector<stAlbumFrontData> left;
        syncDb->QueryFrontById(row._id, left, kLookupPage, kPageLength);
        if (!left.empty()) OLOG_ERROR("[CompletelyDelete] rows of [%lld] stay", row._id);
      }
    }
    return true;
  }

  std::vector<std::string> statements;
  for (const std::int64_t id : recordIds) {
    const long long recordId = static_cast<long long>(id);
    std::vector<stAlbumFrontData> rows;
    syncDb->QueryFrontById(recordId, rows, kLookupPage, kPageLength);
    if (rows.empty()) {
      OLOG_ERROR("[High][%lld] invalid", recordId);
      break;
    }
    const stAlbumFrontData& item = rows.front();
    if (UserWantsTrash(item.user_status)) exdata = kExdataToTrash;
    if (item.user_status == kUserStatusDeleteForGood) exdata = kExdataForever;
    result.push_back(id);
    // An item deleted for good from an album takes only itself: its group stays in the album.
    if (item.user_status == kUserStatusDeleteForGood && item.status == kItemStatusInAlbum && syncOn) continue;
    GetSyncGroupIdSql(0, cmd, item.clientBucketId, item.clientPathMode, item.groupId, item.user_status, statements,
                      result);
  }
  if (!statements.empty()) syncDb->ExecBatchQuery(statements);
  return true;
}

bool DataSync::DeleteAlbum(long long folderRowId) {
  using namespace DataSyncGroupsDetail;
  if (!syncDb) return true;
  std::vector<stAlbumFolderData> albums;
  syncDb->QueryFolder("_id=" + std::to_string(folderRowId), albums, kLookupPage, kPageLength);
  if (albums.empty()) {
    OLOG_ERROR("[folder] [%lld]", folderRowId);
    return true;
  }
  const stAlbumFolderData& album = albums.front();
  std::string where;
  if (!AlbumItemsWhere(album, where)) {
    OLOG_ERROR("[folder] [%lld] no bucket and no folderId", folderRowId);
    return true;
  }
  const long long now = static_cast<long long>(Now().ToMsTime_t());

  if (LoginInfo().albumSyncOn == 1) {
    syncDb->UpdateTableFromSql("UPDATE AlbumFront SET modifiedTime=" + std::to_string(now) +
                               ", user_status=" + std::to_string(kUserStatusMoveToTrash) + " where " + where + ";");
    return true;
  }

  AlbumProtocol& protocol = AlbumProtocol::getInstance();
  std::vector<std::string> statements;
  const std::string shown = where + " and status=" + std::to_string(kItemStatusInAlbum);
  // The statements run after the walk, so the pages do not move under it.
  ForEachPage(*syncDb, shown, true, [&](const std::vector<stAlbumFrontData>& rows) {
    for (const stAlbumFrontData& row : rows) {
      statements.push_back("UPDATE AlbumFront SET modifiedTime=" + std::to_string(now) +
                           ", user_status=" + std::to_string(kUserStatusMoveToTrash) + " where _id=" +
                           std::to_string(row._id) + ";");
      statements.push_back(PairSql(kScheduleTrashOrRemove, kUpdatedTrash, row._id));
      protocol.PushDeleteTask(row);
      stAlbumFrontData shownAsDeleted;
      shownAsDeleted._id = row._id;
      shownAsDeleted.user_status = kUserStatusMoveToTrash;
      protocol.PushNewTask(shownAsDeleted);
    }
  });
  if (!statements.empty()) {
    OLOG_INFO(" DeleteAlbum find[%d]", static_cast<int>(statements.size()));
    syncDb->ExecBatchQuery(statements);
  }
  protocol.PackSendDeleteTaskNoOpen(controller);
  protocol.PackSendNewTaskNoOpen(controller);
  return true;
}

bool DataSync::RenameAlbum(long long folderRowId) {
  using namespace DataSyncGroupsDetail;
  if (LoginInfo().albumSyncOn == 1 || !syncDb) return true;
  std::vector<stAlbumFolderData> albums;
  syncDb->QueryFolder("_id=" + std::to_string(folderRowId), albums, kLookupPage, kPageLength);
  if (albums.empty()) {
    OLOG_ERROR("[folder] [%lld]", folderRowId);
    return true;
  }
  const std::string folderId = albums.front().folderId;
  const std::string folderName = albums.front().folderName;
  // Items of every album the cloud has not seen share the empty folderId.
  if (folderId.empty()) {
    OLOG_ERROR("[folder] [%lld] no folderId", folderRowId);
    return true;
  }
  std::vector<std::string> statements;
  const std::string where =
      "folderId=" + SystemTool::SqlText::Literal(folderId) + "  and status=" + std::to_string(kItemStatusInAlbum);
  ForEachPage(*syncDb, where, true, [&](const std::vector<stAlbumFrontData>& rows) {
    for (const stAlbumFrontData& row : rows) {
      statements.push_back("UPDATE AlbumFront SET clientPathAlias=" + SystemTool::SqlText::Literal(folderName) +
                           " where _id=" + std::to_string(row._id) + ";");
      statements.push_back(PairSql(2, 8, row._id));
    }
  });
  if (!statements.empty()) {
    OLOG_INFO(" RenameAlbum find[%d]", static_cast<int>(statements.size()));
    syncDb->ExecBatchQuery(statements);
  }
  return true;
}

}  // namespace AlbumSpace
