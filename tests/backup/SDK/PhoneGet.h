#pragma once
// A GET to the stand-in phone with the headers an API call carries; the body as it came.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <sstream>
#include <string>

#include "outside/phone/StandinPhone.h"

namespace vaulttest {

inline std::string PhoneGet(const phonestandin::StandinPhone& phone, const std::string& target) {
  Poco::Net::HTTPClientSession session(phone.Address(), phone.Port());
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target);
  request.set("Content-Type", phonestandin::kApiContentType);
  request.set("clientVersion", phonestandin::kClientVersion);
  session.sendRequest(request);
  Poco::Net::HTTPResponse response;
  std::stringstream body;
  body << session.receiveResponse(response).rdbuf();
  return body.str();
}

}  // namespace vaulttest
