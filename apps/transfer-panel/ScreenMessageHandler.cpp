#include "apps/transfer-panel/ScreenMessageHandler.h"

// An unbound callback is skipped: the library thread must never throw.
void ScreenMessageHandler::onClose() {
  if (closeCallback) closeCallback();
}

void ScreenMessageHandler::onCommand(const char* name, const char* data, char** reply) {
  if (commandCallback) commandCallback(name, data, reply);
}

void ScreenMessageHandler::onMessage(const char* name, const char* data) {
  if (messageCallback) messageCallback(name, data);
}

void ScreenMessageHandler::onForward(const char* source, const char* data) {
  if (forwardCallback) forwardCallback(source, data);
}
