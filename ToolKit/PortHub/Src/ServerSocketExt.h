#pragma once
#include <string>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/SocketImpl.h>

// A listening socket that is bound and listening from the moment it is built: address reuse on,
// one more bind a second later when the first fails. Construction raises the bind failure.
class ServerSocketExtImpl : public Poco::Net::SocketImpl {
 public:
  ServerSocketExtImpl(const Poco::Net::SocketAddress& address, const std::string& logKey);
  void Bind(const Poco::Net::SocketAddress& address);

 protected:
  ~ServerSocketExtImpl() override;

 private:
  std::string m_logKey;
};

// The server socket the HTTP server is given, over a ServerSocketExtImpl it takes ownership of.
class ServerSocketExt : public Poco::Net::ServerSocket {
 public:
  explicit ServerSocketExt(Poco::Net::SocketImpl* impl);
  ~ServerSocketExt() override;
};
