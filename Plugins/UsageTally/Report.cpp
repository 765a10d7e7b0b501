/*
 * Takes usage events in as JSON text or ready records and passes them through a queue to the
 * worker. Log parses with JsonToStruct and queues through Enqueue; the queue thread then calls
 * Consume, which offers the record to the worker. Enqueue and Consume each raise a counter under
 * progressMutex, and Stop compares the two to see when the backlog is done. An object goes through
 * Start and Stop once, as neither flag is ever cleared.
 */
#include "Plugins/UsageTally/Report.h"

#include <utility>

#include "Plugins/UsageTally/BuryPoint/DayBuryPoint.h"
#include "Plugins/UsageTally/BuryPoint/NumBuryPoint.h"
#include "Plugins/UsageTally/BuryPoint/SyncNumBuryPoint.h"
#include "Plugins/UsageTally/Common/ReportDefine.h"
#include "Plugins/UsageTally/Common/ReportGuard.h"
#include "Plugins/UsageTally/Config/Config.h"
#include "Plugins/UsageTally/Module/BuryPointWorker.h"
#include "Plugins/UsageTally/Module/ReportSyncController.h"
#include "Plugins/UsageTally/Module/ReportTimerTask.h"
#include "base/CommonTool.h"
#include "base/IO/JsonDocument.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleSetup.h"
#include "base/PocoCommon.h"

namespace SyncServiceReport {

namespace {

const char* const kLogFolder = "/tessary/log/sync_service_log/";
const char* const kLogName = "SystemLog_Report.log";
const char* const kLogComponent = "PLUGINS/USAGETALLY";
const char* const kLogModuleName = "REPORT";

// A createTime of this length is in seconds and becomes milliseconds.
constexpr std::size_t kSecondsTextLength = 10;
const char* const kSecondsToMilliseconds = "000";

// Only the event and the policies it selects are the plug-in's: the policies are built here and
// handed to the worker, which names no kind.
BuryPointWorker::Policies BuildPolicies() {
  BuryPointWorker::Policies policies;
  policies[BURY_POINT_POLICY_NUM] = std::make_shared<NumBuryPoint>();
  policies[BURY_POINT_POLICY_DAY] = std::make_shared<DayBuryPoint>();
  policies[BURY_POINT_POLICY_SYNC_NUM] = std::make_shared<SyncNumBuryPoint>();
  return policies;
}

std::string CreateTimeText(SystemTool::IO::JsonDocument member) {
  std::string text;
  if (member.IsLongLong())
    text = std::to_string(member.ToLongLong());
  else if (member.IsString())
    text = member.ToString();
  // 1700000000 has ten characters and becomes 1700000000000, while a 13-digit time passes
  // unchanged. A missing time stays empty.
  if (text.size() == kSecondsTextLength) text += kSecondsToMilliseconds;
  return text;
}

// Anything but an object or a string, such as a number or a missing value, gives the empty text,
// and JsonToStruct still accepts the record.
std::string ValueText(SystemTool::IO::JsonDocument member) {
  if (member.IsObject()) return member.ToJson();
  if (member.IsString()) return member.ToString();
  return std::string();
}

int CountBars(const std::string& text) {
  int bars = 0;
  for (char c : text)
    if (c == '|') ++bars;
  return bars;
}

}  // namespace

ST_OptLog::ST_OptLog(const std::string& eventId, const std::string& valueText, BuryPointType type)
    : eventID(eventId), value(valueText), createTime(PocoCommon::GetTimestampStr()), pType(type) {}

std::string ST_OptLog::toJson() const {
  SystemTool::IO::JsonDocument doc;
  doc.SetKeyValue(REPORT_DB::OPER_LOG_EVENT_ID, eventID);
  doc.SetKeyValue(REPORT_DB::OPER_LOG_VALUE, value);
  doc.SetKeyValue(REPORT_DB::OPER_LOG_CREATE_TIME, createTime);
  doc.SetKeyValue(REPORT_DB::OPER_LOG_POINT_TYPE, static_cast<int>(pType));
  doc.SetKeyValue(REPORT_DB::OPER_LOG_DAYREPORT, isDayReport ? 1 : 0);
  return doc.ToJson();
}

Report::Report() {
  SystemTool::RegisterModuleLog(
      pSysLog, {SystemTool::CommonTool::GetUserDataDir() + kLogFolder, kLogName, kLogComponent, kLogModuleName});
  SystemTool::SetModuleLogKey(kLogComponent);
  OLOG_INFO("Report");
}

Report::~Report() {
  OLMAR_GUARD_VOID([this] {
    // Outside the host's order: the queue thread must not outlive the worker it calls.
    if (started && !stopped) Stop();
    OLOG_INFO("Report done");
    // Waits for an hourly run in progress, which may still queue records here.
    timerTask.reset();
    worker.reset();
  });
}

void Report::Config(ISyncController* controller) {
  OLMAR_GUARD_VOID([controller] { ReportSyncController::instance().Init(controller); });
}

bool Report::Start() {
  return REPORT_GUARD(false, [this] {
    // The exchange lets one of several concurrent callers through. The flag stays set after a
    // failed start and after Stop, so a second Start on this object is refused either way.
    if (started.exchange(true)) {
      OLOG_WARN("ReportThread already started, start refused");
      return false;
    }
    const std::string userDataDir = SystemTool::CommonTool::GetUserDataDir();
    Config::instance().Init(userDataDir);
    worker = std::make_shared<BuryPointWorker>();
    worker->Init(BuildPolicies());
    timerTask = std::make_shared<ReportTimerTask>();
    timerTask->Init(this);
    ReportSyncController::instance().Start();
    StartThread();
    OLOG_INFO("ReportThread start");
    return true;
  });
}

// A call before Start, or a repeated one, only logs. True does not mean that everything was
// stored; StopQueue logs what was left.
bool Report::Stop() {
  return OLMAR_GUARD(false, [this] {
    if (started && !stopped.exchange(true)) {
      // The timer goes first so that no new hourly run adds records while the queue drains.
      // timerTask can be null when Start failed before creating it.
      if (timerTask) timerTask->Stop();
      StopQueue();
    }
    OLOG_INFO("ReportThread stop");
    return true;
  });
}

bool Report::StopQueue() {
  const bool drained = WaitDrained(kStopDrainBound);
  StopThread();
  const std::size_t left = queue().Size();
  // Both tests are needed: the wait can end at its bound, and records queued after the wait took
  // its target can remain although it succeeded.
  if (!drained || left > 0)
    OLOG_WARN("ReportThread stopped with %d records not stored", static_cast<unsigned long long>(left));
  return left == 0;
}

bool Report::WaitDrained(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(progressMutex);
  // The target is fixed on entry, so events that keep arriving cannot prolong the wait. With 12
  // queued and 9 handled it ends once 12 are handled, even if 15 are queued by then.
  const std::uint64_t target = queuedCount;
  return progressChanged.wait_for(lock, bound, [this, target] { return handledCount >= target; });
}

// Pause and Resume change nothing: events keep flowing.
bool Report::Pause() {
  return OLMAR_GUARD(false, [] { return true; });
}

bool Report::Resume() {
  return OLMAR_GUARD(false, [] { return true; });
}

bool Report::Receive(std::string& msg) {
  return OLMAR_GUARD(false, [&msg] {
    if (msg.empty()) {
      OLOG_ERROR("the string is empty");
      return false;
    }
    ReportSyncController::instance().ProcessMsg(msg);
    return true;
  });
}

bool Report::Log(const std::string& text) {
  return OLMAR_GUARD(false, [&] {
    ST_OptLog record;
    if (!JsonToStruct(text, record)) return false;
    Enqueue(std::move(record));
    return true;
  });
}

// The record is moved from, so the caller must not rely on its contents afterwards. It skips
// JsonToStruct, so createTime and pType go on as the caller set them.
void Report::AddToQueue(ST_OptLog& record) {
  OLMAR_GUARD_VOID([&] { Enqueue(std::move(record)); });
}

void Report::Enqueue(ST_OptLog&& record) {
  {
    std::lock_guard<std::mutex> lock(progressMutex);
    // Counted before Put: the other way round, WaitDrained could take a target that leaves out a
    // record already in the queue.
    ++queuedCount;
  }
  queue().Put(std::move(record));
}

void Report::Consume(const ST_OptLog& record) {
  REPORT_GUARD(false, [&] { return worker && worker->Report(record); });
  {
    std::lock_guard<std::mutex> lock(progressMutex);
    // Raised even when the worker refuses the record or throws, since a count left behind would
    // make Stop wait out its full 5 seconds.
    ++handledCount;
  }
  progressChanged.notify_all();
}

bool Report::JsonToStruct(const std::string& text, ST_OptLog& record) {
  return REPORT_GUARD(false, [&] {
    record = ST_OptLog();
    std::string error;
    SystemTool::IO::JsonDocument doc = SystemTool::IO::JsonDocument::FromJson(text, error);
    if (!error.empty()) {
      OLOG_ERROR("%s", error);
      return false;
    }
    SystemTool::IO::JsonDocument eventId = doc.GetKeyValue(REPORT_DB::OPER_LOG_EVENT_ID);
    if (!doc.GetErrorMsg().empty()) {
      // An array, a number or a string at the top level has no members.
      OLOG_WARN("Std exception :%s ", doc.GetErrorMsg());
      return false;
    }
    if (eventId.IsString()) record.eventID = eventId.ToString();
    record.value = ValueText(doc.GetKeyValue(REPORT_DB::OPER_LOG_VALUE));
    record.createTime = CreateTimeText(doc.GetKeyValue(REPORT_DB::OPER_LOG_CREATE_TIME));
    // "home|click" has one bar and is a page event; "click" with none and "a|b|c" with two are
    // not. A pType member in the text is not read.
    record.pType = CountBars(record.eventID) == 1 ? BURY_POINT_PAGE_EVENT : BURY_POINT_OTHER;
    SystemTool::IO::JsonDocument dayReport = doc.GetKeyValue(REPORT_DB::OPER_LOG_DAYREPORT);
    record.isDayReport = dayReport.IsLongLong() && dayReport.ToLongLong() == 1;
    return true;
  });
}

}  // namespace SyncServiceReport
