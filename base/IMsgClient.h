#pragma once
#include <functional>
#include <string>

// The message client's interface (libPortLink.dylib): one WebSocket connection to a local message
// server, a send queue drained by a worker thread, every received frame handed to a callback, and
// one-off HTTP POST requests. Made by the module's CreateModule, handed back through DestoryModule.
// Slot order is fixed: never reorder, new operations go at the end.

// Called on the worker thread after every receive attempt with the frame's payload (empty when none
// arrived), whether the attempt timed out, and an error text (empty when none). It must not throw
// and must not call Connnect, DisConnnect or DestoryModule.
using MsgCallback = std::function<void(std::string message, bool timedOut, std::string error)>;

class IMsgClient {
 public:
  virtual ~IMsgClient() {}
  // Where the module's records go: its own file (ownFile) or the caller's file under
  // "CLIENT-" + suffix.
  virtual void SetLogInfo(std::string logDir, std::string logName, std::string suffix, bool ownFile) = 0;
  // One plain-HTTP POST of body to url; the response body is appended to response. True when a
  // response arrived, whatever its status.
  virtual bool PostMsg(std::string url, std::string body, std::string& response) = 0;
  // Replaces the callback (an empty function removes it). Call while no connection runs.
  virtual bool Config(MsgCallback callback) = 0;
  // Closes any running connection, then makes the WebSocket handshake with ip:port and path and
  // starts the worker. timeout is the session's keep-alive time-out in milliseconds.
  virtual bool Connnect(std::string ip, int port, std::string path, int timeout) = 0;
  // Stops the worker and closes the connection; queued texts stay for the next connection.
  virtual bool DisConnnect() = 0;
  // Queues a text for the worker; false when it is empty or the queue is full (text dropped).
  virtual bool SendMsg(std::string text) = 0;
};
