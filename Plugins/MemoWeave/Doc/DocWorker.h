#pragma once
#include <mutex>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/NoteDocMsg.h"
#include "Plugins/MemoWeave/Doc/DocMgr_Msg.h"
#include "Plugins/MemoWeave/Framework/IDocWorker.h"
#include "base/Thread/StdTasker.h"

namespace SyncService {

// The document engine's entry. The sync engine is not built in yet: every immediate message
// succeeds with nothing to do; of the queued ones the worker's own thread runs the file-removal
// jobs and drops the rest.
class DocWorker : public StdTasker<DocMgr_Msg>, public IDocWorker {
 public:
  DocWorker();
  ~DocWorker() override;

  void Init() override;
  void Stop() override;
  bool RecvMsg(int id, const std::string& text) override;

  void Consume(const DocMgr_Msg& msg) override;

 private:
  std::mutex m_mutex;
  bool m_stopped = false;
};

}  // namespace SyncService
