// The data-check dialogue before a logout or an account switch: the questions are answered here
// at once; the clearing commands go to the engine, which answers when it is done.
#include <string>

#include "Plugins/GalleryWeave/AlbumSync.h"
#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "base/IO/JsonDocument.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"
#include "base/Sync/ISyncController.h"
#include "base/Sync/SyncUserInfo.h"

namespace {

// The single check answers as the suite's module 4.
constexpr int kSingleCheckModuleId = 4;
constexpr int kLoginCheckType = 1;
const char* const kReplyOk = "Normal";
constexpr int kReplyCode = 0;
constexpr long long kReplyTaskId = 0;
// These texts travel as the exdata of the answers. "2" is given only by CheckLocalDataCommon; the
// other questions know just "0" and "1".
const char* const kNo = "0";
const char* const kYes = "1";
const char* const kOtherAccount = "2";

}  // namespace

void AlbumSync::SendCheckReply(const std::string& cmd, int moduleId, const std::string& exdata) {
  if (!controller) return;
  controller->SendMsg(AlbumSpace::Tool::BuildMsg(cmd, moduleId, kReplyOk, kReplyCode, kReplyTaskId, {}, exdata), false,
                      false);
}

// The dirty check sets the answer first, and a login check that finds another account's data then
// replaces it. With dirty data present, type 0 answers "1", while type 1 with a changed account
// answers "2", so the "2" hides whether anything was dirty. Without an engine the answer is "0".
void AlbumSync::CheckLocalDataCommon(SystemTool::IO::JsonDocument& msg) {
  const std::string exdata = msg.GetKeyValue("exdata").ToString();
  std::string error;
  SystemTool::IO::JsonDocument data = SystemTool::IO::JsonDocument::FromJson(exdata, error);
  int type = 0;
  std::string openId;
  // A question the window cannot phrase is still answered, as the plain dirty check.
  if (!error.empty()) {
    OLOG_ERROR("data error[%s]", error);
  } else {
    openId = data.GetKeyValue("openId").ToString();
    type = data.GetKeyValue("type").ToInt();
  }
  std::string value = dataSync && dataSync->IsExistDirtyData() ? kYes : kNo;
  if (type == kLoginCheckType && dataSync && dataSync->IsChangeAccountData(openId)) {
    // The flag is raised along with the answer "2" and is not lowered in this handler, so it
    // outlives the question.
    dataSync->accountChangeFlag.exchange(true);
    value = kOtherAccount;
  }
  SendCheckReply(SyncCheckMsg::IS_HAS_LOCAL_DIRTY_DATA_COMMON, AlbumSpace::Tool::kAlbumModuleId, value);
}

// Asks the engine the same as the common check but never looks for another account, and the
// message content plays no part in the answer.
void AlbumSync::CheckLocalDataSingle(SystemTool::IO::JsonDocument&) {
  const bool dirty = dataSync && dataSync->IsExistDirtyData();
  SendCheckReply(SyncCheckMsg::IS_HAS_LOCAL_DIRTY_DATA_SINGLE, kSingleCheckModuleId, dirty ? kYes : kNo);
}

// A missing engine counts as no synced data, so the window still gets its "0" and is not left
// waiting.
void AlbumSync::CheckSyncedDataCommon(SystemTool::IO::JsonDocument&) {
  const bool synced = dataSync && dataSync->IsExistSyncedData();
  SendCheckReply(SyncCheckMsg::IS_HAS_SYNCED_DATA_COMMON, AlbumSpace::Tool::kAlbumModuleId, synced ? kYes : kNo);
}

void AlbumSync::CheckAllSync(SystemTool::IO::JsonDocument&) {
  const bool full = dataSync && dataSync->IsFullSync();
  OLOG_INFO("in full sync:%s", full ? "true" : "false");
  SendCheckReply(SyncCheckMsg::IS_HAS_ALL_SYNC_COMMON, AlbumSpace::Tool::kAlbumModuleId, full ? kYes : kNo);
}

// The finish message goes out at once with "0" when the host's user info has the switch off, or
// when the engine has nothing dirty. Otherwise the engine takes over and no answer is sent from
// here. The switch is read from the controller's user info, not from the engine's login record
// that the switch commands consult.
void AlbumSync::SyncLocalDirtyDataCommon(SystemTool::IO::JsonDocument&) {
  SyncUserInfo user;
  if (controller) controller->GetUserInfo(user);
  if (!user.albumSyncOn) {
    OLOG_INFO("no open no sync");
    SendCheckReply(SyncCheckMsg::FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON, AlbumSpace::Tool::kAlbumModuleId, kNo);
    return;
  }
  if (dataSync && !dataSync->IsExistDirtyData()) {
    OLOG_INFO("no dirty and no sync");
    SendCheckReply(SyncCheckMsg::FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON, AlbumSpace::Tool::kAlbumModuleId, kNo);
    return;
  }
  OLOG_INFO("sync local dirty data");
  if (dataSync) dataSync->SyncLocalDirtyDataCommon();
}

void AlbumSync::ClearAllLocalDataCommon(SystemTool::IO::JsonDocument&) {
  if (dataSync) dataSync->ClearAllLocalDataCommon();
}

void AlbumSync::SaveDataAndSyncCommon(SystemTool::IO::JsonDocument&) {}

// The engine's ConfirmLogout serves this command and ClearSyncedLocalDataCommon alike. The message
// name passed in is the only difference, so swapping the two would make the engine work with the
// other command's finish name.
void AlbumSync::ConfirmLogout(SystemTool::IO::JsonDocument&) {
  if (dataSync) dataSync->ConfirmLogout(SyncCheckMsg::FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON);
}

void AlbumSync::ClearSyncedLocalDataCommon(SystemTool::IO::JsonDocument&) {
  if (dataSync) dataSync->ConfirmLogout(SyncCheckMsg::FINISH_CLEAR_SYNCED_DATA_COMMON);
}

// The finish message is sent from here, after ClearSyncedData has returned, and it carries no
// result of the clearing. Without an engine there is neither a clearing nor a message.
void AlbumSync::ChangeAccountClearSyncedCommon(SystemTool::IO::JsonDocument&) {
  if (!dataSync) return;
  dataSync->ClearSyncedData();
  if (controller)
    controller->SendMsg(AlbumSpace::Tool::BuildMsg(SyncCheckMsg::FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON_LOGIN), false,
                        false);
}
