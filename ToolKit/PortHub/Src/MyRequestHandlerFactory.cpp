/*
 * Chooses a handler object for each HTTP request after logging its request line and headers with
 * masking applied. The origin is checked before the upgrade, so a WebSocket request from an origin
 * that is not allowed is refused too. The handlers share the factory's one MsgHandler through a
 * raw pointer, so they must not use it after the factory is gone.
 */
#include "ToolKit/PortHub/Src/MyRequestHandlerFactory.h"

#include <exception>
#include <utility>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/String.h>

#include "ToolKit/PortHub/Src/AppRequest.h"
#include "ToolKit/PortHub/Src/MsgHandler.h"
#include "ToolKit/PortHub/Src/PortHubLog.h"
#include "ToolKit/PortHub/Src/RefusedRequest.h"
#include "ToolKit/PortHub/Src/WebRequest.h"
#include "base/LogHeader.h"
#include "base/Redact.h"

namespace {

const char* const kUpgradeHeader = "Upgrade";
const char* const kOriginHeader = "Origin";
const char* const kWebSocketToken = "websocket";

// The header's value as a record shows it: secrets masked.
std::string MaskedValue(const std::string& name, const std::string& value) {
  // The masking works on a whole header line, so the name is put in front and cut off again with
  // its ": ". For "Host" the value starts at index 6. A masked line shorter than that gives an
  // empty text.
  const std::string line = SystemTool::MaskHeaders(name + ": " + value);
  const std::string::size_type start = name.size() + 2;
  return line.size() >= start ? line.substr(start) : std::string();
}

}  // namespace

MyRequestHandlerFactory::MyRequestHandlerFactory(IMsgServerR* server, const std::string& logKey, OriginPolicy origins,
                                                 std::shared_ptr<RequestGate> gate)
    : m_server(server), m_msgHandler(std::make_unique<MsgHandler>(server)), m_logKey(logKey),
      m_origins(std::move(origins)), m_gate(std::move(gate)) {}

MyRequestHandlerFactory::~MyRequestHandlerFactory() = default;

bool MyRequestHandlerFactory::IsWebSocketUpgrade(const Poco::Net::HTTPServerRequest& request) {
  // A missing header reads as empty and does not match. The whole value is compared, so a list
  // such as "websocket, h2c" does not match either.
  const std::string value = request.get(kUpgradeHeader, std::string());
  return Poco::icompare(value, kWebSocketToken) == 0;
}

Poco::Net::HTTPRequestHandler* MyRequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest& request) {
  try {
    OLOG_AT(2, m_logKey, false, "createRequestHandler");
    OLOG_AT(2, m_logKey, false, "Request from %s:%s %s %s", request.clientAddress().toString(), request.getMethod(),
            SystemTool::MaskQuery(request.getURI()), request.getVersion());
    for (const auto& header : request)
      OLOG_AT(2, m_logKey, false, "createRequestHandler [%s]:[%s]", header.first,
              MaskedValue(header.first, header.second));

    // Presence is tested apart from the value: an empty Origin header counts as present and is
    // refused because it does not parse, while a request without the header goes on with an empty
    // origin.
    const bool hasOrigin = request.has(kOriginHeader);
    const std::string origin = hasOrigin ? request.get(kOriginHeader) : std::string();
    if (hasOrigin && !m_origins.Allowed(origin)) {
      OLOG_AT(4, m_logKey, false, "Request from origin [%s] refused", origin);
      return new RefusedRequest();
    }
    if (IsWebSocketUpgrade(request)) return new WebRequest(m_server, m_msgHandler.get(), m_logKey);
    return new AppRequest(m_msgHandler.get(), m_logKey, origin, m_gate);
  } catch (const std::exception& e) {
    OLOG_AT(4, m_logKey, false, "createRequestHandler failed: %s", e.what());
  } catch (...) {
    OLOG_AT(4, m_logKey, false, "createRequestHandler failed: unknown exception");
  }
  // Poco takes ownership of a returned handler; for null its server answers with 501 Not
  // Implemented.
  return nullptr;
}
