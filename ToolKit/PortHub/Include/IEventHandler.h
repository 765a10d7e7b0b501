#pragma once
#include <cstdint>
#include <memory>

#include "base/IMsgServer.h"

namespace SystemTool {

// A listener as the table holds it: shared, so a firing keeps its own reference during the call.
using EventListener = std::shared_ptr<EventFunction>;

class IEventHandler {
 public:
  virtual ~IEventHandler() {}
  virtual void FireEvent(void* sender, int32_t eventId, EventArgs* args) = 0;
  virtual bool RegisterEvent(void* owner, int32_t eventId, EventListener listener) = 0;
  virtual bool UnRegisterEvent(void* owner) = 0;
  virtual bool UnRegisterEvent(void* owner, int32_t eventId) = 0;
  virtual bool UnRegisterEvent(void* owner, int32_t eventId, EventListener listener) = 0;
  virtual bool UnRegisterEvent(int32_t eventId) = 0;
  virtual bool UnRegisterEvent(int32_t eventId, EventListener listener) = 0;
  virtual bool UnRegisterEvent(EventListener listener) = 0;
};

}  // namespace SystemTool
