#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include "Plugins/MemoWeave/Common/Foundation/NoteDocMsg.h"
#include "Plugins/MemoWeave/Doc/DocMgr_Msg.h"
#include "Plugins/MemoWeave/Framework/IDocWorker.h"
#include "base/Thread/MsgCallFunc.h"
#include "base/Thread/StdTasker.h"

namespace SyncService {

class DocRecover;
class DocSync;

using DocMsgHandler = std::function<bool(const DocMgr_Msg&)>;

// The document engine's entry: each message runs at once in the caller's thread, goes to the sync
// pass thread, or waits for this object's own thread, by its id. It owns the sync engine and the
// requested-download engine.
class DocWorker : public StdTasker<DocMgr_Msg>, public IDocWorker {
 public:
  DocWorker();
  ~DocWorker() override;
  DocWorker(const DocWorker&) = delete;
  DocWorker& operator=(const DocWorker&) = delete;

  bool Init() override;
  // Stops the engines, then joins the thread; messages still waiting are dropped.
  void Stop() override;
  // Any thread, also from inside an immediate handler. False before Init and after Stop.
  bool RecvMsg(int id, const std::string& text) override;
  void Consume(const DocMgr_Msg& msg) override;

  bool RegisterAsyncNoteMsg(NOTE_DOC_MSG id, const DocMsgHandler& handler);
  bool RegisterSyncNoteMsg(NOTE_DOC_MSG id, const DocMsgHandler& handler);

  bool RemoveFileMsg(const DocMgr_Msg& msg);
  bool RemoveParentOtherFileMsg(const DocMgr_Msg& msg);
  bool RemoveStoreEmptyPathMsg(const DocMgr_Msg& msg);
  bool ActiveDownLoadMsg(const DocMgr_Msg& msg);
  bool ActiveDownLoadCancelMsg(const DocMgr_Msg& msg);
  bool ResetFailedMsg(const DocMgr_Msg& msg);
  bool SetOpenIDMsg(const DocMgr_Msg& msg);
  bool SetTokenMsg(const DocMgr_Msg& msg);
  bool DoLogoutSync(const DocMgr_Msg& msg);
  bool SetDirtyData(const DocMgr_Msg& msg);
  bool CleanDirtyData(const DocMgr_Msg& msg);
  bool ClearFinishData(const DocMgr_Msg& msg);
  bool IsExistSync(const DocMgr_Msg& msg);
  bool UserLogOutMsg(const DocMgr_Msg& msg);
  bool UserLogInMsg(const DocMgr_Msg& msg);
  bool DocTabActiveMsg(const DocMgr_Msg& msg);

  Poco::SharedPtr<DocSync> m_docSync;
  Poco::SharedPtr<DocRecover> m_docRecover;

 private:
  enum State { kBuilt, kRunning, kStopped };

  // 202 takes the receive lock as every message does, but lets it go while a pass on the sync
  // thread ends: that pass may still send 302 through here.
  bool RecvLogOutSync(const std::string& text);

  Poco::Mutex m_recvMutex;  // recursive: immediate handlers send messages of their own
  MsgCallFunc<NOTE_DOC_MSG, DocMsgHandler> m_asyncHandlers;
  MsgCallFunc<NOTE_DOC_MSG, DocMsgHandler> m_syncHandlers;
  std::atomic<int> m_state{kBuilt};
  std::atomic<bool> m_threadNamed{false};
  // The pass lock a sign-out holds for its handler; read and written under m_recvMutex.
  const std::unique_lock<std::mutex>* m_logOutPasses = nullptr;
};

}  // namespace SyncService
