/*
 * Declares the connector as a thin layer over a link held by shared pointer, which each working
 * call is passed on to.
 */
#pragma once
// The connector the factory hands out: the interface's operations over one shared link.
#include <memory>

#include "outside/bridgekit/Include/TessaryConnector.h"
#include "outside/bridgekit/Src/BridgeLink.h"

namespace bridgekit {

class BridgeConnector : public ITessaryConnector {
 public:
  BridgeConnector();
  ~BridgeConnector() override;
  // A copy would share the same link, and destroying either object would close it for both.
  BridgeConnector(const BridgeConnector&) = delete;
  BridgeConnector& operator=(const BridgeConnector&) = delete;

  bool connect(const char* path, const char* host, int port) override;
  void setMessageHandler(ITessaryMessageHandler* handler) override;
  bool send(const char* name, const char* message) override;
  bool unusedSlot3() override;
  bool forward(const char* source, const char** targets, int targetCount, const char* message) override;
  bool command(const char* name, const char* data, char** reply, int timeoutMs) override;
  bool unusedSlot6() override;
  bool unusedSlot7() override;
  void close() override;

 private:
  // Set in the constructor and not replaced afterwards, so the methods use it without a null
  // check, even after close().
  std::shared_ptr<BridgeLink> m_link;
};

}  // namespace bridgekit
