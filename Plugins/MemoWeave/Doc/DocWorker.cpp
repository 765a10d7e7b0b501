#include "Plugins/MemoWeave/Doc/DocWorker.h"

#include <utility>

#include "Plugins/MemoWeave/Doc/DocCommon/DocGuard.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocUtil.h"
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

DocWorker::DocWorker() = default;

DocWorker::~DocWorker() { Stop(); }

void DocWorker::Init() { StartThread(); }

void DocWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped) return;
    m_stopped = true;
  }
  StopThread();
}

bool DocWorker::RecvMsg(int id, const std::string& text) {
  // No documents: nothing to sync, mark, re-key or delete, so every immediate message succeeds.
  if (IsImmediate(id)) return true;
  DocMgr_Msg msg(static_cast<NOTE_DOC_MSG>(id), text);
  // 200 and 203 wait once at most, like the document sync thread's queue.
  if (id == DOC_POLL_SYNC || id == DOC_MQTT_POLL_SYNC)
    queue().ProduceUnique(std::move(msg));
  else
    queue().Put(std::move(msg));
  return true;
}

void DocWorker::Consume(const DocMgr_Msg& msg) {
  DocGuarded(__func__, false, [&msg] {
    switch (msg.msgID) {
      case REMOVE_FILE: return DocUtil::RemoveFileMsg(msg);
      case REMOVE_PARENT_OTHER_FILE: return DocUtil::RemoveParentOtherFileMsg(msg);
      case REMOVE_STORE_EMPTY_PATH: return DocUtil::RemoveStoreEmptyPathMsg(msg);
      default:
        OLOG_DEBUG("document message %d dropped: no handler", static_cast<int>(msg.msgID));
        return false;
    }
  });
}

}  // namespace SyncService
