#include "ToolKit/PortHub/Src/RefusedRequest.h"

#include <Poco/Net/HTTPServerResponse.h>

void RefusedRequest::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
  try {
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
    response.setContentLength(0);
    // The body was not read: the connection cannot carry another request.
    response.setKeepAlive(false);
    response.send().flush();
  } catch (...) {
    // The client is gone; nothing more to tell it.
  }
}
