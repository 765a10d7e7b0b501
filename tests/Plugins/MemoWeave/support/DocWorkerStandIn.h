#pragma once
// A recording document worker for the notes plug-in's tests: every message is recorded, the hook
// runs, and the answer comes from the test's DocStandInState.
#include <string>

#include "Plugins/MemoWeave/Framework/IDocWorker.h"
#include "tests/Plugins/MemoWeave/support/DocStandInState.h"

namespace notetest {

class DocWorkerStandIn : public SyncService::IDocWorker {
 public:
  explicit DocWorkerStandIn(DocStandInState& state);

  bool Init() override;
  void Stop() override;
  bool RecvMsg(int id, const std::string& text) override;

 private:
  DocStandInState& m_state;
};

}  // namespace notetest
