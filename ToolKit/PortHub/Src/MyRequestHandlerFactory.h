#pragma once
#include <memory>
#include <string>

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include "ToolKit/PortHub/Include/IMsgHandler.h"
#include "ToolKit/PortHub/Include/IMsgServerR.h"
#include "ToolKit/PortHub/Src/OriginPolicy.h"

class RequestGate;

// Picks the handler of each request: a WebSocket upgrade gets a WebRequest, any other request an
// AppRequest; a request from an origin that is not allowed gets a refusal.
class MyRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  // gate: bounds the time of request bodies; may be null.
  MyRequestHandlerFactory(IMsgServerR* server, const std::string& logKey, OriginPolicy origins,
                          std::shared_ptr<RequestGate> gate = nullptr);
  ~MyRequestHandlerFactory() override;

  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

  // True when the header's whole value is "websocket" in any letter case.
  static bool IsWebSocketUpgrade(const Poco::Net::HTTPServerRequest& request);

 private:
  IMsgServerR* m_server;
  std::unique_ptr<IMsgHandler> m_msgHandler;
  std::string m_logKey;
  OriginPolicy m_origins;
  std::shared_ptr<RequestGate> m_gate;
};
