#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "ToolKit/PortHub/Include/IEventHandler.h"

namespace SystemTool {

// The listener registry: owner -> event number -> listeners in registration order. One mutex
// guards the table; a firing copies what it calls under it and calls without it, so listeners may
// register and remove listeners (their own included) while they run.
class EventHandler : public IEventHandler {
 public:
  using ListenerList = std::vector<EventListener>;
  using EventMap = std::map<int32_t, ListenerList>;
  using OwnerTable = std::map<void*, EventMap>;

  EventHandler();
  ~EventHandler() override;
  EventHandler(const EventHandler&) = delete;
  EventHandler& operator=(const EventHandler&) = delete;

  void FireEvent(void* sender, int32_t eventId, EventArgs* args) override;
  bool RegisterEvent(void* owner, int32_t eventId, EventListener listener) override;
  bool UnRegisterEvent(void* owner) override;
  bool UnRegisterEvent(void* owner, int32_t eventId) override;
  bool UnRegisterEvent(void* owner, int32_t eventId, EventListener listener) override;
  bool UnRegisterEvent(int32_t eventId) override;
  bool UnRegisterEvent(int32_t eventId, EventListener listener) override;
  bool UnRegisterEvent(EventListener listener) override;

  void ClearTable();
  void Initialize();
  void Destory();
  // A copy of the table, for inspection.
  OwnerTable Snapshot();

  // True when both hold the same plain function; any other callable matches nothing.
  static bool Matches(const EventListener& held, const EventListener& given);

 private:
  std::mutex m_mutex;
  OwnerTable m_eventTable;
  bool m_destroyed = false;
};

}  // namespace SystemTool
