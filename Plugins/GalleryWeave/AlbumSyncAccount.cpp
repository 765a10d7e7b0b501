// The commands with which the window and the push bridge steer album sync: the switch, the
// storage folder, the polling interval, login and logout, the album page and the push notices.
// None answers by itself; the engine does where an answer is due.
#include <cstdlib>
#include <string>

#include "Plugins/GalleryWeave/AlbumSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "base/IO/JsonDocument.h"
#include "base/LogHeader.h"
#include "base/Sync/ISyncController.h"
#include "base/Sync/SyncUserInfo.h"

namespace {

using AlbumSpace::DataSync;

constexpr int kSwitchOn = 1;
constexpr int kSwitchOff = 0;
// MODIFY_LOOP_TIME: the page states the host knows, and the interval of any other.
constexpr int kLastPageState = 3;
constexpr int kAnalysedPageStates = 1;  // states 0 and 1 also ask for a new analysis
constexpr int kOtherPageSeconds = 5;
constexpr int kCurrentPageState = 0;

}  // namespace

// The output is written only when both keys are present, so a false return leaves the caller's
// text untouched. Only the presence of "taskId" is checked; its value is not read here.
bool AlbumSync::ReadExdata(SystemTool::IO::JsonDocument& msg, std::string& exdata) {
  if (msg.IsEmpty()) return false;
  if (!msg.IsContain("taskId")) {
    OLOG_ERROR("No taskId in this json! ");
    return false;
  }
  if (!msg.IsContain("exdata")) {
    OLOG_ERROR("No exdata in this json ! ");
    return false;
  }
  exdata = msg.GetKeyValue("exdata").ToString();
  return true;
}

// An idle engine with a real user is woken from its polling wait first. The engine's own open step
// follows, and the switch value is recorded last. A tourist gets only the recorded value, with no
// wake and no open step.
void AlbumSync::OpenSyncButton(SystemTool::IO::JsonDocument&) {
  if (!dataSync) return;
  if (dataSync->LoginInfo().albumSyncOn == kSwitchOn) {
    OLOG_INFO("No need to open");
    return;
  }
  const bool tourist = dataSync->CurUserIsTourist();
  if (!dataSync->runningFlag.load() && !tourist) {
    // The flag goes up before the wake, so a waiter that looks at it once woken finds it set. The
    // other handlers here that wake the engine keep the same order.
    dataSync->notifyFlag.exchange(true);
    dataSync->WakePollingWait();
    OLOG_INFO("enter FastSync");
  }
  if (tourist)
    OLOG_INFO("openBtn is tourist");
  else
    dataSync->OpenSyncButton(DataSync::kWakeSwitchOn);
  dataSync->SetAlbumSyncOn(kSwitchOn);
  OLOG_INFO("open button resume");
}

// A tourist's switch is only recorded as off. For a real user the plug-in is paused first, then
// the engine's threads are stopped, and only then is the switch recorded.
void AlbumSync::CloseSyncButton(SystemTool::IO::JsonDocument&) {
  if (!dataSync) return;
  if (dataSync->LoginInfo().albumSyncOn == kSwitchOff) {
    OLOG_INFO("No need to close");
    return;
  }
  if (dataSync->CurUserIsTourist()) {
    OLOG_INFO("closeBtn is tourist");
    dataSync->SetAlbumSyncOn(kSwitchOff);
  } else {
    Pause();
    dataSync->StopAllThread();
    dataSync->SetAlbumSyncOn(kSwitchOff);
  }
  OLOG_INFO("close button pause");
}

// Here exdata is the folder itself and not JSON, so it goes to the engine as it came.
void AlbumSync::UserPathChange(SystemTool::IO::JsonDocument& msg) {
  std::string folder;
  if (!ReadExdata(msg, folder)) return;
  if (dataSync) dataSync->UpdateUserDir(folder);
  OLOG_INFO("update UserDir[%s]", folder);
}

// exdata is JSON text whose "AlbumTime" is a page state, not a number of seconds. State 1 asks for
// a new analysis and takes the controller's interval, state 3 takes only the interval, and state 7
// falls outside the range and gets 5 seconds. Without a controller the known states also keep 5.
void AlbumSync::ChangeLoopTime(SystemTool::IO::JsonDocument& msg) {
  std::string exdata;
  if (!ReadExdata(msg, exdata)) return;
  std::string error;
  SystemTool::IO::JsonDocument data = SystemTool::IO::JsonDocument::FromJson(exdata, error);
  if (!error.empty()) {
    OLOG_ERROR("AlbumInfo data error[%s]", error);
    return;
  }
  const int pageState = data.GetKeyValue("AlbumTime").ToInt();
  int seconds = kOtherPageSeconds;
  if (pageState >= 0 && pageState <= kLastPageState) {
    if (pageState <= kAnalysedPageStates && dataSync) dataSync->reanalyseFlag.exchange(true);
    if (controller) seconds = controller->GetRealLoopTime(pageState, DataSync::kAlbumModuleId);
  }
  if (dataSync) {
    // The new interval is handed over before the wake, so the wait is not ended while the old one
    // still stands. The wake reason is queued last.
    dataSync->ModifyLoopTime(seconds);
    dataSync->notifyFlag.exchange(true);
    dataSync->WakePollingWait();
    dataSync->AddSyncMsg(DataSync::kWakeChangeTime);
  }
  OLOG_INFO("ModifyLoopTime[%d] LoopTime[%d]", pageState, seconds);
}

// Login data arrives as JSON text inside exdata. Text that does not parse ends the command before
// the engine hears of a login.
void AlbumSync::UserLogin(SystemTool::IO::JsonDocument& msg) {
  std::string exdata;
  if (!ReadExdata(msg, exdata)) return;
  std::string error;
  SystemTool::IO::JsonDocument data = SystemTool::IO::JsonDocument::FromJson(exdata, error);
  if (!error.empty()) {
    OLOG_ERROR("data error[%s]", error);
    return;
  }
  stLoginInfo login;
  login.albumSyncOn = data.GetKeyValue("albumSyncOn").ToInt();
  login.token = data.GetKeyValue("token").ToString();
  login.openId = data.GetKeyValue("openId").ToString();
  login.storageDir = data.GetKeyValue("storageDir").ToString();
  // A login that names no folder takes the one from the host's user info. Without a controller the
  // folder stays empty and the login still goes on.
  if (login.storageDir.empty() && controller) {
    SyncUserInfo user;
    controller->GetUserInfo(user);
    login.storageDir = user.storageDir;
    OLOG_INFO("read [%s]", login.storageDir);
  }
  if (dataSync) dataSync->UserLogin(login);
  // The record's own text never holds the token.
  OLOG_SENSITIVE("login %s", login.ToString());
}

void AlbumSync::UserLogout(SystemTool::IO::JsonDocument& msg) {
  std::string exdata;
  if (!ReadExdata(msg, exdata)) return;
  // The status is plain decimal text. Text that does not begin with a number reads as 0 and is
  // passed on as that status.
  const int status = std::atoi(exdata.c_str());
  if (dataSync) dataSync->UserLogout(status);
  OLOG_INFO("logout nStatus[%d]", status);
}

void AlbumSync::MqttAllServerConnectFailed(SystemTool::IO::JsonDocument&) {
  if (!dataSync) return;
  dataSync->SetCurPushMode(false);
  dataSync->SetPushConnect(false);
}

// The notice serves only as a signal: its content is not read, and the engine just gets the server
// wake reason.
void AlbumSync::MqttNotifyAlbum(SystemTool::IO::JsonDocument&) {
  if (dataSync) dataSync->AddSyncMsg(DataSync::kWakeServer);
}

void AlbumSync::MqttConnectServerSuccess(SystemTool::IO::JsonDocument&) {
  if (!dataSync) return;
  dataSync->MqttConnectServerSuccess();
  dataSync->AddSyncMsg(DataSync::kWakeConnectSuccess);
}

// Entering the page wakes an engine only if it is idle, but sets the interval for the current page
// in either case. With the switch off or for a tourist neither happens, and without a controller
// the interval stays as it was.
void AlbumSync::EnterCurPage(SystemTool::IO::JsonDocument&) {
  if (!dataSync) return;
  if (dataSync->LoginInfo().albumSyncOn == kSwitchOff || dataSync->CurUserIsTourist()) return;
  if (!dataSync->runningFlag.load()) {
    dataSync->notifyFlag.exchange(true);
    dataSync->WakePollingWait();
    dataSync->AddSyncMsg(DataSync::kWakeCurPage);
  }
  if (controller) dataSync->ModifyLoopTime(controller->GetRealLoopTime(kCurrentPageState, DataSync::kAlbumModuleId));
  OLOG_INFO("enter cur page");
}

// Differs from entering the page in that it also asks for a new analysis, leaves the interval
// alone and does nothing at all while a run is under way. Both queue the same wake reason.
void AlbumSync::RetrySyncAlbum(SystemTool::IO::JsonDocument&) {
  if (!dataSync) return;
  if (dataSync->LoginInfo().albumSyncOn == kSwitchOff || dataSync->CurUserIsTourist() ||
      dataSync->runningFlag.load())
    return;
  dataSync->reanalyseFlag.exchange(true);
  dataSync->notifyFlag.exchange(true);
  dataSync->WakePollingWait();
  dataSync->AddSyncMsg(DataSync::kWakeCurPage);
}
