#pragma once
#include <cstdint>
#include <functional>
#include <string>

// The message server's interface (libPortHub.dylib): an HTTP and WebSocket server on the loopback
// interface that hands every text a client sends to the listener registered for event 0 and copies
// every text the host sends to each connected WebSocket client. Made by the module's CreateModule,
// handed back through DestoryModule. Slot order is fixed: never reorder, new operations go at the end.

namespace SystemTool {

// The data of one firing of the message server's event 0.
struct EventArgs {
  std::string request;   // the text a client sent
  std::string response;  // empty when the firing starts; a listener may leave its answer here
};

}  // namespace SystemTool

// The single argument of every listener call.
struct EventPara {
  void* sender = nullptr;                    // the object that fired the event
  void* owner = nullptr;                     // the owner the called listener is registered under
  int32_t eventId = 0;                       // the event number fired
  SystemTool::EventArgs* args = nullptr;     // owned by the firer, valid during the call only
};

// A listener. Two listeners match only when both hold the same plain function; other callables
// (lambdas, bound objects) match nothing, so they can be removed by owner or event number only.
using EventFunction = std::function<void(EventPara&)>;

namespace SystemTool {

class IEventBase {
 public:
  virtual ~IEventBase() {}
  // False for a null owner, or when the owner already holds a matching listener for the number.
  virtual bool Listen(void* owner, EventFunction function, int32_t eventId) = 0;
  virtual bool UnListen(void* owner, EventFunction function, int32_t eventId) = 0;
  virtual bool UnListen(void* owner) = 0;
  virtual bool UnListen(void* owner, int32_t eventId) = 0;
  virtual bool UnListen(int32_t eventId) = 0;
  virtual bool UnListen(int32_t eventId, EventFunction function) = 0;
  virtual bool UnListen(EventFunction function) = 0;
};

}  // namespace SystemTool

// The event a client's text fires.
constexpr int32_t kClientTextEvent = 0;

struct ServerParam {
  std::string serverName = "SERVER";
  std::string host = "127.0.0.1";
  uint16_t port = 9996;
  bool blocking = false;             // true: Start returns only after Stop (from another thread)
  int32_t maxKeepAliveRequests = 0;  // 0: no limit
  int32_t maxQueued = 40;            // connections that may wait for a worker thread
  int32_t maxThreads = 20;           // connections served at once
  bool keepAlive = true;
};

enum MsgServerStatusEnum : int32_t { Running = 0, Paused = 1, Resumed = 2, Stopped = 3 };

class IMsgServer : public SystemTool::IEventBase {
 public:
  ~IMsgServer() override {}
  // With ownFile the records go to the module's own registration ("SERVER"); otherwise to the
  // caller's file logDir/logName as "SERVER-" + suffix.
  virtual void SetLogInfo(std::string logDir, std::string logName, std::string suffix, bool ownFile) = 0;
  // Settings for the next Start; must not overlap a run.
  virtual void Config(ServerParam param) = 0;
  // False when the server could not start, or when Stop has already acted on this object.
  virtual bool Start() = 0;
  virtual bool Pause() = 0;
  virtual bool Resume() = 0;
  virtual bool Stop() = 0;
  // Queues the text for every connected WebSocket client; an empty text is ignored.
  virtual void SendMsg(std::string text) = 0;
  virtual std::string GetVersion() = 0;
};
