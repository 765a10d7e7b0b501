#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/Sync/ISyncController.h"
#include "base/Sync/ISyncSubModule.h"

namespace weavehost {

struct SentMessage {
  std::string text;
  bool flag1 = false;
  bool flag2 = false;
};

struct FailureReport {
  std::string module;
  int code = 0;
  std::string detail;
};

// The host's controller as tests and the weavehost program use it: records every call, answers
// with settable values, and forwards module messages. Safe for calls from many plug-in threads;
// it never calls into a plug-in or a printer while holding its own lock.
class RecordingController : public ISyncController {
 public:
  using Receiver = std::function<bool(const std::string&)>;
  using Printer = std::function<void(const std::string&)>;

  RecordingController();
  ~RecordingController() override;

  // Answers.
  void SetUserInfo(const SyncUserInfo& info, bool result = true);
  void SetHost(const std::string& host);
  void SetLoopTime(int seconds);
  // When set, GetRealLoopTime answers from it (the configuration plug-in); setting another or
  // none waits for a question under way.
  using LoopTimeSource = std::function<std::int64_t(int pageState, int moduleId)>;
  void SetLoopTimeSource(LoopTimeSource source);
  void SetNoteDisplaySettings(const NoteDisplaySettings& settings, bool fill = true);
  void SetSendResult(bool result);

  // Module messages for a module id go to its receiver (a plug-in's Receive).
  void AttachModule(int moduleId, Receiver receiver);
  void AttachModule(int moduleId, ISyncSubModule* module);
  // Waits for forwards to that module that are under way; never call it from a receiver.
  void DetachModule(int moduleId);

  // Each usage-event text of Report also goes to the sink (the reporting plug-in's Log); setting
  // another or none waits for a hand-over under way, so the old sink may be destroyed after it.
  void SetReportSink(Receiver sink);

  // Called once per controller call with a one-line description (tokens are never printed).
  void SetPrinter(Printer printer);

  // Records.
  std::vector<SentMessage> Messages();
  std::size_t MessageCount();
  std::vector<std::string> Reports();
  std::vector<FailureReport> Failures();
  std::vector<std::pair<int, std::string>> ModuleMessages();
  // Every call by operation name, in order.
  std::vector<std::string> Calls();
  int CallCount(const std::string& operation);
  void Clear();

  // Waits until a message from index `from` on matches; true and *out filled when one did.
  bool WaitForMessage(const std::function<bool(const SentMessage&)>& match, int timeoutMs,
                      SentMessage* out = nullptr, std::size_t from = 0);
  // Shorthand: a message whose text contains the given piece.
  bool WaitForText(const std::string& piece, int timeoutMs, SentMessage* out = nullptr, std::size_t from = 0);
  // Waits until a usage-event text handed to Report contains the piece.
  bool WaitForReport(const std::string& piece, int timeoutMs);

  bool SendMsg(const std::string& msg, bool flag1, bool flag2) override;
  bool GetUserInfo(SyncUserInfo& info) override;
  void GetHost(std::string& host) override;
  void Report(const std::string& event) override;
  void ReportSyncFailure(const std::string& module, int code, const std::string& detail) override;
  int GetRealLoopTime(int pageState, int moduleId) override;
  void SendMsgToModule(int moduleId, const std::string& msg) override;
  void GetNoteDisplaySettings(const std::string& openId, NoteDisplaySettings& settings) override;

 private:
  void Record(const std::string& operation, const std::string& line);

  std::mutex m_mutex;
  std::condition_variable m_changed;
  SyncUserInfo m_userInfo;
  bool m_userInfoResult = false;
  std::string m_host;
  int m_loopTime = 60;
  std::mutex m_loopSourceMutex;  // held while the source answers
  LoopTimeSource m_loopSource;
  NoteDisplaySettings m_display;
  bool m_fillDisplay = false;
  bool m_sendResult = true;
  std::map<int, Receiver> m_modules;
  std::map<int, int> m_forwarding;  // forwards under way, per module id
  Receiver m_reportSink;
  int m_reportForwarding = 0;
  Printer m_printer;
  std::vector<SentMessage> m_messages;
  std::vector<std::string> m_reports;
  std::vector<FailureReport> m_failures;
  std::vector<std::pair<int, std::string>> m_moduleMessages;
  std::vector<std::string> m_calls;
};

}  // namespace weavehost
