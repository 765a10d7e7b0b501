/*
 * Binds and listens on a server socket and, once a gate is attached, takes new connections from
 * the gate instead of the kernel's accept queue. Construction runs the bind and listen steps, so
 * the gate later starts on a descriptor that already listens. From then on the acceptor's poll
 * waits on the gate and acceptConnection collects what it made ready; without a gate both fall
 * back to Poco's own behaviour.
 */
#include "ToolKit/PortHub/Src/ServerSocketExt.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include <Poco/Exception.h>
#include <Poco/Net/StreamSocketImpl.h>

#include "ToolKit/PortHub/Src/PortHubLog.h"
#include "ToolKit/PortHub/Src/RequestGate.h"
#include "base/LogHeader.h"

namespace {

const int kListenBacklog = 64;
const int kRebindDelayMs = 1000;

}  // namespace

ServerSocketExtImpl::ServerSocketExtImpl(const Poco::Net::SocketAddress& address, const std::string& logKey)
    : m_logKey(logKey) {
  Bind(address);
}

ServerSocketExtImpl::~ServerSocketExtImpl() {
  // The gate accepts on this descriptor: it stops before the descriptor closes.
  if (m_gate) m_gate->Stop();
}

bool ServerSocketExtImpl::AttachGate(std::shared_ptr<RequestGate> gate) {
  if (!gate || !gate->Start(sockfd())) {
    if (gate) gate->Stop();
    OLOG_AT(4, m_logKey, false, "The request gate could not start");
    return false;
  }
  // Set only after a successful start, so a failed one leaves plain accepting in place. Polling
  // and accepting read this pointer without a lock: attach before the acceptor runs.
  m_gate = std::move(gate);
  return true;
}

bool ServerSocketExtImpl::poll(const Poco::Timespan& timeout, int mode) {
  // A mode combining read with other flags also goes to the gate.
  if (!m_gate || !(mode & SELECT_READ)) return Poco::Net::SocketImpl::poll(timeout, mode);
  // Whole milliseconds only: 1500 microseconds becomes 1, and anything under 1000 becomes 0.
  return m_gate->WaitReady(static_cast<long>(timeout.totalMilliseconds()));
}

Poco::Net::SocketImpl* ServerSocketExtImpl::acceptConnection(Poco::Net::SocketAddress& clientAddr) {
  if (!m_gate) return Poco::Net::SocketImpl::acceptConnection(clientAddr);
  const int fd = m_gate->TakeReady();
  if (fd < 0) throw Poco::TimeoutException("no connection ready");
  auto* connection = new Poco::Net::StreamSocketImpl(fd);
  try {
    clientAddr = connection->peerAddress();
    // Skipped when peerAddress throws, so such a connection gets no body deadline.
    m_gate->HandedOver(clientAddr.toString(), fd);
  } catch (const Poco::Exception&) {
    // Gone already: the HTTP server finds out when it reads.
  }
  return connection;
}

void ServerSocketExtImpl::Bind(const Poco::Net::SocketAddress& address) {
  const int port = address.port();
  try {
    Poco::Net::SocketImpl::bind(address, true);
  } catch (const Poco::Exception& e) {
    OLOG_AT(4, m_logKey, false, "HttpServer bind exception:%s", e.displayText());
    try {
      setReuseAddress(false);
    } catch (const Poco::Exception& inner) {
      OLOG_AT(4, m_logKey, false, "poco exception error:%s !", inner.displayText());
    } catch (const std::exception& inner) {
      OLOG_AT(4, m_logKey, false, "std exception error:%s !", inner.what());
    } catch (...) {
      const int err = errno;
      OLOG_AT(4, m_logKey, false, "unknown exception error:%d~%s !", err, std::strerror(err));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kRebindDelayMs));
    // The first attempt may have failed before a descriptor existed, and the option below needs
    // one.
    if (sockfd() == POCO_INVALID_SOCKET) init(address.af());
    setReusePort(true);
    // The raw call reports failure through errno; error() turns it into an exception, so listen is
    // not reached.
    if (::bind(sockfd(), address.addr(), address.length()) != 0) error(address.toString());
  }
  listen(kListenBacklog);
  OLOG_AT(2, m_logKey, false, "HttpServer listen success :%d", port);
}

ServerSocketExt::ServerSocketExt(Poco::Net::SocketImpl* impl) : Poco::Net::ServerSocket(impl, true) {}

ServerSocketExt::~ServerSocketExt() = default;
