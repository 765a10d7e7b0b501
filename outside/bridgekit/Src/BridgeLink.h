#pragma once
// The inside of one connector: the message client module, the link's state and the commands
// waiting for replies. Shared between the connector and the client's callback, so that a
// connector freed inside a handler call stays alive until that call is over.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/IMsgClient.h"
#include "base/ModuleLoader.h"
#include "outside/bridgekit/Include/TessaryConnector.h"

namespace bridgekit {

class BridgeLink : public std::enable_shared_from_this<BridgeLink> {
 public:
  BridgeLink() = default;
  ~BridgeLink();
  BridgeLink(const BridgeLink&) = delete;
  BridgeLink& operator=(const BridgeLink&) = delete;

  bool Connect(const std::string& path, const std::string& host, int port);
  void SetHandler(ITessaryMessageHandler* handler) { m_handler.store(handler); }
  bool Queue(const std::string& frame, const char* what);
  bool Command(const std::string& name, const std::string& data, char** reply, int timeoutMs);
  void Close();
  bool Linked() const;

  // The port the link uses: the machine setting when it is set and valid, else the caller's.
  static int EffectivePort(int callerPort);

 private:
  using Loader = SystemTool::ModuleLoader<IMsgClient>;
  struct Pending {
    bool answered = false;
    std::string reply;
  };

  bool LoadClient();
  // The message client's callback, on its worker thread.
  void OnReceive(const std::string& message, bool timedOut, const std::string& error);
  void Dispatch(const std::string& message, ITessaryMessageHandler* handler);
  void LinkEnded(ITessaryMessageHandler* handler);
  bool OnWorker() const { return m_worker.load() == std::this_thread::get_id(); }

  std::unique_ptr<Loader> m_loader;
  IMsgClient* m_client = nullptr;
  std::atomic<ITessaryMessageHandler*> m_handler{nullptr};
  std::atomic<std::thread::id> m_worker{};

  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_linked = false;
  // Set once per link: by the caller's close or by the link's end, whichever comes first.
  bool m_ended = false;
  bool m_greeted = false;
  long long m_nextId = 0;
  std::map<long long, Pending> m_pending;
  std::string m_lastReply;
  // Serialises connect and close of the message client.
  std::mutex m_clientLock;
};

}  // namespace bridgekit
