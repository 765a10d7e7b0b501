#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <json/value.h>
#include <Poco/Net/DatagramSocket.h>

#include "Plugins/PushRelay/Common/ModuleInfo.h"
#include "Plugins/PushRelay/Common/UDPServer.h"
#include "base/Sync/ISyncController.h"
#include "base/Sync/SyncUserInfo.h"

namespace SyncServiceTPush {

// The working half of the bridge: the signed-in user and the four sync switches, the datagrams to
// the push program, and the relay of the push program's datagrams (on the receiver's thread) to
// the host. No host operation is called while the record lock is held.
class TSyncController : public UDPServer {
 public:
  TSyncController();
  ~TSyncController() override;

  // Takes the user record from the host, opens both UDP ends and starts the push program.
  void Init(ISyncController* controller);
  void InitMqttMappingMsg();
  bool StartTPushApp() const;

  bool Recv(const std::string& text) override;
  bool SendMsgToSyncModule(const std::string& text);
  bool CheckModule(const std::string& pushKey, ModuleInfo& info);
  void Report(BuriedPointType type);

  // Message-thread operations.
  void SendMsgToTPushApp(const std::string& text);
  // Takes "exdata" of a sign-in; the record changes only when every member converts.
  bool SetUserInfo(const Json::Value& message);
  SyncUserInfo& GetUserInfo();
  void SetSyncSwitchState(ModuleIdEnum module, bool on);

  template <typename T>
  static bool GetJsonValue(const Json::Value& object, const std::string& key, T& out);

  void Stop();

 private:
  bool SwitchOf(ModuleIdEnum module);

  ISyncController* m_controller = nullptr;
  std::shared_ptr<Poco::Net::DatagramSocket> m_client;  // connected to the push program
  std::mutex m_recordLock;
  SyncUserInfo m_userInfo;
  std::map<std::string, ModuleInfo> m_pushKeys;
};

}  // namespace SyncServiceTPush
