#pragma once
#include <Poco/Net/HTTPRequestHandler.h>

// Answers a request from an origin that is not allowed: 403, empty body, nothing reaches the
// listener.
class RefusedRequest : public Poco::Net::HTTPRequestHandler {
 public:
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};
