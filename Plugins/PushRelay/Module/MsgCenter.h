#pragma once
#include <functional>
#include <string>

#include <json/value.h>

#include "base/Thread/MsgCallFunc.h"

namespace SyncServiceTPush {

class TSyncController;

using MsgHandler = std::function<bool(const std::string& cmd, const Json::Value& message)>;

// The host's commands by name. Filled by Init before the message thread starts and only read
// afterwards, so it has no lock.
class MsgCenter : public MsgCallFunc<std::string, MsgHandler> {
 public:
  virtual ~MsgCenter() {}

  bool Init(TSyncController* controller);
  // Parses one host text and runs its handler; nothing escapes, every failure is one Warn line.
  bool ProcessMsg(const std::string& text);

  bool Login(const std::string& cmd, const Json::Value& message);
  bool Logout(const std::string& cmd, const Json::Value& message);
  bool OpenSyncButton(const std::string& cmd, const Json::Value& message);
  bool CloseSyncButton(const std::string& cmd, const Json::Value& message);
  bool SyncNow(const std::string& cmd, const Json::Value& message);

 private:
  TSyncController* m_controller = nullptr;
};

}  // namespace SyncServiceTPush
