#pragma once
#include <deque>
#include <memory>
#include <string>

#include <Poco/Net/HTTPRequestHandler.h>

#include "ToolKit/PortHub/Include/IMsgHandler.h"
#include "ToolKit/PortHub/Include/IMsgServerR.h"

namespace Poco {
namespace Net {
class WebSocket;
}
}  // namespace Poco

class ClientWaker;

// Serves one WebSocket client for the life of its connection: every frame it sends goes to the
// listener as a text; every text the host queues for it is sent as a text frame. The loop sleeps
// until the client sends, the host queues a text or the server's status changes.
class WebRequest : public Poco::Net::HTTPRequestHandler {
 public:
  WebRequest(IMsgServerR* server, IMsgHandler* msgHandler, std::string logKey);
  ~WebRequest() override;

  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

  // Frames and texts up to this size are taken whole; a larger frame ends the connection.
  static constexpr int kMaxFrameSize = 16 * 1024 * 1024;

 private:
  void Initialize();
  void Destory();
  void DestoryClient();
  void CreateClient(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
  void Serve();
  // One receive step; false ends the connection.
  bool RecvRequestData(Poco::Net::WebSocket& socket);
  bool HandleRequestData(const std::string& text);
  // Sends every queued text in order while the server runs; false when the connection broke.
  bool SendData();
  bool Sending();
  void AnswerHandshakeError(int code, Poco::Net::HTTPServerResponse& response);

  IMsgServerR* m_server;
  IMsgHandler* m_msgHandler;
  std::unique_ptr<Poco::Net::WebSocket> m_socket;
  std::string m_clientId;
  const std::string m_logKey;
  std::shared_ptr<ClientWaker> m_waker;
  // Taken from the server's queue, not yet sent (a pause stops a batch part way).
  std::deque<std::string> m_unsent;
  bool m_destroyed = false;
};
