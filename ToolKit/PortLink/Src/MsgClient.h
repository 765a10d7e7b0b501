#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/Buffer/CircleBuffer.h"
#include "base/IMsgClient.h"
#include "base/Sync/WorkerThread.h"

namespace Poco {
namespace Net {
class WebSocket;
}
}  // namespace Poco

// The module's exported object: one WebSocket connection to a local message server, a send queue
// that a worker thread drains in order (every queued text each pass), and one-off HTTP POST requests.
class MsgClient : public IMsgClient {
 public:
  MsgClient();
  ~MsgClient() override;
  MsgClient(const MsgClient&) = delete;
  MsgClient& operator=(const MsgClient&) = delete;

  void SetLogInfo(std::string logDir, std::string logName, std::string suffix, bool ownFile) override;
  bool PostMsg(std::string url, std::string body, std::string& response) override;
  bool Config(MsgCallback callback) override;
  bool Connnect(std::string ip, int port, std::string path, int timeout) override;
  bool DisConnnect() override;
  bool SendMsg(std::string text) override;

 private:
  // Where the connection stands as the worker sees it.
  enum class Link {
    Open,     // receive and send
    Closing,  // the server sent a close frame or a send broke the stream: receive until the end,
              // send nothing more
    Ended     // closed or broken: neither receive nor send, queued texts wait for the next connection
  };

  bool CreateWebSocket();
  void CreateMsgTask();
  void Run();
  void DestroyMsgTask();
  void DestroyWebSocket();
  void Destory();
  void ReceiveDataFromRemote();
  void SendDataToRemote();
  void RecevSocketMsg(std::string& message, int timeoutMs, bool& timedOut, std::string& error);
  // True when the connection can take the next text; false when the frame stream is broken.
  bool SendSocketMsg(std::string text);
  void AddData(std::string text);
  std::string GetData();
  void Initialize();
  std::string LogKey() noexcept;

  std::string m_ip = "127.0.0.1";
  int m_port = 9199;
  std::string m_path;
  std::mutex m_logMutex;
  int m_keepAliveMs = 0;
  std::string m_logKey;
  std::unique_ptr<Poco::Net::WebSocket> m_socket;
  MsgCallback m_callback;
  // Stopped from the callback it only gets the request; the next Connnect or DisConnnect joins it.
  SystemTool::WorkerThread m_worker;
  std::mutex m_queueMutex;
  SystemTool::Buffer::CircleBuffer<std::string> m_queue;
  bool m_shutDown = false;
  // Written by the worker only, reset before a worker starts.
  Link m_link = Link::Open;
  // Texts taken from the queue but not yet sent, oldest first. Only the running worker touches
  // them; what a broken or stopped connection leaves here goes out first on the next one.
  std::deque<std::string> m_unsent;
};
