#pragma once
#include <unordered_map>

// Handlers by message id. Registered by the owner before its thread starts, only looked up
// afterwards, so there is no lock.
template <typename K, typename F>
class MsgCallFunc {
 public:
  // The first handler of an id stays; both calls succeed.
  bool RegisterMsg(const K& id, const F& handler) {
    if (m_handlers.find(id) != m_handlers.end()) return true;
    m_handlers.emplace(id, handler);
    return true;
  }

  // A copy of the id's handler, or an empty one.
  F GetCBFunc(const K& id) const {
    auto it = m_handlers.find(id);
    return it == m_handlers.end() ? F() : it->second;
  }

 protected:
  std::unordered_map<K, F> m_handlers;
};
