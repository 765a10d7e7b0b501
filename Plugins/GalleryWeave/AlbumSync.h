#pragma once
// The album plug-in as the host sees it: registers the album log, builds the store, the cloud
// clients, the executors and the scheduler and hands them to the sync engine, and runs every
// command text on one worker thread in arrival order. No exception leaves an operation: it is
// logged and the operation answers false.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Common/SharedHost.h"
#include "base/Sync/CommandTable.h"
#include "base/Sync/ISyncSubModule.h"
#include "base/Sync/QueueThread.h"

namespace Json {
class Value;
}

namespace SystemTool {
namespace IO {
class JsonDocument;
}
}  // namespace SystemTool

namespace AlbumSpace {
class DataSync;
}

// One command-table entry: the name and the handler, bound to the plug-in.
struct EventFunc {
  std::string name;
  std::function<void(SystemTool::IO::JsonDocument&)> handler;
};

// One queued command text; the quit one ends the worker before the next text.
struct AlbumInboundText {
  std::string text;
  bool quit = false;
};

struct AlbumInboundTraits {
  using Kind = int;
  static Kind KindOf(const AlbumInboundText&) { return 0; }
  static bool IsQuit(const AlbumInboundText& item) { return item.quit; }
  static AlbumInboundText Quit() { return AlbumInboundText{std::string(), true}; }
};

class AlbumSync : public ISyncSubModule {
 public:
  AlbumSync();
  ~AlbumSync() override;
  AlbumSync(const AlbumSync&) = delete;
  AlbumSync& operator=(const AlbumSync&) = delete;

  void Config(ISyncController* controller, SystemTool::IO::ILogger* logger) override;
  bool Start() override;
  bool Pause() override;
  bool Resume() override;
  bool Stop() override;
  bool Receive(const std::string& msg) override;

  void CreateEventTable();
  void Run();
  bool StartThread();
  bool AddMsg(const std::string& msg);
  bool GetMsg(std::string& msg);
  bool PopMsg();
  bool IsEmptyMsg();
  bool CheckCMD(const Json::Value& root, std::string& cmd);
  void Destory();

  // Account and switch commands.
  void OpenSyncButton(SystemTool::IO::JsonDocument& msg);
  void CloseSyncButton(SystemTool::IO::JsonDocument& msg);
  void UserPathChange(SystemTool::IO::JsonDocument& msg);
  void ChangeLoopTime(SystemTool::IO::JsonDocument& msg);
  void UserLogin(SystemTool::IO::JsonDocument& msg);
  void UserLogout(SystemTool::IO::JsonDocument& msg);
  void MqttAllServerConnectFailed(SystemTool::IO::JsonDocument& msg);
  void MqttNotifyAlbum(SystemTool::IO::JsonDocument& msg);
  void MqttConnectServerSuccess(SystemTool::IO::JsonDocument& msg);
  void RetrySyncAlbum(SystemTool::IO::JsonDocument& msg);
  void EnterCurPage(SystemTool::IO::JsonDocument& msg);

  // Data-check commands.
  void CheckLocalDataCommon(SystemTool::IO::JsonDocument& msg);
  void CheckLocalDataSingle(SystemTool::IO::JsonDocument& msg);
  void ClearAllLocalDataCommon(SystemTool::IO::JsonDocument& msg);
  void SaveDataAndSyncCommon(SystemTool::IO::JsonDocument& msg);
  void SyncLocalDirtyDataCommon(SystemTool::IO::JsonDocument& msg);
  void ConfirmLogout(SystemTool::IO::JsonDocument& msg);
  void CheckSyncedDataCommon(SystemTool::IO::JsonDocument& msg);
  void ClearSyncedLocalDataCommon(SystemTool::IO::JsonDocument& msg);
  void ChangeAccountClearSyncedCommon(SystemTool::IO::JsonDocument& msg);
  void CheckAllSync(SystemTool::IO::JsonDocument& msg);

  // The album page's edits, original requests and state queries.
  void SingleSync(SystemTool::IO::JsonDocument& msg);
  void HandleDownloadEvent(SystemTool::IO::JsonDocument& msg);
  void GetSyncState(SystemTool::IO::JsonDocument& msg);
  void GetAlbumSyncState(SystemTool::IO::JsonDocument& msg);
  void QuerySyncProcess(SystemTool::IO::JsonDocument& msg);

 private:
  // One text on the worker: parse, acknowledge, route.
  void Handle(const std::string& text);
  bool BuildEngine();
  // The handlers' common start: a message with "taskId" and "exdata"; exdata as its text.
  bool ReadExdata(SystemTool::IO::JsonDocument& msg, std::string& exdata);
  // The task handlers' common start: a message with "taskId" and "recordIdTable"; taskId, cmd
  // and exdata as the engine takes them.
  bool ReadTask(SystemTool::IO::JsonDocument& msg, long long& taskId, std::string& cmd, std::string& exdata);
  // ExcuteHighTask for each id of the table in order; true when any was queued.
  bool QueueEach(long long taskId, const std::string& cmd, const Json::Value& table, std::string& exdata);
  // A data-check answer: taskId 0, no ids, "Normal", 0; sent only while a controller is held.
  void SendCheckReply(const std::string& cmd, int moduleId, const std::string& exdata);

  std::unique_ptr<AlbumSpace::DataSync> dataSync;
  // Config may set it while the worker already answers texts.
  AlbumSpace::SharedHost controller;
  std::once_flag tableOnce;
  std::vector<EventFunc> eventTable;
  SystemTool::CommandTable commandTable;
  std::atomic<bool> runningFlag{false};
  std::atomic<bool> quitFlag{false};
  // The inbound texts and their worker; it waits for the next text rather than end.
  SystemTool::QueueThread<AlbumInboundText, AlbumInboundTraits> inbound;
};
