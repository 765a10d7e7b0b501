#include "outside/standin/StandinServer.h"
#include "outside/standin/WebSocketSessionImpl.h"

#include <sys/socket.h>

#include <algorithm>

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Timespan.h>

namespace standin {

namespace {

using Poco::Net::WebSocket;
using Clock = std::chrono::steady_clock;

// A frame whose first bytes arrived is read whole within this bound; loopback peers send frames
// in one piece, so only a broken peer hits it.
constexpr long kFrameReadSeconds = 5;
// Receive waits in slices of this length, so that a stopping server is noticed.
constexpr int kPollSliceMs = 50;
constexpr int kMaxPayload = 16 * 1024 * 1024;
constexpr int kMicrosPerMilli = 1000;

std::string CloseFrame(int code, const std::string& reason) {
  std::string payload;
  payload.push_back(static_cast<char>((code >> 8) & 0xff));
  payload.push_back(static_cast<char>(code & 0xff));
  return payload + reason;
}

}  // namespace

WebSocketSession::Impl::Impl(const Poco::Net::WebSocket& s, Request request)
    : handshake(std::move(request)), socket(s) {
  socket.setMaxPayloadSize(kMaxPayload);
}

bool WebSocketSession::Impl::SendFrameLocked(const std::string& payload, int flags) {
  if (closed.load()) return false;
  try {
    const int sent = socket.sendFrame(payload.data(), static_cast<int>(payload.size()), flags);
    if (sent >= static_cast<int>(payload.size())) return true;
  } catch (...) {
    // A peer gone mid-write: the session is over.
  }
  EndLocked();
  return false;
}

void WebSocketSession::Impl::EndLocked() {
  if (!closed.exchange(true) && !socketClosed) {
    // shutdown, not close: the handler's thread may be polling this descriptor right now.
    ::shutdown(socket.impl()->sockfd(), SHUT_RDWR);
  }
  std::lock_guard<std::mutex> guard(waitLock);
  closedChanged.notify_all();
}

WebSocketSession::Received WebSocketSession::Impl::ReadFrameLocked(std::string& joined, bool& messageDone) {
  messageDone = false;
  Poco::Buffer<char> buffer(0);
  int flags = 0;
  int n = 0;
  try {
    socket.setReceiveTimeout(Poco::Timespan(kFrameReadSeconds, 0));
    n = socket.receiveFrame(buffer, flags);
  } catch (...) {
    // A reset, a frame past the bound or a broken frame: the stream cannot be read on.
    EndLocked();
    return Received::Closed;
  }
  if (n == 0 && flags == 0) {
    EndLocked();
    return Received::Closed;
  }
  const std::string payload(buffer.begin(), static_cast<std::size_t>(std::max(n, 0)));
  switch (flags & WebSocket::FRAME_OP_BITMASK) {
    case WebSocket::FRAME_OP_CLOSE: {
      const int code = payload.size() >= 2
                           ? ((static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]))
                           : kNoCodeGiven;
      peerCode.store(code);
      if (!closeSent) {
        closeSent = true;
        // Answer with the same code, as the protocol asks; 1005 itself must never be sent.
        const std::string answer = code == kNoCodeGiven ? std::string() : CloseFrame(code, std::string());
        ownCode.store(code);
        SendFrameLocked(answer, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_CLOSE);
      }
      EndLocked();
      return Received::Closed;
    }
    case WebSocket::FRAME_OP_PING:
      SendFrameLocked(payload, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_PONG);
      return Received::TimedOut;  // nothing for the handler yet
    case WebSocket::FRAME_OP_PONG:
      return Received::TimedOut;
    default:
      joined += payload;
      messageDone = (flags & WebSocket::FRAME_FLAG_FIN) != 0;
      return Received::Message;
  }
}

void WebSocketSession::Impl::Finish() {
  {
    std::lock_guard<std::mutex> guard(io);
    if (!closed.load() && !closeSent) {
      closeSent = true;
      ownCode.store(kNormalClose);
      SendFrameLocked(CloseFrame(kNormalClose, std::string()), WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_CLOSE);
    }
  }
  // The peer's answer, read here since the handler is gone.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kCloseAnswerMs);
  while (!closed.load() && Clock::now() < deadline) {
    if (!ReadIfReady(std::chrono::milliseconds(kPollSliceMs))) break;
  }
  std::lock_guard<std::mutex> guard(io);
  EndLocked();
  if (!socketClosed) {
    socketClosed = true;
    try {
      socket.close();
    } catch (...) {
    }
  }
}

bool WebSocketSession::Impl::ReadIfReady(std::chrono::milliseconds slice) {
  try {
    socket.poll(Poco::Timespan(static_cast<long>(slice.count()) * kMicrosPerMilli),
                Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR);
  } catch (...) {
    return false;
  }
  std::lock_guard<std::mutex> guard(io);
  if (closed.load()) return true;
  if (!ReadyLocked()) return true;
  std::string ignored;
  bool done = false;
  ReadFrameLocked(ignored, done);
  return true;
}

bool WebSocketSession::Impl::ReadyLocked() {
  try {
    // Bytes the TLS layer or the frame reader already hold, or something on the wire (which may
    // be the connection's end).
    return socket.available() > 0 || socket.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ);
  } catch (...) {
    EndLocked();
    return false;
  }
}

void WebSocketSession::Impl::Abort() {
  std::lock_guard<std::mutex> guard(io);
  EndLocked();
}

// ---------------------------------------------------------------------------------------------

WebSocketSession::WebSocketSession(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

WebSocketSession::~WebSocketSession() = default;

const Request& WebSocketSession::Handshake() const { return m_impl->handshake; }

bool WebSocketSession::SendText(const std::string& text) {
  std::lock_guard<std::mutex> guard(m_impl->io);
  if (m_impl->closeSent) return false;
  return m_impl->SendFrameLocked(text, WebSocket::FRAME_TEXT);
}

WebSocketSession::Received WebSocketSession::Receive(std::string& message, int timeoutMs) {
  message.clear();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  std::string joined;
  bool inMessage = false;
  for (;;) {
    if (m_impl->closed.load()) return Received::Closed;
    bool ready = false;
    {
      std::lock_guard<std::mutex> guard(m_impl->io);
      if (m_impl->closed.load()) return Received::Closed;
      ready = m_impl->ReadyLocked();
    }
    if (!ready) {
      const Clock::time_point now = Clock::now();
      // A message begun is read to its end even past the bound.
      if (now >= deadline && !inMessage) return Received::TimedOut;
      const long left = static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
      const long slice = std::max<long>(1, std::min<long>(left, kPollSliceMs));
      try {
        m_impl->socket.poll(Poco::Timespan(slice * kMicrosPerMilli),
                            Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR);
      } catch (...) {
        std::lock_guard<std::mutex> guard(m_impl->io);
        m_impl->EndLocked();
        return Received::Closed;
      }
    }
    std::lock_guard<std::mutex> guard(m_impl->io);
    if (m_impl->closed.load()) return Received::Closed;
    // Another reader (a closing thread) may have taken what woke the poll.
    if (!m_impl->ReadyLocked()) continue;
    bool done = false;
    const Received got = m_impl->ReadFrameLocked(joined, done);
    if (got == Received::Closed) return got;
    if (got == Received::Message) {
      inMessage = !done;
      if (done) {
        message = std::move(joined);
        return Received::Message;
      }
    }
  }
}

void WebSocketSession::Close(int code, const std::string& reason, int answerWaitMs) {
  {
    std::lock_guard<std::mutex> guard(m_impl->io);
    if (m_impl->closed.load() || m_impl->closeSent) return;
    m_impl->closeSent = true;
    m_impl->ownCode.store(code);
    m_impl->SendFrameLocked(CloseFrame(code, reason), WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_CLOSE);
  }
  // The answer is read by whoever reads first: the handler's Receive, or this loop (the only
  // reader when the handler itself closes).
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(answerWaitMs, 0));
  while (!m_impl->closed.load() && Clock::now() < deadline) {
    if (!m_impl->ReadIfReady(std::chrono::milliseconds(kPollSliceMs))) WaitClosed(kPollSliceMs);
  }
  std::lock_guard<std::mutex> guard(m_impl->io);
  m_impl->EndLocked();
}

void WebSocketSession::Drop() {
  std::lock_guard<std::mutex> guard(m_impl->io);
  m_impl->EndLocked();
}

bool WebSocketSession::IsOpen() const { return !m_impl->closed.load(); }

int WebSocketSession::PeerCloseCode() const { return m_impl->peerCode.load(); }

int WebSocketSession::OwnCloseCode() const { return m_impl->ownCode.load(); }

bool WebSocketSession::WaitClosed(int timeoutMs) const {
  std::unique_lock<std::mutex> guard(m_impl->waitLock);
  return m_impl->closedChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                        [this] { return m_impl->closed.load(); });
}

}  // namespace standin
