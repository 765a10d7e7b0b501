#pragma once
#include <memory>
#include <string>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/SocketImpl.h>

class RequestGate;

// A listening socket that is bound and listening from the moment it is built: address reuse on,
// one more bind a second later when the first fails. Construction raises the bind failure. With a
// request gate attached, the HTTP server's acceptor takes connections from the gate, and only those
// whose request headers are complete.
class ServerSocketExtImpl : public Poco::Net::SocketImpl {
 public:
  ServerSocketExtImpl(const Poco::Net::SocketAddress& address, const std::string& logKey);
  void Bind(const Poco::Net::SocketAddress& address);
  // Starts the gate on this socket; false (and nothing attached) when it cannot run.
  bool AttachGate(std::shared_ptr<RequestGate> gate);

  bool poll(const Poco::Timespan& timeout, int mode) override;
  Poco::Net::SocketImpl* acceptConnection(Poco::Net::SocketAddress& clientAddr) override;

 protected:
  ~ServerSocketExtImpl() override;

 private:
  std::string m_logKey;
  std::shared_ptr<RequestGate> m_gate;
};

// The server socket the HTTP server is given, over a ServerSocketExtImpl it takes ownership of.
class ServerSocketExt : public Poco::Net::ServerSocket {
 public:
  explicit ServerSocketExt(Poco::Net::SocketImpl* impl);
  ~ServerSocketExt() override;
};
