#pragma once
#include <atomic>
#include <string>
#include <vector>

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

// A datagram receiver on one loopback port with a thread of its own: each datagram's text goes
// to Recv, one at a time, in arrival order. Idle, the thread sleeps until a datagram or Stop comes.
// A subclass stops it before its own members go.
class UDPServer : public Poco::Runnable {
 public:
  // Longer datagrams are cut to this many bytes.
  static constexpr int kReceiveBufferSize = 10240;

  UDPServer();
  ~UDPServer() override;
  UDPServer(const UDPServer&) = delete;
  UDPServer& operator=(const UDPServer&) = delete;

  // Binds the address exclusively and starts the thread; false (one line on standard output) when
  // the port is taken or the thread cannot start.
  bool Start(const std::string& address, int port);
  // Sets the stop flag, ends the loop's wait at once and joins the thread, also one that ended by
  // StopSelf; never from inside Recv. From the thread that called Start.
  void Stop();
  // The form for Recv itself: the loop ends once Recv returns.
  void StopSelf();

  void run() override;
  virtual bool Recv(const std::string& text) = 0;

 private:
  void ReceiveOne();

  Poco::Thread m_thread;
  // Readable once Stop was called: the loop waits on it beside the socket, without a time-out.
  int m_wakeFd = -1;
  Poco::Net::DatagramSocket m_socket;
  std::atomic<bool> m_stop{false};
  // Started and not yet joined; the starting thread's alone.
  bool m_joinable = false;
  std::vector<char> m_buffer;
};
