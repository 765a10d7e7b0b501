/*
 * Keeps a table of listeners by owner and event number and calls them when an event is fired. One
 * mutex guards the table, but it is released while listeners run, so a listener may itself
 * register or remove entries. Removal comes in several widths, from one function of one owner to
 * everything an owner has. Where a function is given, it is found by comparing plain function
 * pointers.
 */
#include "ToolKit/PortHub/Src/EventHandler.h"

#include <utility>

namespace SystemTool {

namespace {

using PlainFunction = void (*)(EventPara&);

// Removes the first listener of the list that matches; false when none does.
bool RemoveFirstMatch(EventHandler::ListenerList& list, const EventListener& listener) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (EventHandler::Matches(*it, listener)) {
      list.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

EventHandler::EventHandler() = default;

EventHandler::~EventHandler() { Destory(); }

// Only plain functions of type void(EventPara&) can be equal. A lambda or other function object
// yields no such target and matches nothing, not even itself, so it can be registered twice and is
// removed only by owner or event number.
bool EventHandler::Matches(const EventListener& held, const EventListener& given) {
  if (!held || !given) return false;
  const PlainFunction* a = held->target<PlainFunction>();
  const PlainFunction* b = given->target<PlainFunction>();
  return a && b && *a && *a == *b;
}

// Serves owners in key order, one at a time, looking the next one up afresh. With owners A, B and
// C, if a listener of A removes B, the search after A finds C.
void EventHandler::FireEvent(void* sender, int32_t eventId, EventArgs* args) {
  if (!sender || !args) return;
  bool first = true;
  void* current = nullptr;
  for (;;) {
    ListenerList calls;
    void* owner = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // The next owner after the one just served, as the table stands now: owners removed
      // meanwhile are skipped, owners added further on are served.
      auto it = first ? m_eventTable.begin() : m_eventTable.upper_bound(current);
      if (it == m_eventTable.end()) return;
      owner = it->first;
      auto list = it->second.find(eventId);
      // A copy, so the list may change during the calls; a listener removed meanwhile by another
      // of the same owner is still called this time.
      if (list != it->second.end()) calls = list->second;
    }
    first = false;
    current = owner;
    for (const EventListener& listener : calls) {
      EventPara para;
      para.sender = sender;
      para.owner = owner;
      para.eventId = eventId;
      para.args = args;
      // An exception here or from a listener ends the firing, and the remaining listeners are not
      // called.
      if (!listener) throw std::bad_function_call();
      (*listener)(para);
    }
  }
}

// Refuses a null owner and a plain function already held for the same owner and event; the same
// function under another owner or event is accepted.
bool EventHandler::RegisterEvent(void* owner, int32_t eventId, EventListener listener) {
  if (!owner) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_eventTable.find(owner);
  if (it == m_eventTable.end()) {
    m_eventTable[owner][eventId].push_back(std::move(listener));
    return true;
  }
  ListenerList& list = it->second[eventId];
  for (const EventListener& held : list)
    if (Matches(held, listener)) return false;
  list.push_back(std::move(listener));
  return true;
}

bool EventHandler::UnRegisterEvent(void* owner) {
  if (!owner) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_eventTable.erase(owner) > 0;
}

bool EventHandler::UnRegisterEvent(void* owner, int32_t eventId) {
  if (!owner) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_eventTable.find(owner);
  if (it == m_eventTable.end()) return false;
  return it->second.erase(eventId) > 0;
}

bool EventHandler::UnRegisterEvent(void* owner, int32_t eventId, EventListener listener) {
  if (!owner) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_eventTable.find(owner);
  if (it == m_eventTable.end()) return false;
  auto list = it->second.find(eventId);
  if (list == it->second.end()) return false;
  // The list stays in the table even when this empties it.
  return RemoveFirstMatch(list->second, listener);
}

// Stops at the first owner with an entry for the event; entries of later owners remain.
bool EventHandler::UnRegisterEvent(int32_t eventId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& entry : m_eventTable) {
    if (entry.second.erase(eventId) > 0) return true;
  }
  return false;
}

bool EventHandler::UnRegisterEvent(int32_t eventId, EventListener listener) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& entry : m_eventTable) {
    auto list = entry.second.find(eventId);
    if (list != entry.second.end() && RemoveFirstMatch(list->second, listener)) return true;
  }
  return false;
}

// Removes at most one match from each list of every owner. The result is true whenever the table
// held any owner, whether or not something matched.
bool EventHandler::UnRegisterEvent(EventListener listener) {
  if (!listener) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_eventTable.empty()) return false;
  for (auto& entry : m_eventTable)
    for (auto& list : entry.second) RemoveFirstMatch(list.second, listener);
  return true;
}

void EventHandler::ClearTable() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_eventTable.clear();
}

void EventHandler::Initialize() { ClearTable(); }

void EventHandler::Destory() {
  if (m_destroyed) return;
  ClearTable();
  m_destroyed = true;
}

// The copied table can be read without the lock, but its listeners are shared with the live one.
EventHandler::OwnerTable EventHandler::Snapshot() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_eventTable;
}

}  // namespace SystemTool
