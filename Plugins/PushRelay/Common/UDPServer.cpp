#include "Plugins/PushRelay/Common/UDPServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <cstring>
#include <exception>
#include <iostream>

#include <Poco/Error.h>
#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>

#include "base/LogHeader.h"

namespace {

// The one line a failure gets on standard output.
void PrintCurrentException() {
  try {
    throw;
  } catch (const Poco::Exception& e) {
    std::cout << "Poco exception: " << e.displayText() << std::endl;
  } catch (const std::exception& e) {
    std::cout << "Std exception: " << e.what() << std::endl;
  } catch (...) {
    const int code = Poco::Error::last();
    std::cout << "Unknown exception,eCode:" << code << ",desc:" << Poco::Error::getMessage(code) << std::endl;
  }
}

}  // namespace

UDPServer::UDPServer() : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_buffer(kReceiveBufferSize) {}

UDPServer::~UDPServer() {
  Stop();
  try {
    m_socket.close();
  } catch (...) {
  }
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

bool UDPServer::Start(const std::string& address, int port) {
  try {
    // Without it Stop could not end the wait.
    if (m_wakeFd < 0) throw Poco::SystemException("eventfd", Poco::Error::getMessage(Poco::Error::last()));
    Poco::Net::SocketAddress at(address, static_cast<Poco::UInt16>(port));
    // Without reuse options: a second receiver beside this one would take half the datagrams.
    m_socket.bind(at, false, false);
    // The push program is started after the bind and would otherwise keep the port for its life.
    ::fcntl(m_socket.impl()->sockfd(), F_SETFD, FD_CLOEXEC);
    m_thread.start(*this);
    m_joinable = true;
    return true;
  } catch (...) {
    PrintCurrentException();
  }
  return false;
}

void UDPServer::Stop() {
  try {
    // A loop that ended by itself is joined all the same: only then are its last steps ordered
    // before what the owner does next, and its thread's resources given back.
    if (!m_joinable) return;
    m_joinable = false;
    m_stop = true;
    const std::uint64_t one = 1;
    if (::write(m_wakeFd, &one, sizeof one) < 0) OLOG_ERROR("stop signal failed: %s", std::strerror(errno));
    m_thread.join();
  } catch (...) {
    PrintCurrentException();
  }
}

void UDPServer::StopSelf() { m_stop = true; }

void UDPServer::run() {
  while (!m_stop) {
    bool readable = false;
    try {
      pollfd waits[2] = {{m_socket.impl()->sockfd(), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
      const int n = ::poll(waits, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      // Nothing restarts the loop: later datagrams stay unread.
      if (n < 0) throw Poco::SystemException("poll", Poco::Error::getMessage(errno));
      if (waits[1].revents != 0) continue;  // Stop: the flag is set
      // An error on the socket is read out too, as a datagram would be.
      readable = waits[0].revents != 0;
    } catch (const Poco::Exception& e) {
      OLOG_ERROR("wait failed, receiver ends: %s", e.displayText());
      return;
    } catch (const std::exception& e) {
      OLOG_ERROR("wait failed, receiver ends: %s", e.what());
      return;
    } catch (...) {
      OLOG_ERROR("wait failed, receiver ends");
      return;
    }
    if (readable) {
      try {
        ReceiveOne();
      } catch (...) {
        PrintCurrentException();
      }
    }
  }
}

void UDPServer::ReceiveOne() {
  Poco::Net::SocketAddress sender;
  const int n = m_socket.receiveFrom(m_buffer.data(), kReceiveBufferSize, sender);
  if (n <= 0) return;
  // The socket is bound to loopback only; this keeps out what a stray route could still deliver.
  if (!sender.host().isLoopback()) {
    OLOG_WARN("datagram from %s dropped", sender.toString());
    return;
  }
  const void* zero = std::memchr(m_buffer.data(), 0, static_cast<std::size_t>(n));
  const std::size_t length =
      zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - m_buffer.data()) : static_cast<std::size_t>(n);
  Recv(std::string(m_buffer.data(), length));
}
