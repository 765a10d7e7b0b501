/*
 * Writes each call on the document worker into the test's state and answers messages from its
 * results map.
 */
#include "tests/Plugins/MemoWeave/support/DocWorkerStandIn.h"

#include <functional>

namespace notetest {

DocWorkerStandIn::DocWorkerStandIn(DocStandInState& state) : m_state(state) {}

bool DocWorkerStandIn::Init() {
  std::lock_guard<std::mutex> lock(m_state.mutex);
  m_state.initialised = true;
  return true;
}

void DocWorkerStandIn::Stop() {
  std::lock_guard<std::mutex> lock(m_state.mutex);
  m_state.stopped = true;
}

bool DocWorkerStandIn::RecvMsg(int id, const std::string& text) {
  std::function<void(int, const std::string&)> hook;
  bool result = true;
  {
    std::lock_guard<std::mutex> lock(m_state.mutex);
    m_state.received.emplace_back(id, text);
    hook = m_state.hook;
    auto it = m_state.results.find(id);
    if (it != m_state.results.end()) result = it->second;
  }
  // The mutex is released by now, so the hook may itself call ReceivedIds or Reset; a result it
  // changes affects only later messages.
  if (hook) hook(id, text);
  return result;
}

}  // namespace notetest
