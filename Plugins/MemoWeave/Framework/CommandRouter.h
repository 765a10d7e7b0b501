#pragma once
#include <functional>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/NoteControInstruction.h"

namespace Json {
class Value;
}

namespace SyncService {

class SyncManagerPrivate;

// The notes plug-in's command router: turns each JSON command of the window (and each push notice
// the host forwards) into a queued instruction, an immediate action, a check run on a thread of
// its own, or a call of a callback registered by command name. It keeps no state between calls.
class CommandRouter {
 public:
  explicit CommandRouter(SyncManagerPrivate& manager);

  // Rejected commands leave only their error record. An exception of an action is the caller's.
  void Receive(const std::string& msg);

 private:
  void Queue(NoteControInstruction::Operator op);
  void ModifyLoopTime(const Json::Value& root, const std::string& msg);
  void UserLogIn(const Json::Value& root);
  void UserPathChange(const Json::Value& root);
  void CheckLocalDataCommon(const Json::Value& root);
  // Runs the check on a thread of its own and returns once it has finished.
  static void SideRun(const std::function<void()>& check);

  SyncManagerPrivate& m_manager;
};

}  // namespace SyncService
