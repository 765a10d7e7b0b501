#include "Plugins/MemoWeave/Doc/DocWorker.h"

#include "Plugins/MemoWeave/Framework/WorkerStandIn.h"
#include "base/LogHeader.h"

namespace SyncService {

namespace {

// Ids answered on the caller's thread; the rest wait for a thread.
bool IsImmediate(int id) {
  switch (id) {
    case DOC_LOGOUT_SYNC:
    case DOC_SET_OPENID:
    case DOC_SET_TOKEN:
    case DOC_SYNC_SET_DIRTY_DATA:
    case DOC_SYNC_CLEAN_DIRTY_DATA:
    case DOC_SYNC_CLEAR_FINISH_DATA:
    case USER_LOG_IN:
    case USER_LOG_OUT:
    case DOC_TAB_ACTIVE:
      return true;
    default:
      return false;
  }
}

}  // namespace

DocWorker::DocWorker() {}

DocWorker::~DocWorker() { Stop(); }

void DocWorker::Init() {
  {
    DocStandInState& state = DocStandIn();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.initialised = true;
  }
  StartThread();
}

void DocWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped) return;
    m_stopped = true;
  }
  StopThread();
  DocStandInState& state = DocStandIn();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.stopped = true;
}

bool DocWorker::RecvMsg(int id, const std::string& text) {
  DocStandInState& state = DocStandIn();
  std::function<void(int, const std::string&)> hook;
  bool result = true;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.received.emplace_back(id, text);
    hook = state.hook;
    auto it = state.results.find(id);
    if (it != state.results.end()) result = it->second;
  }
  if (hook) hook(id, text);
  if (IsImmediate(id)) return result;
  DocMgr_Msg msg;
  msg.id = id;
  msg.text = text;
  // 200 and 203 wait once at most, like the document sync thread's queue.
  if (id == DOC_POLL_SYNC || id == DOC_MQTT_POLL_SYNC)
    queue().ProduceUnique(std::move(msg));
  else
    queue().Put(std::move(msg));
  return true;
}

void DocWorker::Consume(const DocMgr_Msg& msg) {
  DocStandInState& state = DocStandIn();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.consumed.push_back(msg.id);
}

}  // namespace SyncService
