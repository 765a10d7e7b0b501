#include "ToolKit/PortHub/Src/WebRequest.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <utility>

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Timespan.h>

#include "ToolKit/PortHub/Src/ClientWaker.h"
#include "ToolKit/PortHub/Src/PortHubLog.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "base/Redact.h"

namespace {

// A frame that has begun must arrive whole within this time; a client that does not take a sent
// frame within it is given up, so Stop always ends every loop.
const Poco::Timespan kFrameTimeout(5, 0);
// Longest sleep of an idle loop: it wakes on data, a queued text or a status change; this only
// bounds a missed wake.
const int kIdleWaitMs = 1000;
const int kPausedSleepMs = 10;
const char* const kSupportedVersion = "13";
const char* const kVersionHeader = "Sec-WebSocket-Version";

}  // namespace

WebRequest::WebRequest(IMsgServerR* server, IMsgHandler* msgHandler, std::string logKey)
    : m_server(server), m_msgHandler(msgHandler), m_logKey(std::move(logKey)) {
  Initialize();
}

WebRequest::~WebRequest() {
  try {
    Destory();
  } catch (...) {
  }
}

void WebRequest::Initialize() { PH_INFO(m_logKey, "Create WebRequest"); }

void WebRequest::Destory() {
  if (m_destroyed) return;
  PH_INFO(m_logKey, "Destory WebRequest");
  m_destroyed = true;
  DestoryClient();
  m_server = nullptr;
  m_msgHandler = nullptr;
}

void WebRequest::DestoryClient() {
  if (m_server) m_server->UnRegisterClient(m_clientId);
  if (m_socket) {
    try {
      // Ends the stream without a close frame; the HTTP server closes the descriptor it owns.
      m_socket->impl()->shutdown();
    } catch (...) {
    }
    m_socket.reset();
  }
}

void WebRequest::CreateClient(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  auto socket = std::make_unique<Poco::Net::WebSocket>(request, response);
  socket->setMaxPayloadSize(kMaxFrameSize);
  socket->setSendTimeout(kFrameTimeout);
  socket->setReceiveTimeout(kFrameTimeout);
  // Texts are small and answered one by one: send each frame at once.
  socket->setNoDelay(true);
  m_clientId = std::to_string(socket->impl()->sockfd());
  m_socket = std::move(socket);
}

void WebRequest::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  // Runs on a worker thread of the HTTP server: nothing may leave it.
  try {
    if (!m_server) {
      PH_ERROR(m_logKey, "Msg server is null !");
      return;
    }
    try {
      CreateClient(request, response);
      PH_INFO(m_logKey, "Begin to connect client[%s]", m_clientId);
      m_server->RegisterClient(m_clientId);
      m_waker = m_server->GetClientWaker(m_clientId);
      Serve();
      m_server->UnRegisterClient(m_clientId);
      PH_INFO(m_logKey, "End to connect client[%s]", m_clientId);
    } catch (const Poco::Net::WebSocketException& e) {
      PH_ERROR(m_logKey, "Error happend with client[%s], Error Msg: %s", m_clientId, e.displayText());
      if (!m_socket) AnswerHandshakeError(e.code(), response);
    }
  } catch (const Poco::Exception& e) {
    PH_ERROR(m_logKey, "Client[%s] connection failed: %s", m_clientId, e.displayText());
  } catch (const std::exception& e) {
    PH_ERROR(m_logKey, "Client[%s] connection failed: %s", m_clientId, e.what());
  } catch (...) {
    PH_ERROR(m_logKey, "Client[%s] connection failed: unknown exception", m_clientId);
  }
}

void WebRequest::AnswerHandshakeError(int code, Poco::Net::HTTPServerResponse& response) {
  const char* record = nullptr;
  switch (code) {
    case Poco::Net::WebSocket::WS_ERR_NO_HANDSHAKE:
      record = "WS_ERR_NO_HANDSHAKE, client is [%s]";
      break;
    case Poco::Net::WebSocket::WS_ERR_HANDSHAKE_NO_VERSION:
      record = "WS_ERR_HANDSHAKE_NO_VERSION, client is [%s]";
      break;
    case Poco::Net::WebSocket::WS_ERR_HANDSHAKE_UNSUPPORTED_VERSION:
      record = "WS_ERR_HANDSHAKE_UNSUPPORTED_VERSION, client is [%s]";
      response.set(kVersionHeader, kSupportedVersion);
      break;
    case Poco::Net::WebSocket::WS_ERR_HANDSHAKE_NO_KEY:
      record = "WS_ERR_HANDSHAKE_NO_KEY, client is [%s]";
      break;
    default:
      return;
  }
  PH_ERROR(m_logKey, record, m_clientId);
  if (response.sent()) return;
  response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
  response.setContentLength(0);
  response.send().flush();
}

bool WebRequest::Sending() {
  const MsgServerStatusEnum status = m_server->GetServerStatus();
  return status != Stopped && status != Paused;
}

void WebRequest::Serve() {
  for (;;) {
    const MsgServerStatusEnum status = m_server->GetServerStatus();
    if (status == Stopped) break;
    if (status == Paused) {
      bool ignored = false;
      if (m_waker) m_waker->Wait(-1, kIdleWaitMs, ignored);
      else SystemTool::CommonTool::msSleep(kPausedSleepMs);
      continue;
    }
    // Bytes the socket already buffered come first; otherwise sleep until something happens.
    bool readable = m_socket->available() > 0;
    if (!readable && m_unsent.empty()) {
      if (m_waker) m_waker->Wait(m_socket->impl()->sockfd(), kIdleWaitMs, readable);
      else SystemTool::CommonTool::msSleep(kPausedSleepMs);
      if (!Sending()) continue;
    }
    if (readable && !RecvRequestData(*m_socket)) break;
    if (!SendData()) break;
  }
}

bool WebRequest::RecvRequestData(Poco::Net::WebSocket& socket) {
  try {
    Poco::Buffer<char> buffer(0);
    int flags = 0;
    const int n = socket.receiveFrame(buffer, flags);
    const int opcode = flags & Poco::Net::WebSocket::FRAME_OP_BITMASK;
    if (n == 0 && flags == 0) {
      PH_ERROR(m_logKey, "Client[%s] peer has shut down or close the connection", m_clientId);
      return false;
    }
    if (n < 0) return false;
    if (opcode == Poco::Net::WebSocket::FRAME_OP_CLOSE) return false;
    if (n == 0) return true;
    std::string text(buffer.begin(), static_cast<std::size_t>(n));
    // The payload is the user's: only its size is recorded.
    PH_INFO(m_logKey, "UI: Client[%s],Data[%s]", m_clientId, SystemTool::DescribeBody(text.size()));
    return HandleRequestData(text);
  } catch (const Poco::TimeoutException&) {
    // A frame began but did not arrive whole: the stream can no longer be read in step.
    PH_ERROR(m_logKey, "Client[%s] frame incomplete after %d s", m_clientId, kFrameTimeout.totalSeconds());
    return false;
  } catch (const Poco::Exception& e) {
    PH_ERROR(m_logKey, "Client[%s] poco receive error:%d,%s !", m_clientId, e.code(), e.displayText());
    return false;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    PH_ERROR(m_logKey, "Client[%s] std receive error:%s !", m_clientId, what);
    if (what.find("Json::Value") != std::string::npos) {
      PH_ERROR(m_logKey, "json parsing exception");
      return true;
    }
    return false;
  } catch (...) {
    const int err = errno;
    PH_ERROR(m_logKey, "Client[%s] system receive error:%d,%s !", m_clientId, err, std::strerror(err));
    return false;
  }
}

bool WebRequest::HandleRequestData(const std::string& text) {
  if (text.empty() || !m_msgHandler) return false;
  std::string answer;
  return m_msgHandler->Start(text, answer);
}

bool WebRequest::SendData() {
  if (!m_server) return true;
  m_server->GetAllMsgs(m_clientId, m_unsent);
  while (!m_unsent.empty()) {
    if (!Sending()) return true;
    std::string text = std::move(m_unsent.front());
    m_unsent.pop_front();
    PH_INFO(m_logKey, "SERVICE: Client[%s],Data[%s]", m_clientId, SystemTool::DescribeBody(text.size()));
    if (!m_socket) continue;
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
      PH_ERROR(m_logKey, "Client[%s] text of %s too large to send", m_clientId, SystemTool::DescribeBody(text.size()));
      continue;
    }
    try {
      m_socket->sendFrame(text.data(), static_cast<int>(text.size()), Poco::Net::WebSocket::FRAME_TEXT);
    } catch (const Poco::Exception& e) {
      PH_ERROR(m_logKey, "Client[%s] send error:%s !", m_clientId, e.displayText());
      return false;
    } catch (const std::exception& e) {
      PH_ERROR(m_logKey, "Client[%s] send error:%s !", m_clientId, e.what());
      return false;
    }
  }
  return true;
}
