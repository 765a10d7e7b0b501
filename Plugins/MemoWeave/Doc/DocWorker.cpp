/*
 * Sorts document messages by id and sees each one to its handler. Init fills two handler tables,
 * builds the sync and download engines, and only then starts the thread and opens the gate.
 * RecvMsg tries the immediate table first, then asks the sync engine whether the id is one of its
 * passes, and queues what is left for Consume, which looks in the other table. Handlers called
 * from RecvMsg run under m_recvMutex, and sign-out takes a path of its own because it must let
 * that lock go while it waits. The state moves from built to running to stopped and never back.
 */
#include "Plugins/MemoWeave/Doc/DocWorker.h"

#include <pthread.h>

#include <utility>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocDBHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocGuard.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocSyncController.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocUtil.h"
#include "Plugins/MemoWeave/Doc/DocRecover/DocRecover.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSync.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSyncProxy.h"
#include "Plugins/MemoWeave/Doc/DocSyncParam.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"

namespace SyncService {

namespace {

// Linux takes at most 15 characters for a thread name; this one has 9.
const char kPumpThreadName[] = "DocWorker";
// Compared as text with the whole message content in UserLogInMsg, so "02" would not match.
const char kPumpDocumentPage[] = "2";

// Their texts are local paths: written only to the sensitive log.
bool IsPathMessage(NOTE_DOC_MSG id) {
  return id == REMOVE_FILE || id == REMOVE_PARENT_OTHER_FILE || id == REMOVE_STORE_EMPTY_PATH;
}

}  // namespace

DocWorker::DocWorker() = default;

// Threads that use this object must be gone before it is.
DocWorker::~DocWorker() {
  // The engines and the thread must be at rest before the two pointers below are dropped: the
  // handlers use them without a null check.
  if (m_state.load() == kRunning) Stop();
  m_docRecover = nullptr;
  m_docSync = nullptr;
}

bool DocWorker::Init() {
  // Stop leaves the state at kStopped, not kBuilt, so an object that has been stopped cannot be
  // started again.
  if (m_state.load() != kBuilt) {
    OLOG_ERROR("DocWorker started twice");
    return false;
  }
  using std::placeholders::_1;
  // These run on this object's thread, from Consume. They are bound to the bare this pointer, so
  // the object must outlive that thread.
  RegisterAsyncNoteMsg(REMOVE_FILE, std::bind(&DocWorker::RemoveFileMsg, this, _1));
  RegisterAsyncNoteMsg(REMOVE_PARENT_OTHER_FILE, std::bind(&DocWorker::RemoveParentOtherFileMsg, this, _1));
  RegisterAsyncNoteMsg(REMOVE_STORE_EMPTY_PATH, std::bind(&DocWorker::RemoveStoreEmptyPathMsg, this, _1));
  RegisterAsyncNoteMsg(ACTIVE_DOWNLOAD, std::bind(&DocWorker::ActiveDownLoadMsg, this, _1));
  RegisterAsyncNoteMsg(ACTIVE_DOWNLOAD_CANCEL, std::bind(&DocWorker::ActiveDownLoadCancelMsg, this, _1));
  RegisterAsyncNoteMsg(RESET_FAILED, std::bind(&DocWorker::ResetFailedMsg, this, _1));

  // RecvMsg looks in this table first: an id registered in both would run at once and never reach
  // the queue.
  RegisterSyncNoteMsg(DOC_SET_OPENID, std::bind(&DocWorker::SetOpenIDMsg, this, _1));
  RegisterSyncNoteMsg(DOC_SET_TOKEN, std::bind(&DocWorker::SetTokenMsg, this, _1));
  RegisterSyncNoteMsg(DOC_LOGOUT_SYNC, std::bind(&DocWorker::DoLogoutSync, this, _1));
  RegisterSyncNoteMsg(DOC_SYNC_SET_DIRTY_DATA, std::bind(&DocWorker::SetDirtyData, this, _1));
  RegisterSyncNoteMsg(DOC_SYNC_CLEAN_DIRTY_DATA, std::bind(&DocWorker::CleanDirtyData, this, _1));
  RegisterSyncNoteMsg(DOC_SYNC_CLEAR_FINISH_DATA, std::bind(&DocWorker::ClearFinishData, this, _1));
  RegisterSyncNoteMsg(DOC_IS_EXIST_SYNC, std::bind(&DocWorker::IsExistSync, this, _1));
  RegisterSyncNoteMsg(USER_LOG_OUT, std::bind(&DocWorker::UserLogOutMsg, this, _1));
  RegisterSyncNoteMsg(USER_LOG_IN, std::bind(&DocWorker::UserLogInMsg, this, _1));
  RegisterSyncNoteMsg(DOC_TAB_ACTIVE, std::bind(&DocWorker::DocTabActiveMsg, this, _1));

  NoteControlInfo* control = NoteControlInfo::GetInstance();
  // The shared helpers get their controller, database and account before the engines are set up
  // and before a handler can run.
  DocSyncController::instance().Init(control->GetSyncController());
  DocDBHelper::instance().Init(control->GetSqliteDatabase());
  DocAccountHelper::instance().Init(this, control->GetAccountHelper());
  m_docSync = new DocSync();
  m_docSync->Init(this);
  m_docRecover = new DocRecover();
  m_docRecover->Init(this);
  StartThread();
  // Set last: until here RecvMsg refuses everything, so no message can meet a missing engine.
  m_state.store(kRunning);
  OLOG_INFO("DocWorker Start");
  return true;
}

void DocWorker::Stop() {
  int running = kRunning;
  // Only one caller gets past this exchange. A Stop before Init also returns here and leaves the
  // state at kBuilt, so Init can still follow.
  if (!m_state.compare_exchange_strong(running, kStopped)) return;
  // Callers of RecvMsg now get false. The mutex is not taken here: a pass being stopped may still
  // send a message of its own.
  DocGuarded(__func__, false, [this] {
    if (m_docSync) m_docSync->Stop();
    // No message asked for this stop, so the download engine gets an unknown id with empty
    // content.
    if (m_docRecover) m_docRecover->Stop(DocMgr_Msg(DOC_MSG_UNKNOWN, std::string()));
    return true;
  });
  StopThread();
  OLOG_INFO("DocWorker Stop");
}

bool DocWorker::RecvMsg(int id, const std::string& text) {
  // Must branch off before the lock below. The mutex is recursive, so with one level already held
  // here the unlock in RecvLogOutSync would not free it for the pass thread. Before Init there is
  // no handler, and the message falls through to the refusal below.
  if (id == DOC_LOGOUT_SYNC && m_syncHandlers.GetCBFunc(DOC_LOGOUT_SYNC)) return RecvLogOutSync(text);
  Poco::Mutex::ScopedLock lock(m_recvMutex);
  // Checked under the lock, so a message that waited for it while Stop ran is refused.
  if (m_state.load() != kRunning) {
    OLOG_ERROR("document message %d refused: the engine is not running", id);
    return false;
  }
  const DocMgr_Msg msg(static_cast<NOTE_DOC_MSG>(id), text);
  return DocGuarded(__func__, false, [&]() -> bool {
    const DocMsgHandler handler = m_syncHandlers.GetCBFunc(msg.msgID);
    if (handler) {
      const char* name = DocUtil::GetMsgIDDesc(msg.msgID);
      // The account id and the token must not reach the log, so their text is replaced by a star.
      if (msg.msgID == DOC_SET_OPENID || msg.msgID == DOC_SET_TOKEN)
        OLOG_INFO("Process sync msg:[%d][%s][*]", id, name);
      else
        OLOG_INFO("Process sync msg:[%d][%s][%s]", id, name, text);
      return handler(msg);
    }
    if (m_docSync && m_docSync->IsSyncMsg(msg.msgID)) {
      DocMgr_Msg pass(msg);
      m_docSync->AddToQueue(pass);
      return true;
    }
    // True means only that the message was queued. An id with no handler at all also gets true
    // here, and Consume then merely warns.
    queue().Put(DocMgr_Msg(msg));
    return true;
  });
}

bool DocWorker::RecvLogOutSync(const std::string& text) {
  const DocMgr_Msg msg(DOC_LOGOUT_SYNC, text);
  std::unique_lock<Poco::Mutex> lock(m_recvMutex);
  return DocGuarded(__func__, false, [&]() -> bool {
    const DocMsgHandler handler = m_syncHandlers.GetCBFunc(msg.msgID);
    bool announced = false;
    // Declared outside the loop so that, once taken, the pass lock is held until the handler is
    // done.
    std::unique_lock<std::mutex> passes;
    for (;;) {
      // Asked again in each round, since Stop may have run while the receive lock was free.
      if (m_state.load() != kRunning) {
        OLOG_ERROR("document message %d refused: the engine is not running", static_cast<int>(msg.msgID));
        return false;
      }
      // The loop may turn several times, but the log line and the request to stop are needed once.
      if (!announced) {
        OLOG_INFO("Process sync msg:[%d][%s][%s]", static_cast<int>(msg.msgID), DocUtil::GetMsgIDDesc(msg.msgID), text);
        m_docSync->StopPassesForLogOut();
        announced = true;
      }
      // Only a try: blocking here with m_recvMutex held would deadlock with a pass that is itself
      // sending a message through RecvMsg.
      passes = m_docSync->TryHoldPasses();
      if (passes.owns_lock()) {
        // A handler receives nothing but the message, so DoLogoutSync finds the held lock through
        // this member. It is cleared before the local lock goes away, so that no later message
        // sees a dangling pointer.
        m_logOutPasses = &passes;
        const bool result = DocGuarded(__func__, false, [&] { return handler(msg); });
        m_logOutPasses = nullptr;
        return result;
      }
      // The running pass's transfers stop at their next report; it ends without this lock.
      lock.unlock();
      // Another pass may start between this wait and the next try; then the loop simply goes round
      // again.
      m_docSync->WaitForRunningPass();
      lock.lock();
    }
  });
}

void DocWorker::Consume(const DocMgr_Msg& msg) {
  // A thread names itself here, so this has to run on the pump thread; the exchange limits it to
  // the first message.
  if (!m_threadNamed.exchange(true)) ::pthread_setname_np(::pthread_self(), kPumpThreadName);
  const DocMsgHandler handler = m_asyncHandlers.GetCBFunc(msg.msgID);
  if (!handler) {
    OLOG_WARN("can not find msgType :%d ", static_cast<int>(msg.msgID));
    return;
  }
  const int waiting = static_cast<int>(queue().Size());
  const char* name = DocUtil::GetMsgIDDesc(msg.msgID);
  if (IsPathMessage(msg.msgID))
    OLOG_SENSITIVE("process async msg:[%d][%s][%s][%d]", static_cast<int>(msg.msgID), name, msg.content, waiting);
  else
    OLOG_INFO("process async msg:[%d][%s][%s][%d]", static_cast<int>(msg.msgID), name, msg.content, waiting);
  // The handler's result is dropped, as the sender got its answer when the message was queued.
  DocGuarded(__func__, false, [&] { return handler(msg); });
}

bool DocWorker::RegisterAsyncNoteMsg(NOTE_DOC_MSG id, const DocMsgHandler& handler) {
  return m_asyncHandlers.RegisterMsg(id, handler);
}

bool DocWorker::RegisterSyncNoteMsg(NOTE_DOC_MSG id, const DocMsgHandler& handler) {
  return m_syncHandlers.RegisterMsg(id, handler);
}

bool DocWorker::RemoveFileMsg(const DocMgr_Msg& msg) { return DocUtil::RemoveFileMsg(msg); }

bool DocWorker::RemoveParentOtherFileMsg(const DocMgr_Msg& msg) { return DocUtil::RemoveParentOtherFileMsg(msg); }

bool DocWorker::RemoveStoreEmptyPathMsg(const DocMgr_Msg& msg) { return DocUtil::RemoveStoreEmptyPathMsg(msg); }

// Start and the cancel below both run on this object's thread, so they do not overlap each other.
bool DocWorker::ActiveDownLoadMsg(const DocMgr_Msg& msg) { return m_docRecover->Start(msg); }

bool DocWorker::ActiveDownLoadCancelMsg(const DocMgr_Msg& msg) { return m_docRecover->Stop(msg); }

bool DocWorker::ResetFailedMsg(const DocMgr_Msg& msg) {
  // With a sync going on the reset is skipped, yet the message still counts as handled.
  if (IsExistSync(msg)) return true;
  DocSyncProxy::instance().ResetFailedData();
  return true;
}

bool DocWorker::SetOpenIDMsg(const DocMgr_Msg& msg) {
  DocAccountHelper::instance().SetOpenID(msg.content);
  OLOG_INFO("SetOpenID length :%d", static_cast<int>(msg.content.size()));
  // Started after the id is stored; UserLogOutMsg is the counterpart that stops it.
  m_docSync->StartCurlTask();
  std::vector<std::vector<std::string>> maxRows;
  std::vector<std::vector<std::string>> userRows;
  // Both queries serve the log line below only; their outcome does not change the result.
  DocDBHelper::instance().QuerySql("select max(updateSequenceNum) from document ;", maxRows);
  DocDBHelper::instance().QuerySql(
      "select documentUSN from user where userID = " + SystemTool::SqlText::Literal(msg.content) + " ;", userRows);
  const auto first = [](const std::vector<std::vector<std::string>>& rows) {
    return rows.empty() || rows.front().empty() ? std::string() : rows.front().front();
  };
  OLOG_INFO("userUSN:%s ,documentUSN:%s", first(userRows), first(maxRows));
  return true;
}

bool DocWorker::SetTokenMsg(const DocMgr_Msg& msg) {
  DocAccountHelper::instance().SetToken(msg.content);
  OLOG_INFO("SetToken length :%d", static_cast<int>(msg.content.size()));
  return true;
}

bool DocWorker::DoLogoutSync(const DocMgr_Msg& msg) {
  Doc_Sync_Param param(msg.msgID);
  // Set when the message came through RecvLogOutSync, which already holds the pass lock; that lock
  // is handed on. A direct call of this method has none and takes the other route.
  if (m_logOutPasses) return m_docSync->LogOutPass(param, *m_logOutPasses);
  return m_docSync->DoLogOutSyncMsg(param);
}

bool DocWorker::SetDirtyData(const DocMgr_Msg&) { return DocSyncProxy::instance().SetDirtyData(); }

bool DocWorker::CleanDirtyData(const DocMgr_Msg&) { return DocSyncProxy::instance().CleanDirtyData(); }

bool DocWorker::ClearFinishData(const DocMgr_Msg&) { return DocSyncProxy::instance().ClearFinishData(); }

bool DocWorker::IsExistSync(const DocMgr_Msg&) {
  if (!m_docSync->IsExistSync()) return false;
  OLOG_WARN("Exist sync ,exit");
  return true;
}

bool DocWorker::UserLogOutMsg(const DocMgr_Msg&) {
  m_docSync->StopCurlTask();
  return true;
}

bool DocWorker::UserLogInMsg(const DocMgr_Msg& msg) {
  // A switch that is off is no failure: nothing is queued and the sender gets true.
  if (!DocSyncController::instance().IsLoginAndSwitchOpen()) {
    OLOG_INFO("Sync switch is off ,no need to do sync");
    return true;
  }
  // Empty content or "2" asks for a poll pass; "1", for example, queues nothing and still returns
  // true.
  if (msg.content.empty() || msg.content == kPumpDocumentPage) {
    DocMgr_Msg poll(DOC_POLL_SYNC, std::string());
    m_docSync->AddToQueue(poll);
  }
  return true;
}

// Unlike a login, this looks at neither the switch nor the content: each message queues a poll
// pass.
bool DocWorker::DocTabActiveMsg(const DocMgr_Msg&) {
  DocMgr_Msg poll(DOC_POLL_SYNC, std::string());
  m_docSync->AddToQueue(poll);
  return true;
}

}  // namespace SyncService
