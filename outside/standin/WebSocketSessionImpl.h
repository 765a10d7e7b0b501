#pragma once
// The inside of a server-side WebSocket session, shared by the session and the server that runs it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <Poco/Net/WebSocket.h>

#include "outside/standin/StandinServer.h"

namespace standin {

class WebSocketSession::Impl {
 public:
  Impl(const Poco::Net::WebSocket& socket, Request handshake);

  // Sends one frame under the lock; false (and the session ends) when it cannot be written.
  bool SendFrameLocked(const std::string& payload, int flags);
  // One frame read while the lock is held; what it means for the session is handled here.
  WebSocketSession::Received ReadFrameLocked(std::string& joined, bool& messageDone);
  // Waits up to slice for something to read, then reads one frame of it; false when the socket
  // cannot even be polled.
  bool ReadIfReady(std::chrono::milliseconds slice);
  // Something to read now (caller holds the lock).
  bool ReadyLocked();
  // Ends the connection (no close frame) and wakes the waiters. Caller holds the lock.
  void EndLocked();
  // The server's last word once the handler returned: a close frame when nobody closed yet,
  // then the socket is closed.
  void Finish();
  // The server stops: every receive returns Closed.
  void Abort();

  Request handshake;
  Poco::Net::WebSocket socket;
  // Guards every use of the socket and the flags below.
  mutable std::mutex io;
  bool closeSent = false;
  bool socketClosed = false;
  std::atomic<bool> closed{false};
  std::atomic<int> peerCode{0};
  std::atomic<int> ownCode{0};
  mutable std::mutex waitLock;
  mutable std::condition_variable closedChanged;
};

}  // namespace standin
