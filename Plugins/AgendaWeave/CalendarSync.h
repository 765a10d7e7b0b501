#pragma once
// The calendar plug-in as the host sees it: registers the log file, owns the sync engine, the
// reminder thread and the linked-account adapter, starts and stops them in a fixed order, and
// routes every command text by its name. No exception leaves an operation: it is logged and the
// operation answers false.
#include <string>

#include "Plugins/AgendaWeave/Caldav/ICaldavClient.h"
#include "Plugins/AgendaWeave/Caldav/SyncAdapter.h"
#include "Plugins/AgendaWeave/DataSync.h"
#include "Plugins/AgendaWeave/Reminder/ReminderManager.h"
#include "base/Sync/CommandTable.h"
#include "base/Sync/ISyncSubModule.h"

namespace SystemTool {
namespace IO {
class JsonDocument;
}
}  // namespace SystemTool

class CalendarSync : public ISyncSubModule {
 public:
  CalendarSync();
  ~CalendarSync() override;
  CalendarSync(const CalendarSync&) = delete;
  CalendarSync& operator=(const CalendarSync&) = delete;

  void Config(ISyncController* controller, SystemTool::IO::ILogger* logger) override;
  bool Start() override;
  bool Pause() override;
  bool Resume() override;
  bool Stop() override;
  bool Receive(const std::string& msg) override;

 private:
  using Handler = void (CalendarSync::*)(SystemTool::IO::JsonDocument&);

  void Init();
  bool AnalysisCmd(const std::string& msg);
  void Add(const std::string& name, Handler handler);

  void OpenSyncButton(SystemTool::IO::JsonDocument& msg);
  void CloseSyncButton(SystemTool::IO::JsonDocument& msg);
  void ModfyLoopTime(SystemTool::IO::JsonDocument& msg);
  void SingleSyncTask(SystemTool::IO::JsonDocument& msg);
  void EnterCalendar(SystemTool::IO::JsonDocument& msg);
  void UserLogoff(SystemTool::IO::JsonDocument& msg);
  void GetSyncStatus(SystemTool::IO::JsonDocument& msg);
  void UpdateUserDir(SystemTool::IO::JsonDocument& msg);
  void CheckLocalDataCommon(SystemTool::IO::JsonDocument& msg);
  void CheckLocalDataSingle(SystemTool::IO::JsonDocument& msg);
  void CheckSyncedDataCommon(SystemTool::IO::JsonDocument& msg);
  void ConfirmLogout(SystemTool::IO::JsonDocument& msg);
  void DispatchCaldavMsg(SystemTool::IO::JsonDocument& msg);

  // Declaration order is construction order; the members go in reverse.
  SystemTool::CommandTable commandTable;
  DataSync dataSync;
  Calendar::ReminderManager reminderManager;
  Caldav::ClientFactory clientFactory;
  Caldav::SyncAdapter syncAdapter;
};
