#pragma once
// The codes the album store keeps, one enumeration per column. The album window shares the store
// and the cloud's change lists carry the same numbers, so no value may change.
namespace AlbumSpace {

// AlbumFront `status`: the item's state in the cloud as last downloaded. The preUpload reply
// reports the same codes, 0 for an item the cloud has never seen.
enum ItemStatus : int {
  kItemStatusNew = 0,
  kItemStatusInAlbum = 2,
  kItemStatusInTrash = 3,
  kItemStatusInTrashToo = 4,
  kItemStatusRemoved = 5,
  kItemStatusRemovedToo = 6,
  // Two more codes the cloud may list that a full resync leaves alone, like the removed ones.
  kItemStatusSkipped = 7,
  kItemStatusSkippedToo = 9,
};

inline bool ItemInTrash(int status) { return status == kItemStatusInTrash || status == kItemStatusInTrashToo; }

// The removeStatus of a move to the trash (meta/moveToTrash.do): the recycle-bin state the item
// takes in the cloud.
constexpr int kRemoveStatusTrash = kItemStatusInTrashToo;

// AlbumFront `user_status`: equal to `status` while nothing waits; otherwise the state the user chose
// on this computer that the cloud does not have yet. The window writes 4 for "move to the trash";
// 3 is the cloud's first recycle-bin state, which the engine treats as a trash request too.
enum ItemUserStatus : int {
  kUserStatusRestore = 2,
  kUserStatusInTrash = 3,
  kUserStatusMoveToTrash = 4,
  kUserStatusDeleteForGood = 5,
};

// Either recycle-bin state: the user wants the item in the trash.
inline bool UserWantsTrash(int userStatus) {
  return userStatus == kUserStatusInTrash || userStatus == kUserStatusMoveToTrash;
}

// AlbumFront `user_action`: a pending action of the user.
enum ItemUserAction : int {
  kUserActionNone = 0,
  kUserActionUpload = 1,
  kUserActionMove = 2,
};

// AlbumLocal `schedule_task`: what the transfer thread is to do for the item.
enum ScheduleTask : int {
  kScheduleNone = 0,
  kScheduleUpload = 1,
  kScheduleRestoreOrMove = 2,
  kScheduleTrashOrRemove = 3,
  kScheduleThumbDownload = 5,
};

// AlbumLocal `updated_task`: which cloud edit a modify schedule (2 or 3) asks for.
enum UpdatedTask : int {
  kUpdatedNone = 0,
  kUpdatedTrash = 3,
  kUpdatedRemove = 5,
  kUpdatedRestore = 7,
  kUpdatedMove = 8,
};

// AlbumLocal `original_task`.
enum OriginalTask : int {
  kOriginalNone = 0,
  kOriginalDownload = 1,
};

// AlbumFolder `status`: the album's state in the cloud.
enum FolderStatus : int {
  kFolderStatusExists = 0,
  kFolderStatusRemoved = 1,
};

// AlbumFolder `userStatus`: a change to an album that waits for the cloud.
enum FolderUserStatus : int {
  kFolderUserNone = 0,
  kFolderUserRenamed = 1,
  kFolderUserRemoved = 2,
  kFolderUserCreate = 3,
};

}  // namespace AlbumSpace
