#pragma once
#include <atomic>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/NoteDocMsg.h"

class ISyncController;

namespace SyncService {

// The document engine's one way to the host: texts to the window, the engine's two usage events
// and the gates that decide whether a document sync may run.
class DocSyncController {
 public:
  static DocSyncController& instance();
  virtual ~DocSyncController();

  // Keeps the host's controller (null allowed) and, when there is one, builds the document URLs
  // from the cloud host address it gives.
  void Init(ISyncController* controller);

  // Nothing without a controller or for an empty text.
  void SendMsgToUI(const std::string& text, bool flag1, bool flag2);
  void SendMsgToReport(const std::string& text);
  // "W688|10085": the result of a pass or an active download.
  void BuryPoint_W688_10085(bool success);
  // "W688|10259": one document failure code with its text.
  void BuryPoint_W688_10259(int code, const std::string& detail);

  // The plug-in's control state is sync on.
  bool IsLoginAndSwitchOpen() const;
  // The host reports a signed-in user whose note sync is off; also true without a controller.
  bool IsLoginAndSwitchClose() const;
  // The host reports no signed-in user (the record as the host leaves it). False without a
  // controller.
  bool IsTourist() const;
  // DOC_LOGOUT_SYNC always; any other id only while sync is on.
  bool AllowSync(NOTE_DOC_MSG id) const;

 private:
  DocSyncController();
  DocSyncController(const DocSyncController&) = delete;
  DocSyncController& operator=(const DocSyncController&) = delete;

  std::atomic<ISyncController*> m_controller{nullptr};
};

}  // namespace SyncService
