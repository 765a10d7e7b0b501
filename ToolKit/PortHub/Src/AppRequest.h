#pragma once
#include <memory>
#include <string>

#include <Poco/Net/HTTPRequestHandler.h>

#include "ToolKit/PortHub/Include/IMsgHandler.h"

class RequestGate;

// One plain HTTP request: its body goes to the listener, whose answer is the reply.
class AppRequest : public Poco::Net::HTTPRequestHandler {
 public:
  // origin: the request's allowed Origin, echoed in the reply; empty when the request had none.
  // gate: bounds the time the body may take; may be null.
  AppRequest(IMsgHandler* msgHandler, std::string logKey, std::string origin,
             std::shared_ptr<RequestGate> gate = nullptr);
  ~AppRequest() override;

  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

  // Reads the body, at most kMaxBodySize bytes; tooLarge when there is more. False when empty.
  bool RecvRequestData(Poco::Net::HTTPServerRequest& request, std::string& body, bool& tooLarge);
  bool HandleRequestData(const std::string& body, std::string& reply);
  void SendData(Poco::Net::HTTPServerResponse& response, const std::string& reply);

  static constexpr std::size_t kMaxBodySize = 16 * 1024 * 1024;

 private:
  void Initialize();
  void Destory();
  void Refuse(Poco::Net::HTTPServerResponse& response);

  IMsgHandler* m_msgHandler;
  std::string m_logKey;
  std::string m_origin;
  std::shared_ptr<RequestGate> m_gate;
  bool m_destroyed = false;
};
