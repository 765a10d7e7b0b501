#pragma once
#include <string>

#include "base/Sync/NoteDisplaySettings.h"
#include "base/Sync/SyncUserInfo.h"

// Module ids as GetRealLoopTime and SendMsgToModule take them.
enum SyncModuleId { SYNC_MODULE_ALBUM = 0, SYNC_MODULE_CALENDAR = 1, SYNC_MODULE_NOTE = 2, SYNC_MODULE_INFO = 3 };

// The host's controller, handed to every plug-in through Config; never owned by a plug-in.
// Slot order is fixed (0 and 1 are the destructors). The reserved slots are called by no plug-in;
// they keep the numbering of the operations that are. Every operation may be called from many
// plug-in threads at once.
class ISyncController {
 public:
  virtual ~ISyncController() {}
  virtual void Reserved2() {}
  virtual void Reserved3() {}
  virtual void Reserved4() {}
  virtual void Reserved5() {}
  virtual void Reserved6() {}
  // 7: a JSON text for the suite's window.
  virtual bool SendMsg(const std::string& msg, bool flag1, bool flag2) = 0;
  // 8: fills the signed-in user's record; true when filled.
  virtual bool GetUserInfo(SyncUserInfo& info) = 0;
  // 9: base address of the cloud services.
  virtual void GetHost(std::string& host) = 0;
  // 10: one usage-event JSON text.
  virtual void Report(const std::string& event) = 0;
  // 11: a failed sync.
  virtual void ReportSyncFailure(const std::string& module, int code, const std::string& detail) = 0;
  virtual void Reserved12() {}
  // 13: polling interval in seconds for a page state and module id.
  virtual int GetRealLoopTime(int pageState, int moduleId) = 0;
  // 14: a JSON text for the plug-in with that module id.
  virtual void SendMsgToModule(int moduleId, const std::string& msg) = 0;
  virtual void Reserved15() {}
  virtual void Reserved16() {}
  // 17: the note display settings of an account.
  virtual void GetNoteDisplaySettings(const std::string& openId, NoteDisplaySettings& settings) = 0;
};
