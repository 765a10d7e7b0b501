#pragma once
// The connector to the suite's local message service: make a connector, give it a handler,
// connect under a path that names the client, send or forward texts, close.
//
// Slot order of both interfaces is fixed: never reorder, never insert.
//
// Threads: every handler call is made on the library's own thread, never on the caller's. A
// handler may call send and forward from there; a command made there is sent but its reply
// cannot be awaited. The connector must not be closed and freed by the caller while another of
// the caller's threads still uses it.

#define BRIDGEKIT_API __attribute__((visibility("default")))

class ITessaryMessageHandler {
 public:
  // Slot 0: the connection has ended (the service closed or dropped it). Given once per link, and
  // not after the caller's own close.
  virtual void onClose() = 0;
  // Slots 1-5. onConnected comes once, first, when the link is up; the others are never given.
  virtual void onConnected() = 0;
  virtual void onAccountChange() = 0;
  virtual void onCustomMessage() = 0;
  virtual void onMin() = 0;
  virtual void onError() = 0;
  // Slot 6: a command from the service. A handler that answers sets *reply to a text that stays
  // valid until it returns; the library copies it.
  virtual void onCommand(const char* name, const char* data, char** reply) = 0;
  // Slot 7: a message to this client.
  virtual void onMessage(const char* name, const char* data) = 0;
  // Slot 8: a message forwarded to this client from source.
  virtual void onForward(const char* source, const char* data) = 0;

 protected:
  // Not deleted through this interface: the handler belongs to the program.
  ~ITessaryMessageHandler() = default;
};

class ITessaryConnector {
 public:
  // Slot 0: links to host:port under path ("/name?hashId=id"); true once the handshake is done.
  // The machine setting "SOFTWARE\Tessary\BridgeKit" "Port", when set, replaces port.
  virtual bool connect(const char* path, const char* host, int port) = 0;
  // Slot 1: called before connect; the handler outlives the connector.
  virtual void setMessageHandler(ITessaryMessageHandler* handler) = 0;
  // Slot 2: the message for the client of that name; false when not linked or not queued.
  virtual bool send(const char* name, const char* message) = 0;
  // Slot 3: kept free; does nothing.
  virtual bool unusedSlot3() = 0;
  // Slot 4: the message to each target as coming from source.
  virtual bool forward(const char* source, const char** targets, int targetCount, const char* message) = 0;
  // Slot 5: a command to the service, waiting up to timeoutMs for its reply. True when one came:
  // *reply (when reply is given) then points at it, valid until the next command or close.
  virtual bool command(const char* name, const char* data, char** reply, int timeoutMs) = 0;
  // Slots 6 and 7: kept free; do nothing.
  virtual bool unusedSlot6() = 0;
  virtual bool unusedSlot7() = 0;
  // Slot 8: ends the link; no onClose follows. Afterwards the object may be freed.
  virtual void close() = 0;
  // After slot 8, so that the slots above keep their places: deleting through this interface
  // frees the whole connector (closing it first when still linked).
  virtual ~ITessaryConnector() = default;
};

// Both programs derive their handlers from this: every notification ignored, no reply written.
class TessaryMessageHandlerBase : public ITessaryMessageHandler {
 public:
  void onClose() override {}
  void onConnected() override {}
  void onAccountChange() override {}
  void onCustomMessage() override {}
  void onMin() override {}
  void onError() override {}
  void onCommand(const char*, const char*, char**) override {}
  void onMessage(const char*, const char*) override {}
  void onForward(const char*, const char*) override {}
};

class BRIDGEKIT_API TessaryConnectorClassFactory {
 public:
  // A new connector, owned by the caller; null only when memory ran out.
  static ITessaryConnector* createTessaryConnector();
};
