#include "ToolKit/PortHub/Src/ServerSocketExt.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include <Poco/Exception.h>

#include "ToolKit/PortHub/Src/PortHubLog.h"
#include "base/LogHeader.h"

namespace {

const int kListenBacklog = 64;
const int kRebindDelayMs = 1000;

}  // namespace

ServerSocketExtImpl::ServerSocketExtImpl(const Poco::Net::SocketAddress& address, const std::string& logKey)
    : m_logKey(logKey) {
  Bind(address);
}

ServerSocketExtImpl::~ServerSocketExtImpl() = default;

void ServerSocketExtImpl::Bind(const Poco::Net::SocketAddress& address) {
  const int port = address.port();
  try {
    Poco::Net::SocketImpl::bind(address, true);
  } catch (const Poco::Exception& e) {
    PH_ERROR(m_logKey, "HttpServer bind exception:%s", e.displayText());
    try {
      setReuseAddress(false);
    } catch (const Poco::Exception& inner) {
      PH_ERROR(m_logKey, "poco exception error:%s !", inner.displayText());
    } catch (const std::exception& inner) {
      PH_ERROR(m_logKey, "std exception error:%s !", inner.what());
    } catch (...) {
      const int err = errno;
      PH_ERROR(m_logKey, "unknown exception error:%d~%s !", err, std::strerror(err));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kRebindDelayMs));
    if (sockfd() == POCO_INVALID_SOCKET) init(address.af());
    setReusePort(true);
    if (::bind(sockfd(), address.addr(), address.length()) != 0) error(address.toString());
  }
  listen(kListenBacklog);
  PH_INFO(m_logKey, "HttpServer listen success :%d", port);
}

ServerSocketExt::ServerSocketExt(Poco::Net::SocketImpl* impl) : Poco::Net::ServerSocket(impl, true) {}

ServerSocketExt::~ServerSocketExt() = default;
