#pragma once
#include <functional>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/NoteControInstruction.h"

namespace Json {
class Value;
}

namespace SystemTool {
class CommandTable;
}

namespace SyncService {

class SyncManagerPrivate;

// The notes plug-in's command router: puts an entry for each JSON command of the window (and each
// push notice the host forwards) into the manager's command table, beside the names the workers
// register: a queued instruction, an immediate action or a check run on a thread of its own. It
// keeps no state between calls.
class CommandRouter {
 public:
  // Adds the entries; the router must outlive the table's use.
  CommandRouter(SyncManagerPrivate& manager, SystemTool::CommandTable& table);

  // Rejected commands leave only their error record. An exception of an action is the caller's.
  void Receive(const std::string& msg);

 private:
  // What a queue-only entry runs.
  std::function<void()> Queue(NoteControInstruction::Operator op);
  void ModifyLoopTime(const Json::Value& root, const std::string& msg);
  void UserLogIn(const Json::Value& root);
  void UserPathChange(const Json::Value& root);
  void CheckLocalDataCommon(const Json::Value& root);
  // Runs the check on a thread of its own and returns once it has finished.
  static void SideRun(const std::function<void()>& check);

  SyncManagerPrivate& m_manager;
  SystemTool::CommandTable& m_table;
};

}  // namespace SyncService
