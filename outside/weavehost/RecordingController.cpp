/*
 * Answers a plug-in's calls with values set beforehand and keeps a log of what it was asked, so
 * that another thread can check or wait for it. Setters store the answers, and each answering call
 * copies what it needs under m_mutex, then goes through Record, which logs the operation name,
 * wakes the waiters and prints a line. Reports and module messages are also forwarded to attached
 * receivers outside m_mutex, with counts of running forwards that detaching waits on. The loop
 * time source has its own mutex, which is taken before m_mutex when both are needed.
 */
#include "outside/weavehost/RecordingController.h"

#include <chrono>
#include <sstream>

namespace weavehost {

namespace {
const char* Bool(bool b) { return b ? "true" : "false"; }
}  // namespace

RecordingController::RecordingController() {}
RecordingController::~RecordingController() {}

void RecordingController::SetUserInfo(const SyncUserInfo& info, bool result) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_userInfo = info;
  m_userInfoResult = result;
}

void RecordingController::SetHost(const std::string& host) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_host = host;
}

void RecordingController::SetLoopTime(int seconds) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_loopTime = seconds;
}

// Waits for a source call in progress, because GetRealLoopTime holds this mutex while it calls the
// source. Once this returns, the old source is no longer running. A source must therefore not call
// this method or GetRealLoopTime itself.
void RecordingController::SetLoopTimeSource(LoopTimeSource source) {
  std::lock_guard<std::mutex> lock(m_loopSourceMutex);
  m_loopSource = std::move(source);
}

void RecordingController::SetNoteDisplaySettings(const NoteDisplaySettings& settings, bool fill) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_display = settings;
  m_fillDisplay = fill;
}

void RecordingController::SetSendResult(bool result) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sendResult = result;
}

// Replaces an earlier receiver for the same id without waiting for a forward that is using it;
// DetachModule is the call that waits.
void RecordingController::AttachModule(int moduleId, Receiver receiver) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_modules[moduleId] = std::move(receiver);
}

// The receiver keeps the bare pointer, so the module must outlive its attachment, until
// DetachModule returns. A null module detaches the id, including that wait.
void RecordingController::AttachModule(int moduleId, ISyncSubModule* module) {
  if (!module) return DetachModule(moduleId);
  AttachModule(moduleId, [module](const std::string& msg) { return module->Receive(msg); });
}

// Erasing comes first so that no new forward can pick up the receiver while the wait releases the
// lock. Calling this from inside the same module's receiver would wait for itself, since the count
// falls only after the receiver returns.
void RecordingController::DetachModule(int moduleId) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_modules.erase(moduleId);
  // A forward already under way finishes before the caller may destroy the plug-in.
  m_changed.wait(lock, [&] { return m_forwarding[moduleId] == 0; });
}

// One count covers old and new sinks, so the wait also includes reports that reach the new sink
// meanwhile. A sink must not call this itself: its own forward keeps the count above zero.
void RecordingController::SetReportSink(Receiver sink) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_reportSink = std::move(sink);
  m_changed.wait(lock, [this] { return m_reportForwarding == 0; });
}

void RecordingController::SetPrinter(Printer printer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_printer = std::move(printer);
}

std::vector<SentMessage> RecordingController::Messages() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_messages;
}

// Taken before an action, the count serves as `from` in the waits: with 3 messages recorded, from
// = 3 looks only at the fourth and later.
std::size_t RecordingController::MessageCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_messages.size();
}

std::vector<std::string> RecordingController::Reports() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_reports;
}

std::vector<FailureReport> RecordingController::Failures() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_failures;
}

std::vector<std::pair<int, std::string>> RecordingController::ModuleMessages() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_moduleMessages;
}

std::vector<std::string> RecordingController::Calls() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

// Compares whole operation names, so counting "SendMsg" leaves out "SendMsgToModule".
int RecordingController::CallCount(const std::string& operation) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int n = 0;
  for (const auto& c : m_calls)
    if (c == operation) ++n;
  return n;
}

// Empties the logs only; answers, receivers and forward counts stay. Message indexes start again
// at 0, so a `from` taken earlier no longer fits.
void RecordingController::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_messages.clear();
  m_reports.clear();
  m_failures.clear();
  m_moduleMessages.clear();
  m_calls.clear();
}

// Looks at each message once, starting at index `from`, and sleeps only when none are left.
// `match` runs with m_mutex held, so it must not call back into this controller.
bool RecordingController::WaitForMessage(const std::function<bool(const SentMessage&)>& match, int timeoutMs,
                                         SentMessage* out, std::size_t from) {
  std::unique_lock<std::mutex> lock(m_mutex);
  std::size_t next = from;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (; next < m_messages.size(); ++next) {
      if (match(m_messages[next])) {
        if (out) *out = m_messages[next];
        return true;
      }
    }
    // A time-out alone does not end the wait: a message that arrived with it leaves next below the
    // size, and the loop scans it before giving up.
    if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout && next >= m_messages.size()) return false;
  }
}

bool RecordingController::WaitForText(const std::string& piece, int timeoutMs, SentMessage* out, std::size_t from) {
  return WaitForMessage([&piece](const SentMessage& m) { return m.text.find(piece) != std::string::npos; },
                        timeoutMs, out, from);
}

// Searches all reports since the last Clear, so one recorded before the call satisfies it at once.
bool RecordingController::WaitForReport(const std::string& piece, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (const std::string& event : m_reports)
      if (event.find(piece) != std::string::npos) return true;
    return false;
  });
}

// Callers must have released m_mutex, which is locked again here. The notify also announces the
// message or report that the caller stored just before. The printer is copied and runs unlocked,
// so a slow one does not hold up other calls.
void RecordingController::Record(const std::string& operation, const std::string& line) {
  Printer printer;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(operation);
    printer = m_printer;
  }
  m_changed.notify_all();
  if (printer) printer(line);
}

bool RecordingController::SendMsg(const std::string& msg, bool flag1, bool flag2) {
  bool result;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stored before Record runs, so a waiter may see the message before "SendMsg" appears in
    // Calls.
    m_messages.push_back(SentMessage{msg, flag1, flag2});
    result = m_sendResult;
  }
  Record("SendMsg", std::string("SendMsg(") + Bool(flag1) + ", " + Bool(flag2) + ") " + msg);
  return result;
}

bool RecordingController::GetUserInfo(SyncUserInfo& info) {
  bool result;
  std::string line;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    result = m_userInfoResult;
    // On a false result the caller's info stays untouched, and the printed line shows the values
    // it came with.
    if (result) info = m_userInfo;
    std::ostringstream os;
    // The token stays off the console.
    os << "GetUserInfo -> " << Bool(result) << " openId=" << info.openId << " tourist=" << Bool(info.isTourist)
       << " databaseDir=" << info.databaseDir << " storageDir=" << info.storageDir
       << " noteSyncOn=" << Bool(info.noteSyncOn) << " token=" << (info.token.empty() ? "(none)" : "(set)");
    line = os.str();
  }
  Record("GetUserInfo", line);
  return result;
}

void RecordingController::GetHost(std::string& host) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    host = m_host;
  }
  Record("GetHost", "GetHost -> " + host);
}

void RecordingController::Report(const std::string& event) {
  Receiver sink;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reports.push_back(event);
    sink = m_reportSink;
    // Raised in the same locked step that copies the sink, so SetReportSink cannot miss a forward
    // about to start.
    if (sink) ++m_reportForwarding;
  }
  Record("Report", "Report " + event);
  if (!sink) return;
  // Outside the lock, as module forwards are.
  try {
    sink(event);
  } catch (...) {
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_reportForwarding;
  }
  m_changed.notify_all();
}

void RecordingController::ReportSyncFailure(const std::string& module, int code, const std::string& detail) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failures.push_back(FailureReport{module, code, detail});
  }
  Record("ReportSyncFailure",
         "ReportSyncFailure(" + module + ", " + std::to_string(code) + ", \"" + detail + "\")");
}

int RecordingController::GetRealLoopTime(int pageState, int moduleId) {
  int seconds;
  std::string from;
  {
    // Held through the source call, unlike m_mutex, which the source may therefore take through
    // other methods. A set source takes precedence over the SetLoopTime value.
    std::lock_guard<std::mutex> sourceLock(m_loopSourceMutex);
    if (m_loopSource) {
      seconds = static_cast<int>(m_loopSource(pageState, moduleId));
      from = " (configuration plug-in)";
    } else {
      std::lock_guard<std::mutex> lock(m_mutex);
      seconds = m_loopTime;
    }
  }
  Record("GetRealLoopTime", "GetRealLoopTime(" + std::to_string(pageState) + ", " + std::to_string(moduleId) +
                                ") -> " + std::to_string(seconds) + from);
  return seconds;
}

void RecordingController::SendMsgToModule(int moduleId, const std::string& msg) {
  Receiver receiver;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_moduleMessages.emplace_back(moduleId, msg);
    auto it = m_modules.find(moduleId);
    if (it != m_modules.end()) {
      receiver = it->second;
      // Counted together with the lookup: DetachModule either erases the entry first or finds this
      // forward in the count.
      ++m_forwarding[moduleId];
    }
  }
  Record("SendMsgToModule", "SendMsgToModule(" + std::to_string(moduleId) + ") " + msg +
                                (receiver ? "" : " (no such module)"));
  if (!receiver) return;
  // Outside the lock: the plug-in may call back into this controller.
  try {
    receiver(msg);
  } catch (...) {
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Reached even when the receiver throws, since the catch above swallows it; otherwise
    // DetachModule would wait forever.
    --m_forwarding[moduleId];
  }
  m_changed.notify_all();
}

void RecordingController::GetNoteDisplaySettings(const std::string& openId, NoteDisplaySettings& settings) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without fill, the caller's settings are kept and printed as they came in.
    if (m_fillDisplay) settings = m_display;
  }
  std::ostringstream os;
  os << "GetNoteDisplaySettings(" << openId << ") -> " << settings.hideState << "," << settings.listSort << ","
     << settings.displayWordNum << "," << settings.syncState << "," << settings.defaultWordSize << ","
     << settings.encNoteDisplay;
  Record("GetNoteDisplaySettings", os.str());
}

}  // namespace weavehost
