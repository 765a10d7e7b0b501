#include "ToolKit/PortHub/Src/WebRequest.h"

#include <cerrno>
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

#include "ToolKit/PortHub/Src/ClientSender.h"
#include "ToolKit/PortHub/Src/ClientWaker.h"
#include "ToolKit/PortHub/Src/PortHubLog.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "base/Redact.h"

namespace {

// A frame that has begun must arrive whole within this time; a client that does not take the whole
// of a sent frame within it is given up, so a client that stops reading holds no thread for long.
const Poco::Timespan kFrameTimeout(Poco::Timespan::TimeDiff(ClientSender::kFrameTimeoutMs) * 1000);
// Texts sent in one pass of the loop before it looks at the client's side again.
const int kTextsPerPass = 64;
// RFC 6455: a control frame carries at most 125 bytes and is never fragmented.
const int kMaxControlPayload = 125;
const int kControlOpcodeBit = 0x08;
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

void WebRequest::Initialize() { OLOG_AT(2, m_logKey, false, "Create WebRequest"); }

void WebRequest::Destory() {
  if (m_destroyed) return;
  OLOG_AT(2, m_logKey, false, "Destory WebRequest");
  m_destroyed = true;
  DestoryClient();
  m_server = nullptr;
  m_msgHandler = nullptr;
}

void WebRequest::LeaveServer() {
  if (m_server) m_server->UnRegisterClient(m_clientId);
  // Waits for a direct send that began before the client left: the descriptor is closed only
  // after this, so no text can reach a socket that took its number.
  if (m_sender) m_sender->Close();
}

void WebRequest::DestoryClient() {
  LeaveServer();
  if (m_socket) {
    try {
      // A client given up on may have stopped reading: its close must not wait behind the texts
      // still buffered for it, so the connection is reset when the descriptor closes.
      if (m_abortive) m_socket->setLinger(true, 0);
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
      OLOG_AT(4, m_logKey, false, "Msg server is null !");
      return;
    }
    try {
      CreateClient(request, response);
      OLOG_AT(2, m_logKey, false, "Begin to connect client[%s]", m_clientId);
      m_server->RegisterClient(m_clientId);
      m_waker = m_server->GetClientWaker(m_clientId);
      m_sender = std::make_shared<ClientSender>(m_socket->impl()->sockfd(), m_logKey, m_clientId);
      m_server->AttachSender(m_clientId, m_sender);
      Serve();
      LeaveServer();
      OLOG_AT(2, m_logKey, false, "End to connect client[%s]", m_clientId);
    } catch (const Poco::Net::WebSocketException& e) {
      OLOG_AT(4, m_logKey, false, "Error happend with client[%s], Error Msg: %s", m_clientId, e.displayText());
      if (!m_socket) AnswerHandshakeError(e.code(), response);
    }
  } catch (const Poco::Exception& e) {
    OLOG_AT(4, m_logKey, false, "Client[%s] connection failed: %s", m_clientId, e.displayText());
  } catch (const std::exception& e) {
    OLOG_AT(4, m_logKey, false, "Client[%s] connection failed: %s", m_clientId, e.what());
  } catch (...) {
    OLOG_AT(4, m_logKey, false, "Client[%s] connection failed: unknown exception", m_clientId);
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
  OLOG_AT(4, m_logKey, false, record, m_clientId);
  if (response.sent()) return;
  response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
  response.setContentLength(0);
  // Every request on a connection of its own passes the request gate.
  response.setKeepAlive(false);
  response.send().flush();
}

bool WebRequest::Sending() {
  const MsgServerStatusEnum status = m_server->GetServerStatus();
  return status != Stopped && status != Paused;
}

bool WebRequest::Dropped() const { return m_waker && m_waker->Dropped(); }

void WebRequest::Serve() {
  for (;;) {
    // The server dropped the client (its queue passed the limit) and has said why.
    if (Dropped()) {
      m_abortive = true;
      break;
    }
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
    if (!readable && !m_morePending) {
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
      OLOG_AT(4, m_logKey, false, "Client[%s] peer has shut down or close the connection", m_clientId);
      return false;
    }
    if (n < 0) return false;
    if (opcode == Poco::Net::WebSocket::FRAME_OP_CLOSE) return false;
    if (opcode == Poco::Net::WebSocket::FRAME_OP_PING) return AnswerPing(buffer.begin(), n);
    // Pongs and the reserved control frames belong to the protocol, not to the host.
    if (opcode & kControlOpcodeBit) return true;
    if (n == 0) return true;
    std::string text(buffer.begin(), static_cast<std::size_t>(n));
    // The payload is the user's: only its size is recorded.
    OLOG_AT(2, m_logKey, false, "UI: Client[%s],Data[%s]", m_clientId, SystemTool::DescribeBody(text.size()));
    return HandleRequestData(text);
  } catch (const Poco::TimeoutException&) {
    // A frame began but did not arrive whole: the stream can no longer be read in step.
    OLOG_AT(4, m_logKey, false, "Client[%s] frame incomplete after %d s", m_clientId, kFrameTimeout.totalSeconds());
    return false;
  } catch (const Poco::Exception& e) {
    OLOG_AT(4, m_logKey, false, "Client[%s] poco receive error:%d,%s !", m_clientId, e.code(), e.displayText());
    return false;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    OLOG_AT(4, m_logKey, false, "Client[%s] std receive error:%s !", m_clientId, what);
    if (what.find("Json::Value") != std::string::npos) {
      OLOG_AT(4, m_logKey, false, "json parsing exception");
      return true;
    }
    return false;
  } catch (...) {
    const int err = errno;
    OLOG_AT(4, m_logKey, false, "Client[%s] system receive error:%d,%s !", m_clientId, err, std::strerror(err));
    return false;
  }
}

bool WebRequest::HandleRequestData(const std::string& text) {
  if (text.empty() || !m_msgHandler) return false;
  std::string answer;
  return m_msgHandler->Start(text, answer);
}

bool WebRequest::AnswerPing(const char* payload, int size) {
  if (size > kMaxControlPayload) {
    OLOG_AT(4, m_logKey, false, "Client[%s] ping of %d bytes is over the %d a control frame may carry", m_clientId,
            size, kMaxControlPayload);
    return false;
  }
  if (!m_sender) return true;
  ClientSender::Claim claim = m_sender->WaitClaim();
  if (m_sender->SendFrame(claim, Poco::Net::WebSocket::FRAME_OP_PONG, payload, static_cast<std::size_t>(size)))
    return true;
  m_abortive = true;
  return false;
}

bool WebRequest::SendData() {
  m_morePending = false;
  if (!m_server || !m_sender) return true;
  // One text at a time: what is not sent yet stays in the server's queue, under its limit. A pause
  // or a drop wakes the loop again, so stopping part way loses nothing. The claim is held from
  // taking a text to writing it, so a text the host writes itself cannot pass it.
  std::string text;
  for (int sent = 0; Sending() && !Dropped(); ++sent) {
    if (sent == kTextsPerPass) {
      m_morePending = true;
      return true;
    }
    ClientSender::Claim claim = m_sender->WaitClaim();
    if (!m_sender->FlushRest(claim)) {
      m_abortive = true;
      return false;
    }
    if (!m_server->GetMsg(m_clientId, text)) return true;
    OLOG_AT(2, m_logKey, false, "SERVICE: Client[%s],Data[%s]", m_clientId, SystemTool::DescribeBody(text.size()));
    if (!m_sender->SendFrame(claim, Poco::Net::WebSocket::FRAME_OP_TEXT, text.data(), text.size())) {
      m_abortive = true;
      return false;
    }
  }
  return true;
}
