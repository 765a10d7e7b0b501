/*
 * Runs the reminder loop on a worker thread and starts the notification program for what is due.
 * Start, Pause, Resume and Stop only change an atomic state and wake the worker, which looks at
 * the state between minutes and, for a stop, between the rows of a pass. Each new minute gets one
 * call of Reminder with a fresh factory, which refreshes linked-account alarms, then walks the due
 * rows and hands each to Trigger. Minutes that pass during a slow run are worked off one at a time
 * before the worker sleeps again.
 */
#include "Plugins/AgendaWeave/Reminder/ReminderManager.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <utility>

#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "Plugins/AgendaWeave/Reminder/ReminderBase.h"
#include "Plugins/AgendaWeave/Reminder/ReminderBudget.h"
#include "Plugins/AgendaWeave/Reminder/ReminderClock.h"
#include "Plugins/AgendaWeave/Reminder/ReminderFactroy.h"
#include "base/CommonTool.h"
#include "base/IO/Directory.h"
#include "base/IO/Ini.h"
#include "base/LogHeader.h"

namespace Calendar {

const char* const ReminderManager::kDefaultProgram = "../../MacOS/PopNotice";
const char* const ReminderManager::kSettingsSection = "PopNotice";

namespace {

const char* const kLinkedAccountKind = "caldav";

std::string Quoted(const std::string& value) { return "\"" + value + "\""; }

}  // namespace

ReminderManager::ReminderManager() : ReminderManager(Seams{}) {}

// m_systemClock is read from m_seams before the body fills in the default clock, which relies on
// m_seams being declared ahead of it.
ReminderManager::ReminderManager(Seams seams) : m_seams(std::move(seams)), m_systemClock(!m_seams.now) {
  if (!m_seams.now) m_seams.now = [] { return ReminderClock::NowMs(); };
  if (!m_seams.factory) m_seams.factory = [] { return std::make_unique<ReminderFactroy>(); };
  if (m_seams.passBudgetMs <= 0) m_seams.passBudgetMs = ReminderBudget::kDefaultBudgetMs;
}

// The loop leaves only on kStopped, so the state has to change before the worker is waited for.
ReminderManager::~ReminderManager() {
  Stop();
  worker.Finish();
}

int64_t ReminderManager::MinuteOf(int64_t ms) { return ms / kMinuteMs * kMinuteMs; }

bool ReminderManager::Start() {
  if (worker.Running()) {
    OLOG_WARN("reminder thread already started");
    return true;
  }
  worker.Start([this] { Woker(); },
               [](const std::string& what) {
                 if (what.empty())
                   OLOG_ERROR("reminder thread ended by an unknown exception");
                 else
                   OLOG_ERROR("reminder thread ended by an exception: %s", what);
               });
  SetState(kRunning);
  return true;
}

bool ReminderManager::Pause() {
  SetState(kPaused);
  return true;
}

bool ReminderManager::Resume() {
  SetState(kRunning);
  return true;
}

bool ReminderManager::Stop() {
  SetState(kStopped);
  return true;
}

void ReminderManager::SetState(State next) {
  // Stored before the wake, so a woken worker finds the new state.
  state.store(next);
  m_look.Wake();
}

void ReminderManager::Look(int ms) {
  const int32_t seen = state.load();
  m_look.WaitFor(std::chrono::milliseconds(ms), [&] { return state.load() != seen; });
}

int ReminderManager::RunningLookMs() {
  // A replaced clock may jump at any moment and cannot time a sleep, so it is polled. It can come
  // from the seams or from ReminderClock::Set, hence both checks.
  if (!m_systemClock || !ReminderClock::IsSystem()) return kRunningLookMs;
  const int64_t now = m_seams.now();
  // At 90000 ms the next minute begins at 120000, so the sleep is 30020 ms. At exactly 60000 the
  // sum is 60020, which the cap below cuts to 60000.
  const int64_t untilNext = MinuteOf(now) + kMinuteMs - now + kPastTheMinuteMs;
  if (untilNext <= 0) return 0;
  return static_cast<int>(untilNext > kMinuteMs ? kMinuteMs : untilNext);
}

// Called once as the worker begins, so a changed path or appID takes effect when a worker is next
// started.
void ReminderManager::ReadProgramSettings() {
  const std::string folder = SystemTool::IO::Directory::GetExcutableDirectory();
  std::string path;
  appId.clear();
  SystemTool::IO::Ini ini;
  ini.SetQuietWhenAbsent(true);
  ini.Configure(m_seams.settingsPath.empty() ? folder + "config.ini" : m_seams.settingsPath);
  ini.GetKey(kSettingsSection, "path", path);
  ini.GetKey(kSettingsSection, "appID", appId);
  if (path.empty()) path = kDefaultProgram;
  // A relative path is taken from the host's folder. The two are joined as they are, so folder
  // must end in a slash.
  popNoticePath = path[0] == '/' ? path : folder + path;
  // The program's own folder: the default one's is folder + "../../MacOS", a configured one's where it lies.
  popNoticeFolder = popNoticePath.substr(0, popNoticePath.rfind('/'));
}

void ReminderManager::Woker() {
  ReadProgramSettings();
  int64_t last = 0;
  // Set after a pass during which the clock went on to a later minute, not far: the minutes
  // between are then made up one by one instead of being lost.
  bool madeUp = false;
  for (;;) {
    const int32_t now = state.load();
    if (now == kStopped) break;
    if (now == kPaused) {
      madeUp = false;
      Look(kPausedLookMs);
      continue;
    }
    const int64_t current = MinuteOf(m_seams.now());
    if (current != last) {
      // If the pass for 10:00 ends at 10:03, the next rounds run 10:01, 10:02 and 10:03. Without
      // madeUp, or after the clock moved back, the loop goes straight to the current minute.
      const bool catchUp = madeUp && current > last && current - last <= kMaxMadeUpMinutes * kMinuteMs;
      const int64_t minute = catchUp ? last + kMinuteMs : current;
      Reminder(minute);
      last = minute;
      const int64_t after = MinuteOf(m_seams.now());
      madeUp = after > minute && after - minute <= kMaxMadeUpMinutes * kMinuteMs;
      if (m_seams.passObserver) m_seams.passObserver(minute);
      // Skips the sleep but not the state check at the top, so a pause or stop also ends the
      // catching up.
      if (madeUp) continue;
    }
    Look(RunningLookMs());
  }
  OLOG_INFO("thread stop");
}

void ReminderManager::Reminder(int64_t minute) {
  std::unique_ptr<ReminderFactroy> factory = m_seams.factory();
  const auto stopped = [this] { return state.load() == kStopped; };
  // A stop counts as cancellation and so interrupts the expansion too; a pause does not. Events
  // left over need no handling here, since the next pass finds them by their time stamps.
  factory->UpdateCaldavReminder(ReminderBudget(m_seams.passBudgetMs, m_seams.passClock, stopped));
  if (stopped()) return;
  // Asked after the refresh, so the alarm rows stay up to date while the switch is off.
  if (!factory->GetNotifyStatus()) {
    OLOG_INFO("Notify button close");
    return;
  }
  OLOG_INFO("event reminder[%lld]", static_cast<long long>(minute));
  std::vector<std::vector<std::string>> rows;
  factory->SelectEventInWeek(minute, rows);
  for (const auto& row : rows) {
    // Looked at before each row, because a Trigger waits for the notification program and many
    // rows could delay a stop for long.
    if (stopped()) return;
    if (row.size() <= ReminderBase::kDisplayName) continue;
    ReminderBase* kind = factory->GetReminder(row[ReminderBase::kDisplayName], minute);
    if (kind && kind->NeedReminder(row)) Trigger(*kind, row);
  }
  rows.clear();
  // These rows were already chosen by their trigger time, so they go to Trigger without
  // NeedReminder.
  factory->GetTriggeredCaldavReminder(minute, rows);
  for (const auto& row : rows) {
    if (stopped()) return;
    ReminderBase* kind = factory->GetReminder(kLinkedAccountKind, minute);
    if (kind) Trigger(*kind, row);
  }
}

void ReminderManager::Trigger(ReminderBase& kind, const std::vector<std::string>& row) {
  const std::string title = kind.GetTitle(row);
  const std::string subHead = kind.GetSubHead(row);
  const std::string id = kind.GetId(row);
  const std::string module = kind.GetModule(row);
  // Flags and values alternate, which the log line below relies on: even entries are flags, odd
  // ones are values. The quotes are for the log alone; the program gets the bare values.
  const std::vector<std::string> args = {"-appID", appId,  "-title",  title,  "-informativeText", subHead,
                                         "-id",    id,     "-source", module, "-path",            popNoticeFolder};
  ExecuteReminder(popNoticePath, args);
  CalendarController::GetInstance().Report(CalendarBuriedPoint::REMINDER, "", 0, false);
  std::string line = popNoticePath;
  for (std::size_t i = 0; i < args.size(); ++i) line += " " + (i % 2 == 0 ? args[i] : Quoted(args[i]));
  OLOG_INFO("execute reminder command[%s]", line);
}

// A failed start is logged and swallowed, so one missing program does not end the reminder thread.
// The result is true either way.
bool ReminderManager::ExecuteReminder(const std::string& path, const std::vector<std::string>& args) {
  try {
    SystemTool::CommonTool::StartProcess(path, args, true);
  } catch (const std::exception& e) {
    std::cout << "Failed to start a process:" << e.what() << std::endl;
    OLOG_ERROR("cannot start the notification program: %s", e.what());
  }
  return true;
}

}  // namespace Calendar
