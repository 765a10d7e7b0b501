#pragma once
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ToolKit/PortHub/Include/IMsgServerR.h"
#include "ToolKit/PortHub/Src/EventBase.h"

class AppServer;

// The module's exported object: settings, status, the client registry with one outgoing queue per
// WebSocket client, and delivery of client texts to the listeners of event 0.
class MsgServer : public SystemTool::EventBase<IMsgServerR, SystemTool::EventArgs> {
 public:
  MsgServer();
  ~MsgServer() override;
  MsgServer(const MsgServer&) = delete;
  MsgServer& operator=(const MsgServer&) = delete;

  void SetLogInfo(std::string logDir, std::string logName, std::string suffix, bool ownFile) override;
  void Config(ServerParam param) override;
  bool Start() override;
  bool Pause() override;
  bool Resume() override;
  bool Stop() override;
  void SendMsg(std::string text) override;
  std::string GetVersion() override;

  MsgServerStatusEnum GetServerStatus() override;
  void SetServerStatus(MsgServerStatusEnum status) override;
  void HandleMsg(const std::string& request, std::string& response) override;
  bool GetMsg(const std::string& clientId, std::string& msg) override;
  bool RegisterClient(const std::string& clientId) override;
  bool UnRegisterClient(const std::string& clientId) override;
  bool GetAllMsgs(const std::string& clientId, std::deque<std::string>& msgs) override;
  std::shared_ptr<ClientWaker> GetClientWaker(const std::string& clientId) override;
  void AttachSender(const std::string& clientId, std::shared_ptr<ClientSender> sender) override;

  void CreateAppServer();
  void Initialize();
  void DestoryAppServer();
  int StartServer();
  void AddMsg(const std::string& text);
  std::string LogKey();

  // Texts queued for one client may hold at most this many bytes: a text that would pass it drops
  // the client (its queue is discarded and its connection closed), so a client that reads slowly or
  // not at all, or a long pause, cannot grow the server's memory without end.
  static constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;

 private:
  struct ClientSlot {
    std::deque<std::string> queue;
    std::size_t queuedBytes = 0;
    bool dropped = false;  // over the cap: takes no more texts until it unregisters
    std::shared_ptr<ClientWaker> waker;
    // Set once the connection is up; a text may then skip the queue.
    std::shared_ptr<ClientSender> sender;
  };
  // A text the host's thread writes itself, with the client's claim on its socket.
  struct DirectSend;

  // Writes the text to the clients claimed for it; what a socket did not take goes to the front of
  // that client's queue. Runs without the client mutex.
  void SendDirect(const std::string& text, std::vector<DirectSend>& sends);
  // Queues the text for one client within its limit; the client mutex is held.
  void Enqueue(const std::string& clientId, ClientSlot& slot, const std::string& text, bool front);

  void Destory();
  void WakeAllClients();
  // The client mutex is held.
  void DropClient(const std::string& clientId, ClientSlot& slot, std::size_t textSize);
  // The "Client[%s] is activated" records; the client mutex is held.
  void LogActiveClients();

  std::unique_ptr<AppServer> m_appServer;
  ServerParam m_param;
  std::mutex m_statusMutex;
  MsgServerStatusEnum m_status = Stopped;
  std::mutex m_clientMutex;
  std::map<std::string, ClientSlot> m_clients;
  std::mutex m_logMutex;
  std::string m_logKey;
  bool m_destroyed = false;
};
