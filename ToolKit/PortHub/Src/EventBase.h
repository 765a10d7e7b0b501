#pragma once
#include <cstdint>
#include <memory>
#include <utility>

#include "ToolKit/PortHub/Src/EventHandler.h"
#include "base/IMsgServer.h"

namespace SystemTool {

// Implements the listener operations of IEventBase over an event table it holds; every function
// it is given is wrapped in a new shared listener first.
template <typename Interface, typename Args>
class EventBase : public Interface {
 public:
  EventBase() = default;
  ~EventBase() override { m_destroyed = true; }

  // The host calls these across the module boundary: a failure (only an allocation can fail) is a
  // refusal.
  bool Listen(void* owner, EventFunction function, int32_t eventId) override {
    return Guard([&] { return m_handler.RegisterEvent(owner, eventId, Wrap(std::move(function))); });
  }
  bool UnListen(void* owner, EventFunction function, int32_t eventId) override {
    return Guard([&] { return m_handler.UnRegisterEvent(owner, eventId, Wrap(std::move(function))); });
  }
  bool UnListen(void* owner) override {
    return Guard([&] { return m_handler.UnRegisterEvent(owner); });
  }
  bool UnListen(void* owner, int32_t eventId) override {
    return Guard([&] { return m_handler.UnRegisterEvent(owner, eventId); });
  }
  bool UnListen(int32_t eventId) override {
    return Guard([&] { return m_handler.UnRegisterEvent(eventId); });
  }
  bool UnListen(int32_t eventId, EventFunction function) override {
    return Guard([&] { return m_handler.UnRegisterEvent(eventId, Wrap(std::move(function))); });
  }
  bool UnListen(EventFunction function) override {
    return Guard([&] { return m_handler.UnRegisterEvent(Wrap(std::move(function))); });
  }

 protected:
  void Fire(void* sender, int32_t eventId, Args* args) { m_handler.FireEvent(sender, eventId, args); }

 private:
  template <typename Op>
  static bool Guard(Op&& op) noexcept {
    try {
      return op();
    } catch (...) {
      return false;
    }
  }
  static EventListener Wrap(EventFunction function) { return std::make_shared<EventFunction>(std::move(function)); }

  EventHandler m_handler;
  bool m_destroyed = false;
};

}  // namespace SystemTool
