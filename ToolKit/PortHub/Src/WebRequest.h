#pragma once
#include <cstddef>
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

class ClientSender;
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
  // No text is sent to the client after this, neither by the host nor by the loop.
  void LeaveServer();
  void CreateClient(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
  void Serve();
  // One receive step; false ends the connection.
  bool RecvRequestData(Poco::Net::WebSocket& socket);
  bool HandleRequestData(const std::string& text);
  // Sends the queued texts in order while the server runs, up to a pass's share; false when the
  // connection broke.
  bool SendData();
  bool AnswerPing(const char* payload, int size);
  bool Sending();
  bool Dropped() const;
  void AnswerHandshakeError(int code, Poco::Net::HTTPServerResponse& response);

  IMsgServerR* m_server;
  IMsgHandler* m_msgHandler;
  std::unique_ptr<Poco::Net::WebSocket> m_socket;
  std::string m_clientId;
  const std::string m_logKey;
  std::shared_ptr<ClientWaker> m_waker;
  // Every frame to the client goes through it, the host's direct sends too.
  std::shared_ptr<ClientSender> m_sender;
  // The last pass stopped at its share of texts: the next one does not wait.
  bool m_morePending = false;
  // Given up on with texts perhaps still buffered for it: reset rather than closed.
  bool m_abortive = false;
  bool m_destroyed = false;
};
