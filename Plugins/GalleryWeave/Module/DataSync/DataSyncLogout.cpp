// Logout and the clean-up commands. None holds a lock: each brings the sync loop to rest through
// the pause handshake and the transfer threads through their stop flags and a join before it
// deletes anything.
#include <chrono>
#include <string>
#include <thread>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"
#include "base/Sync/ISyncController.h"
#include "base/Sync/SyncUserInfo.h"

namespace AlbumSpace {

namespace DataSyncLogoutDetail {

// Ends a login or empties the store while the sync loop and the transfers may still be busy. The
// clean-ups share one order: cut the polling wait short, wait for the pause, delete, then reset
// the stored and remembered versions. Local changes not yet synced decide between
// CleanSyncedDataHandle and CleanDataHandle where a command checks for them.
// SyncLocalDirtyDataCommon and SaveDataAndSyncCommon go the other way and set the loop going.
constexpr int kLogoutClearing = 1;
constexpr std::chrono::milliseconds kHandshakeStep{100};
constexpr std::chrono::milliseconds kSyncedClearSettle{20};
const char* const kAlbumOrderUnset = "-1";
const char* const kVacuum = "vacuum;";
const char* const kReplyOk = "Normal";
const char* const kDirtySyncFailed = "1";

}  // namespace DataSyncLogoutDetail

// Gives 0 when there is no client. It can wait as long as a request in progress holds clientMutex.
int DataSync::LastServerCode() {
  std::lock_guard<std::mutex> guard(clientMutex);
  return albumHttpReq ? albumHttpReq->GetServerCode() : 0;
}

void DataSync::ForgetClientLogin() {
  if (!albumHttpReq) return;
  std::lock_guard<std::mutex> guard(clientMutex);
  albumHttpReq->SetServerCode(0);
  albumHttpReq->CleanUserInfo();
}

// Resets the row and the memory together. Versions of 0 make the next pass read folders and items
// in full.
void DataSync::ResetDbConfig(bool emptyOwner) {
  stAlbumConfigData row;
  row.MetaLocalVersion = 0;
  row.FolderLocalVersion = 0;
  row.extData1 = DataSyncLogoutDetail::kAlbumOrderUnset;
  WriteDbConfig(row, emptyOwner);
  SetLocalVersions(0, 0);
}

// Run after the deletions, so the space of the removed rows can be given back.
void DataSync::Vacuum() {
  if (syncDb) syncDb->UpdateTableFromSql(DataSyncLogoutDetail::kVacuum);
}

bool DataSync::LoopAlive() { return loopThread.Running() && !loopThread.Ended(); }

// Returns once the state is no longer PAUSING. The loop confirms a pause at the start of a turn,
// so a confirmed pause means the running pass has finished. It must not be called on the loop's
// own thread, which would then wait for itself.
void DataSync::PauseHandshake() {
  Pause();
  while (syncState.load() == DATA_SYNC_PAUSING) {
    // Only a running loop confirms a pause; without one nothing runs a pass to wait for.
    if (!LoopAlive()) {
      OLOG_INFO(" no sync loop, pause not waited for");
      SyncStatusEnum asked = DATA_SYNC_PAUSING;
      // Confirms on the loop's behalf, but leaves a Resume or a stop that arrived meanwhile in
      // place.
      syncState.compare_exchange_strong(asked, DATA_SYNC_PAUSED);
      return;
    }
    std::this_thread::sleep_for(DataSyncLogoutDetail::kHandshakeStep);
  }
}

void DataSync::UserLogout(int status) {
  using namespace DataSyncLogoutDetail;
  if (syncCorrespond) syncCorrespond->UserLogout(status);
  if (status != kLogoutClearing) {
    Pause();
  } else {
    // Both are needed: the flag makes PollingWait leave its loop, and the wake ends the nap during
    // which it would not look at the flag.
    notifyFlag.exchange(true);
    WakePollingWait();
    OLOG_INFO(" UserLogout FastSync");
    {
      std::lock_guard<std::mutex> guard(stateMutex);
      // Set before the handshake, so a pass still reading items sees the sign-out and ends its
      // page early.
      loginInfo.isTourist = true;
    }
    OLOG_INFO(" cleanData start");
    PauseHandshake();
    CleanDataHandle();
    ResetDbConfig(true);
    if (controller) controller->SendMsg(Tool::BuildMsg(AlbumMsg::FINISH_CLEAR_LOCAL_DATA), true, false);
    OLOG_INFO(" cleanData end");
  }
  // Finished before stateMutex is taken, so the two locks are never held together here.
  ForgetClientLogin();
  std::lock_guard<std::mutex> guard(stateMutex);
  loginInfo.isTourist = true;
}

void DataSync::ConfirmLogout(std::string replyCmd) {
  // StartSyncData looks at this between its steps, so a running pass ends sooner and the handshake
  // below waits less.
  abortFlag.exchange(true);
  notifyFlag.exchange(true);
  WakePollingWait();
  OLOG_INFO(" UserLogout FastSync");
  {
    std::lock_guard<std::mutex> guard(stateMutex);
    loginInfo.isTourist = true;
  }
  OLOG_INFO(" cleanData start");
  if (IsExistDirtyData()) {
    OLOG_INFO(" dirty wait 2000");
    std::this_thread::sleep_for(waits.dirtyLogout);
  }
  PauseHandshake();
  if (syncCorrespond) syncCorrespond->StopDownloadThead();
  // The stop marks stay raised throughout the deletion and are lowered near the end.
  if (albumHttpReq) albumHttpReq->StopDownload(true);
  if (syncCorrespond) syncCorrespond->StopDownload(true);

  bool emptyOwner = false;
  // Asked again because the wait may have let the remaining changes go out. If some are left, only
  // synced data is removed and emptyOwner stays false.
  if (IsExistDirtyData()) {
    OLOG_INFO(" clear data has dirty");
    if (syncCorrespond) syncCorrespond->WaitForTheadTaskQuit();
    CleanSyncedDataHandle();
  } else {
    OLOG_INFO(" clear data no dirty");
    CleanDataHandle();
    emptyOwner = true;
  }
  ResetDbConfig(emptyOwner);
  if (controller) controller->SendMsg(Tool::BuildMsg(replyCmd), false, false);
  OLOG_INFO(" cleanData end");

  ForgetClientLogin();
  if (syncCorrespond) syncCorrespond->UserLogout(0);
  {
    std::lock_guard<std::mutex> guard(stateMutex);
    loginInfo.isTourist = true;
    // A later sign-in with sync on finds 0 here and restarts both versions.
    loginInfo.albumSyncOn = 0;
  }
  if (albumHttpReq) albumHttpReq->StopDownload(false);
  if (syncCorrespond) syncCorrespond->StopDownload(false);
  Vacuum();
  accountChangeFlag.exchange(false);
  // Lowered last; left up, it would make every later pass break off after its opening step.
  abortFlag.exchange(false);
}

// Does not check for unsynced changes: everything goes. The login and the client's user data stay,
// and the loop is left paused.
void DataSync::ClearAllLocalDataCommon() {
  OLOG_INFO("all cleanData start");
  StopTransfers();
  notifyFlag.exchange(true);
  WakePollingWait();
  OLOG_INFO(" UserLogout FastSync");
  PauseHandshake();
  CleanDataHandle();
  ResetDbConfig(false);
  if (controller)
    controller->SendMsg(Tool::BuildMsg(SyncCheckMsg::FINISH_CLEAR_ALL_LOCAL_DATA_COMON_LOGIN), false, false);
  Vacuum();
}

// Keeps unsynced local changes if there are any and clears everything otherwise. No message is
// sent, and the loop stays paused.
void DataSync::ClearSyncedData() {
  using namespace DataSyncLogoutDetail;
  OLOG_INFO(" Synced data clear start");
  if (syncCorrespond) {
    syncCorrespond->StopDownloadThead();
    syncCorrespond->StopDownload(true);
  }
  notifyFlag.exchange(true);
  WakePollingWait();
  OLOG_INFO(" UserLogout FastSync");
  std::this_thread::sleep_for(kSyncedClearSettle);
  PauseHandshake();
  if (IsExistDirtyData()) {
    if (syncCorrespond) {
      // A pass that ended before the pause may have started the transfer thread again.
      syncCorrespond->StopDownloadThead();
      syncCorrespond->WaitForTheadTaskQuit();
    }
    CleanSyncedDataHandle();
  } else {
    CleanDataHandle();
  }
  // Lowered after the deletion, so transfers are held off while rows disappear.
  if (syncCorrespond) syncCorrespond->StopDownload(false);
  ResetDbConfig(false);
  Vacuum();
  OLOG_INFO(" Synced data clear end");
}

void DataSync::SyncLocalDirtyDataCommon() {
  using namespace DataSyncLogoutDetail;
  // Used for the two cases in which no pass can be expected; this method sends no answer for
  // success.
  auto answerFailed = [this] {
    if (controller)
      controller->SendMsg(Tool::BuildMsg(SyncCheckMsg::FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON, Tool::kAlbumModuleId,
                                         kReplyOk, 0, 0, {}, kDirtySyncFailed),
                          false, false);
  };
  if (LastServerCode() == AlbumHttpReq::kCodeUnauthorized) {
    answerFailed();
    return;
  }
  // Without a sync loop no pass would run and the answer would never come.
  if (!LoopAlive()) {
    OLOG_ERROR(" no sync loop, dirty data not synced");
    answerFailed();
    return;
  }
  // Raised before the loop is woken, so the pass it starts finds the mark.
  if (syncCorrespond) syncCorrespond->localDirtySync.exchange(true);
  const SyncStatusEnum state = syncState.load();
  if (state == DATA_SYNC_STOPPED || state == DATA_SYNC_PAUSED) {
    SetAlbumSyncOn(1);
    OpenSyncButton(kWakeSyncNow);
  }
  if (syncCorrespond && syncCorrespond->userNoSpace.exchange(false)) OLOG_INFO("open SetUserNoSpace false");
  // Makes the coming pass a first pass, which also sends folders up and starts the transfer thread
  // even if the cloud has no changes.
  firstPassFlag.exchange(true);
  notifyFlag.exchange(true);
  WakePollingWait();
}

void DataSync::SaveDataAndSyncCommon() {
  SyncUserInfo user;
  if (controller) controller->GetUserInfo(user);
  if (!user.albumSyncOn) {
    OLOG_INFO(" no open");
    return;
  }
  // A running pass clears notifyFlag when it ends, so raising it then would gain nothing.
  if (!runningFlag.load()) notifyFlag.exchange(true);
  Resume();
}

}  // namespace AlbumSpace
