// A user's sign-in and the account check of the store's owner.
#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/LogHeader.h"

namespace AlbumSpace {

namespace DataSyncLoginDetail {
// Takes a sign-in from the new user data to a running or paused sync loop. UserLogin gives the
// client its new token, compares the new account with the previous login, and lets that decide
// whether the versions restart at 0. A change of account is left as a request in
// switchAccountState, which the loop picks up on a later turn. IsChangeAccountData asks a
// different question: whether the store's recorded owner is someone else.
constexpr int kAlbumOn = 1;
}  // namespace DataSyncLoginDetail

void DataSync::UserLogin(stLoginInfo& login) {
  using DataSyncLoginDetail::kAlbumOn;
  if (albumHttpReq) {
    // One lock spans all three calls, so the loop's token check cannot see the old user half
    // removed.
    std::lock_guard<std::mutex> guard(clientMutex);
    albumHttpReq->SetServerCode(0);
    albumHttpReq->CleanUserInfo();
    albumHttpReq->UpdateUserInfo(login.token, login.openId);
  }
  UpdateUserDir(login.storageDir);
  if (syncCorrespond) syncCorrespond->UserLogin(login);

  // Has to be read before loginInfo is overwritten below, or the comparison would see the new
  // login twice.
  const stLoginInfo previous = LoginInfo();
  if (login.albumSyncOn == kAlbumOn) {
    const bool switched = CheckSwitchSccount(login.openId, previous.openId);
    // Sync was off before, so both feeds are read in full again. A switch has already reset the
    // versions in CheckSwitchSccount.
    if (!switched && previous.albumSyncOn == 0) {
      SetLocalVersions(0, 0);
      stAlbumConfigData versions;
      versions.MetaLocalVersion = 0;
      versions.FolderLocalVersion = 0;
      WriteDbConfig(versions, false);
      OLOG_INFO("[login] lastSyncOn[%d]", previous.albumSyncOn);
    }
    // Does nothing in polling mode; in push mode it queues the wake-up that a turn waits for.
    AddSyncMsg(kWakeLogin);
    Resume();
    OLOG_INFO("[login] begin sync...");
  } else {
    Pause();
    OLOG_INFO("[login] pause");
  }

  {
    std::lock_guard<std::mutex> guard(stateMutex);
    loginInfo.openId = login.openId;
    loginInfo.token = login.token;
    loginInfo.isTourist = false;
    loginInfo.albumSyncOn = login.albumSyncOn;
  }
  // A pass already under way took its own flag at its start, so this one stays up for the next
  // pass.
  firstPassFlag.exchange(true);
  albumNumberReportFlag = true;

  std::vector<stAlbumConfigData> rows;
  if (syncDb) syncDb->QueryConfig(rows);
  const std::string storedOwner = rows.empty() ? std::string() : rows.front().OpenId;
  // Fills in a missing owner but never replaces one, so IsChangeAccountData can still notice the
  // difference.
  if (storedOwner.empty() && !login.openId.empty()) {
    stAlbumConfigData owner;
    owner.OpenId = login.openId;
    WriteDbConfig(owner, false);
  }

  if (syncCorrespond && syncCorrespond->userNoSpace.exchange(false)) OLOG_INFO(" SetUserNoSpace false");
}

// An empty id on either side is no switch: "u1" to "u2" is one, a first sign-in after no account
// is not.
bool DataSync::CheckSwitchSccount(const std::string& userOpenId, const std::string& albumOpenId) {
  if (userOpenId.empty() || albumOpenId.empty() || userOpenId == albumOpenId) return false;
  OLOG_SENSITIVE("UserOpenId[%s] AlbumOpenId[%s]", userOpenId, albumOpenId);
  if (syncCorrespond) syncCorrespond->switchAccountState.exchange(SyncCorrespond::kSwitchRequested);
  OLOG_INFO("enter SwitchSccount...");
  SetLocalVersions(0, 0);
  stAlbumConfigData versions;
  versions.MetaLocalVersion = 0;
  versions.FolderLocalVersion = 0;
  WriteDbConfig(versions, false);
  return true;
}

bool DataSync::IsChangeAccountData(const std::string& openId) {
  std::vector<stAlbumConfigData> rows;
  if (syncDb) syncDb->QueryConfig(rows);
  std::string storedOwner = rows.empty() ? std::string() : rows.front().OpenId;
  // A store owned by the visitor counts as having no owner, so signing in from there is no change
  // of account.
  if (storedOwner == kVisitorOpenId) storedOwner.clear();
  OLOG_SENSITIVE(" AlbumOpenId[%s] LoginOpenId[%s]", storedOwner, openId);
  return !storedOwner.empty() && !openId.empty() && storedOwner != openId;
}

}  // namespace AlbumSpace
