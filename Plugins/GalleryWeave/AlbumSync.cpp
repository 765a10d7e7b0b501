/*
 * Receives command texts for the album and works them off one at a time on a worker thread.
 * Receive queues a text and starts the worker if none is running; Run takes the texts from the
 * queue, and Handle parses each one, acknowledges it where asked and calls the handler registered
 * under its name. Config comes first, because Start passes the host pointer on to the sync engine.
 * Start also fills the handler table, so a command handled before it is only logged as undefined.
 */
#include "Plugins/GalleryWeave/AlbumSync.h"

#include <json/json.h>

#include <utility>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/AlbumLog.h"
#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "Plugins/GalleryWeave/Module/SyncDown/SyncDown.h"
#include "Plugins/GalleryWeave/Module/SyncUp/SyncUp.h"
#include "base/IO/JsonDocument.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleSetup.h"
#include "base/MsgName.h"
#include "base/Sync/CommandReader.h"
#include "base/Sync/ISyncController.h"

namespace {

const char* const kLogComponent = "PLUGINS/GALLERYWEAVE";
const char* const kLogModuleName = "ALBUM";
// Acknowledged by its own reply, never by "recv ok".
const char* const kStartFullSync = "START_FULL_SYNC";
const char* const kRecvOk = "recv ok";
constexpr int kAckModuleId = 0;
constexpr int kAckCode = 0;

}  // namespace

AlbumSync::AlbumSync() = default;

// The worker runs on this object's members, so it is told to quit before they are destroyed.
AlbumSync::~AlbumSync() {
  OLMAR_GUARD_VOID([this] {
    OLOG_INFO("destructor");
    Destory();
    OLOG_INFO("done");
  });
}

// The host is not freed here: it must stay valid as long as the worker and the engine can use it.
void AlbumSync::Config(ISyncController* host, SystemTool::IO::ILogger* logger) {
  OLMAR_GUARD_VOID([&] {
    SystemTool::RegisterModuleLog(
        logger, {AlbumSpace::AlbumLogFolder(), AlbumSpace::kAlbumLogName, kLogComponent, kLogModuleName});
    SystemTool::SetModuleLogKey(kLogComponent);
    controller = host;
  });
}

// The store ends up owned by DataSync, while down and up hold plain pointers to it. Both are
// initialized before the moves, because store.get() gives null once store has been moved from.
// Moving the unique_ptr leaves the SyncDb object at its address, so the pointers stay good.
bool AlbumSync::BuildEngine() {
  auto store = std::make_unique<AlbumSpace::SyncDb>();
  auto down = std::make_unique<AlbumSpace::SyncDown>();
  auto up = std::make_unique<AlbumSpace::SyncUp>();
  down->Initialize(controller, store.get());
  up->Initialize(controller, store.get());
  auto scheduler = std::make_unique<AlbumSpace::SyncCorrespond>(std::make_unique<AlbumSpace::AlbumHttpReq>(),
                                                                std::make_unique<AlbumSpace::AlbumHttpReq>(),
                                                                std::move(down), std::move(up));
  dataSync = std::make_unique<AlbumSpace::DataSync>(std::move(store), std::make_unique<AlbumSpace::AlbumHttpReq>(),
                                                    std::move(scheduler));
  return true;
}

// Can be called again: the table and the engine are built once and only Initialize is repeated.
// After a failed Initialize the engine is kept, and the next Start tries the same one.
bool AlbumSync::Start() {
  return OLMAR_GUARD(false, [this] {
    CreateEventTable();
    if (!dataSync) BuildEngine();
    if (!dataSync->Initialize(controller)) {
      OLOG_ERROR("DataSync Initialize faild");
      return false;
    }
    return true;
  });
}

// True even before Start, when there is no engine to pause; Resume answers the same way.
bool AlbumSync::Pause() {
  return OLMAR_GUARD(false, [this] {
    if (dataSync) dataSync->Pause();
    return true;
  });
}

bool AlbumSync::Resume() {
  return OLMAR_GUARD(false, [this] {
    if (dataSync) dataSync->Resume();
    return true;
  });
}

// Stops the engine but keeps it and drops the waiting texts. The worker is not told to quit, so a
// later Start goes on with the same objects, unlike after Destory.
bool AlbumSync::Stop() {
  return OLMAR_GUARD(false, [this] {
    if (dataSync) dataSync->Stop();
    // A destruction under way keeps its quit.
    inbound.ClearKeepQuit();
    return true;
  });
}

// True means queued, not handled: a text that cannot be parsed or names an unknown command still
// gives true and shows up only in the log. False comes back for an empty text or one the queue
// does not take.
bool AlbumSync::Receive(const std::string& msg) {
  return OLMAR_GUARD(false, [&] {
    if (msg.empty()) {
      OLOG_WARN("message null");
      return false;
    }
    if (!AddMsg(msg)) return false;
    // The worker never ends on its own, so once started every later text has its consumer.
    if (!runningFlag.load()) StartThread();
    return true;
  });
}

// The 36 commands of the album page and the host; any other name reads as undefined.
void AlbumSync::CreateEventTable() {
  // Built once: a worker from before a Stop may still be reading it.
  std::call_once(tableOnce, [this] {
    eventTable.clear();
    // Wraps a member function so that it can be stored as a plain callable. The result holds this,
    // so the table's entries must not outlive the object.
    auto bind = [this](void (AlbumSync::*handler)(SystemTool::IO::JsonDocument&)) {
      return [this, handler](SystemTool::IO::JsonDocument& doc) { (this->*handler)(doc); };
    };
    eventTable.push_back({CommonMsg::OPEN_SYNC_BUTTON, bind(&AlbumSync::OpenSyncButton)});
    eventTable.push_back({CommonMsg::CLOSE_SYNC_BUTTON, bind(&AlbumSync::CloseSyncButton)});
    eventTable.push_back({CommonMsg::USER_PATH_CHANGE, bind(&AlbumSync::UserPathChange)});
    eventTable.push_back({CommonMsg::MODIFY_LOOP_TIME, bind(&AlbumSync::ChangeLoopTime)});
    eventTable.push_back({CommonMsg::USER_LOG_IN, bind(&AlbumSync::UserLogin)});
    eventTable.push_back({CommonMsg::USER_LOG_OFF, bind(&AlbumSync::UserLogout)});
    eventTable.push_back({SyncCheckMsg::CHECK_LOCAL_DATA_COMMON, bind(&AlbumSync::CheckLocalDataCommon)});
    eventTable.push_back({SyncCheckMsg::CHECK_LOCAL_DATA_SINGLE, bind(&AlbumSync::CheckLocalDataSingle)});
    eventTable.push_back({SyncCheckMsg::CLEAR_ALL_LOCAL_DATA_COMMON, bind(&AlbumSync::ClearAllLocalDataCommon)});
    eventTable.push_back({SyncCheckMsg::SAVE_DATA_AND_SYNC_COMMON, bind(&AlbumSync::SaveDataAndSyncCommon)});
    eventTable.push_back({SyncCheckMsg::SYNC_LOCAL_DIRTY_DATA_COMMON, bind(&AlbumSync::SyncLocalDirtyDataCommon)});
    eventTable.push_back({SyncCheckMsg::CONFIRM_LOGOUT, bind(&AlbumSync::ConfirmLogout)});
    eventTable.push_back({SyncCheckMsg::CHECK_SYNCED_DATA_COMMON, bind(&AlbumSync::CheckSyncedDataCommon)});
    eventTable.push_back(
        {SyncCheckMsg::CLEAR_SYNCED_LOCAL_DATA_COMMON, bind(&AlbumSync::ClearSyncedLocalDataCommon)});
    eventTable.push_back(
        {SyncCheckMsg::CHANGE_ACCOUNT_CLEAR_SYNCED_COMMON, bind(&AlbumSync::ChangeAccountClearSyncedCommon)});
    eventTable.push_back({SyncCheckMsg::CHECK_ALL_SYNC, bind(&AlbumSync::CheckAllSync)});
    eventTable.push_back({MQTTMsg::MQTT_ALL_SERVER_CONNECT_FAILED, bind(&AlbumSync::MqttAllServerConnectFailed)});
    eventTable.push_back({MQTTMsg::MQTT_NOTIFY_ALBUM, bind(&AlbumSync::MqttNotifyAlbum)});
    eventTable.push_back({MQTTMsg::MQTT_CONNECT_SERVER_SUCCESS, bind(&AlbumSync::MqttConnectServerSuccess)});
    eventTable.push_back({AlbumMsg::ZOOM_PIC, bind(&AlbumSync::HandleDownloadEvent)});
    eventTable.push_back({AlbumMsg::SAVE_AS, bind(&AlbumSync::HandleDownloadEvent)});
    eventTable.push_back({AlbumMsg::PLAY_VIDEO_MUSIC, bind(&AlbumSync::HandleDownloadEvent)});
    eventTable.push_back({AlbumMsg::GET_SYNC_STATE, bind(&AlbumSync::GetSyncState)});
    eventTable.push_back({AlbumMsg::GET_ALBUM_SYNC_STATE, bind(&AlbumSync::GetAlbumSyncState)});
    eventTable.push_back({AlbumMsg::QUERY_SYNC_PROCESS, bind(&AlbumSync::QuerySyncProcess)});
    eventTable.push_back({AlbumMsg::RETRY_SYNC_ALBUM, bind(&AlbumSync::RetrySyncAlbum)});
    eventTable.push_back({AlbumMsg::ENTER_CUR_PAGE, bind(&AlbumSync::EnterCurPage)});
    // The edits share one handler, which tells them apart by "cmd".
    for (const std::string* edit : {&AlbumMsg::ADD_PIC, &AlbumMsg::DELETE_PIC, &AlbumMsg::COPY_PIC, &AlbumMsg::MOVE_PIC,
                                    &AlbumMsg::UPDATE_PIC, &AlbumMsg::RESUME_PIC, &AlbumMsg::ADD_ALBUM,
                                    &AlbumMsg::DELETE_ALBUM, &AlbumMsg::RENAME_ALBUM})
      eventTable.push_back({*edit, bind(&AlbumSync::SingleSync)});
    for (const EventFunc& entry : eventTable) {
      // Copied so that the function stored in commandTable holds its own handler and not a
      // reference into eventTable.
      auto handler = entry.handler;
      commandTable.Add(entry.name, [handler](const SystemTool::Command& command) {
        // Each call builds its document from the parsed command, so handlers share no document
        // between commands.
        SystemTool::IO::JsonDocument doc(command.root);
        handler(doc);
      });
    }
  });
}

// False when a worker is already running. The quit flag is cleared before the loop starts, because
// Run checks it after each take and a flag left set would end the new worker at its first text.
bool AlbumSync::StartThread() {
  if (runningFlag.load()) return false;
  quitFlag = false;
  return inbound.StartLoop([this] { Run(); });
}

// The false marks an ordinary text, as opposed to the quit entry that ends the worker.
bool AlbumSync::AddMsg(const std::string& msg) { return inbound.Add(AlbumInboundText{msg, false}); }

// Copies the first ordinary text and leaves it in the queue: with a quit followed by A and B, msg
// becomes A. When there is none, msg keeps its old value.
bool AlbumSync::GetMsg(std::string& msg) {
  for (const AlbumInboundText& item : inbound.Waiting()) {
    if (item.quit) continue;
    msg = item.text;
    return true;
  }
  return false;
}

// Looks at the front entry only. With a quit in front nothing is removed, even though GetMsg still
// finds a text behind it.
bool AlbumSync::PopMsg() {
  return inbound.TakeFrontIf([](const AlbumInboundText& item) { return !item.quit; }).has_value();
}

// A queue that holds nothing but a quit counts as empty.
bool AlbumSync::IsEmptyMsg() {
  std::string unused;
  return !GetMsg(unused);
}

bool AlbumSync::CheckCMD(const Json::Value& root, std::string& cmd) {
  return SystemTool::CommandReader::GetString(root, "cmd", cmd);
}

// Body of the worker thread. It ends when Take gives nothing, when it meets the quit entry, or
// when the quit flag is set; in the last case the text just taken is dropped unhandled.
void AlbumSync::Run() {
  runningFlag = true;
  for (;;) {
    std::optional<AlbumInboundText> next = inbound.Take();
    if (!next || next->quit || quitFlag.load()) break;
    // One text that fails stays its own: the next is handled all the same.
    OLMAR_GUARD_VOID([&] { Handle(next->text); });
  }
  // Lets the next Receive start a new worker.
  runningFlag = false;
}

void AlbumSync::Handle(const std::string& text) {
  Json::Value root;
  std::string error;
  if (!SystemTool::CommandReader::Parse(text, root, error)) {
    OLOG_ERROR("AlbumSync_run [%s]", error);
    return;
  }
  std::string cmd;
  // Without a command name there is nothing to answer or look up, so the text is dropped without a
  // log line.
  if (!CheckCMD(root, cmd)) return;
  // A whole number within the signed 32-bit range; anything else reads as 0.
  int taskId = 0;
  SystemTool::CommandReader::GetInt(root, "taskId", taskId);

  // A negative taskId asks for a receipt: -7 is answered, while 7 or a missing id, read as 0, is
  // not. The receipt goes out before the command is looked up, so "recv ok" says only that the
  // text arrived; an undefined command gets it as well.
  if (taskId < 0 && cmd != kStartFullSync) {
    if (controller) {
      const std::string ack =
          AlbumSpace::Tool::BuildMsg(cmd, kAckModuleId, kRecvOk, kAckCode, taskId, {}, std::string());
      controller->SendMsg(ack, false, false);
    }
    // The command and its id only: a login text carries the token.
    OLOG_INFO("receive:%s taskId[%d]", cmd, taskId);
  }

  const SystemTool::Command command{cmd, root, text};
  if (commandTable.Has(cmd)) {
    OLOG_INFO("cmd:%s", cmd);
    commandTable.Call(cmd, command);
    return;
  }
  OLOG_WARN("undefined:%s", cmd);
}

// The order matters: the flag and the quit end the worker, then the leftover texts are dropped,
// and the engine goes last because a text still being handled may need it.
void AlbumSync::Destory() {
  quitFlag = true;
  // The quit goes in front: the worker ends after the text it is handling.
  inbound.Stop();
  inbound.Clear();
  dataSync.reset();
}
