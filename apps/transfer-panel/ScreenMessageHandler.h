#pragma once
#include <functional>

#include "outside/bridgekit/Include/TessaryConnector.h"

// The library-side handler: each notification calls the callback bound to it, on the library's
// thread. All four are bound before the connector connects.
class ScreenMessageHandler : public TessaryMessageHandlerBase {
 public:
  std::function<void(const char* name, const char* data)> messageCallback;
  std::function<void(const char* name, const char* data, char** reply)> commandCallback;
  std::function<void(const char* source, const char* data)> forwardCallback;
  std::function<void()> closeCallback;

  void onClose() override;
  void onCommand(const char* name, const char* data, char** reply) override;
  void onMessage(const char* name, const char* data) override;
  void onForward(const char* source, const char* data) override;
};
