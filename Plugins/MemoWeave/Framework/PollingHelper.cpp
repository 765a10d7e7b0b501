#include "Plugins/MemoWeave/Framework/PollingHelper.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/LocalDateTime.h>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/SecondTicker.h"
#include "Plugins/MemoWeave/Framework/ISyncWorker.h"
#include "base/LogHeader.h"
#include "base/Sync/ISyncController.h"

namespace SyncService {

namespace {

// The clock ticks once a second, so a count of ticks is a count of seconds; the first tick comes
// at once.
constexpr long kPollingFirstTickMs = 0;
// The local date is looked at once an hour: the day event may come up to an hour after midnight.
constexpr std::int32_t kDayCheckTicks = 3600;
// The first date check comes 100 ticks after start, not amid the start-up; as no date was seen
// before, it always fires the day event.
constexpr std::int32_t kDayTicksAtStart = kDayCheckTicks - 100;
constexpr std::int32_t kMinuteTicks = 60;
// Room for "YYYYMMDD" and its terminator, with plenty to spare.
constexpr std::size_t kDateBufferSize = 128;

// Ticks on a SecondTicker: first tick at once, then one a second, the quiet ones slept through.
class SystemPollingClock : public PollingClock {
 public:
  ~SystemPollingClock() override { StopTicks(); }

  void SetQuietTicks(std::function<std::int64_t()> quietTicks) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quietTicks = std::move(quietTicks);
  }

  void StartTicks(std::function<void()> tick) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ticker) return;
    m_ticker = std::make_shared<SecondTicker>(std::chrono::milliseconds(kPollingFirstTickMs), m_quietTicks);
    m_ticker->Start(std::move(tick));
  }

  void StopTicks() override {
    std::shared_ptr<SecondTicker> ticker;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ticker.swap(m_ticker);
    }
    // A running tick finishes first.
    if (ticker) ticker->Stop();
  }

  void CatchUp() override {
    if (auto ticker = Ticker()) ticker->CatchUp();
  }
  void Wake() override {
    if (auto ticker = Ticker()) ticker->Wake();
  }

  void LocalDate(int& year, int& month, int& day) override {
    Poco::LocalDateTime now;
    year = now.year();
    month = now.month();
    day = now.day();
  }

 private:
  std::shared_ptr<SecondTicker> Ticker() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ticker;
  }

  std::mutex m_mutex;
  std::shared_ptr<SecondTicker> m_ticker;
  std::function<std::int64_t()> m_quietTicks;
};

// Polling intervals in seconds by page state when no host answers: often while the notes are in
// front, seldom while the suite is in the background and rarely once it is closed.
// Page state 0, and any state without a meaning of its own.
constexpr std::int32_t kNotesInFrontInterval = 5;
// Page state 1: the suite is minimised or another module is in front.
constexpr std::int32_t kInBackgroundInterval = 1800;
// Page state 2.
constexpr std::int32_t kSuiteClosedInterval = 28800;
// Page state 3, which has no set meaning.
constexpr std::int32_t kUnassignedStateInterval = 300;

std::int32_t FallbackInterval(std::int32_t pageState) {
  switch (pageState) {
    case 0:
      return kNotesInFrontInterval;
    case 1:
      return kInBackgroundInterval;
    case 2:
      return kSuiteClosedInterval;
    case 3:
      return kUnassignedStateInterval;
    default:
      return kNotesInFrontInterval;
  }
}

const int kNoteModuleId = SYNC_MODULE_NOTE;

// Around a change of what the ticks count: the ticks due so far run first, and the clock works
// out its sleep again once the change is made.
class ClockChange {
 public:
  explicit ClockChange(PollingClock& clock) : m_clock(clock) { m_clock.CatchUp(); }
  ~ClockChange() { m_clock.Wake(); }
  ClockChange(const ClockChange&) = delete;
  ClockChange& operator=(const ClockChange&) = delete;

 private:
  PollingClock& m_clock;
};

}  // namespace

class PollingHelperPrivate {
 public:
  explicit PollingHelperPrivate(ISyncWorker* worker, std::shared_ptr<PollingClock> clockIn)
      : syncWorker(worker), timer(std::move(clockIn)) {}

  ~PollingHelperPrivate() {
    if (timer) timer->StopTicks();
    timer.reset();
  }

  void Tick();
  // How many coming ticks would only count: none of them fires an event or asks for a sync.
  std::int64_t QuietTicks() const;
  bool GetCurDate();

  ISyncController* controller = nullptr;
  NoteControlInfo* controlInfo = nullptr;
  ISyncWorker* syncWorker = nullptr;
  std::atomic<bool> noteModuleSwitch{false};
  std::atomic<std::int32_t> elapsedSeconds{0};
  std::atomic<std::int32_t> intervalSeconds{kNotesInFrontInterval};
  std::shared_ptr<PollingClock> timer;
  // SwitchTimer may come from the instruction thread and the host's thread.
  std::atomic<std::int32_t> pageState{-1};
  std::int32_t dayTicks = kDayTicksAtStart;
  std::string lastDate;
  std::unique_ptr<char[]> dateBuffer;
  std::int32_t minuteTicks = 0;
  bool started = false;
};

bool PollingHelperPrivate::GetCurDate() {
  if (!dateBuffer) return false;
  int year = 0, month = 0, day = 0;
  timer->LocalDate(year, month, day);
  std::snprintf(dateBuffer.get(), kDateBufferSize, "%04d%02d%02d", year, month, day);
  std::string today(dateBuffer.get());
  bool changed = today != lastDate;
  lastDate = today;
  return changed;
}

void PollingHelperPrivate::Tick() {
  // The timer's thread must never see an exception from a callback or the manager.
  try {
    if (dayTicks < kDayCheckTicks) {
      ++dayTicks;
    } else {
      if (GetCurDate() && controlInfo) controlInfo->GetEveryDayEvent().Fire();
      dayTicks = 1;
    }
  } catch (const std::exception& e) {
    OLOG_ERROR("day event failed:%s", e.what());
  } catch (...) {
    OLOG_ERROR("day event failed: unknown exception");
  }
  try {
    if (minuteTicks < kMinuteTicks) {
      ++minuteTicks;
    } else {
      minuteTicks = 1;
      if (controlInfo) controlInfo->GetEveryMinuteEvent().Fire();
    }
  } catch (const std::exception& e) {
    OLOG_ERROR("minute event failed:%s", e.what());
  } catch (...) {
    OLOG_ERROR("minute event failed: unknown exception");
  }
  try {
    if (!noteModuleSwitch) return;
    if (elapsedSeconds < intervalSeconds) {
      ++elapsedSeconds;
    } else {
      if (syncWorker) syncWorker->AppendSyncInstruction();
      elapsedSeconds = 1;
    }
  } catch (const std::exception& e) {
    OLOG_ERROR("sync request failed:%s", e.what());
  } catch (...) {
    OLOG_ERROR("sync request failed: unknown exception");
  }
}

std::int64_t PollingHelperPrivate::QuietTicks() const {
  std::int64_t quiet = std::min<std::int64_t>(kDayCheckTicks - dayTicks, kMinuteTicks - minuteTicks);
  if (noteModuleSwitch) quiet = std::min<std::int64_t>(quiet, intervalSeconds - elapsedSeconds);
  return std::max<std::int64_t>(quiet, 0);
}

PollingHelper::PollingHelper(ISyncWorker* syncWorker) : PollingHelper(syncWorker, nullptr) {}

PollingHelper::PollingHelper(ISyncWorker* syncWorker, std::shared_ptr<PollingClock> clock)
    : d(std::make_unique<PollingHelperPrivate>(syncWorker,
                                               clock ? std::move(clock) : std::make_shared<SystemPollingClock>())) {}

PollingHelper::~PollingHelper() = default;

bool PollingHelper::Init() {
  d->controlInfo = NoteControlInfo::GetInstance();
  d->controller = d->controlInfo->GetSyncController();
  if (!d->dateBuffer) d->dateBuffer = std::make_unique<char[]>(kDateBufferSize);
  SetSyncNoteModuleSwitch(false);
  PollingHelperPrivate* p = d.get();
  d->timer->SetQuietTicks([p] { return p->QuietTicks(); });
  d->timer->StartTicks([p] { p->Tick(); });
  d->started = true;
  return true;
}

void PollingHelper::SetSyncNoteModuleSwitch(bool on) {
  {
    ClockChange change(*d->timer);
    d->elapsedSeconds = 1;
    d->noteModuleSwitch = on;
  }
  OLOG_INFO("switch:%s", on ? "true" : "false");
}

bool PollingHelper::GetSyncNoteModuleSwitch() { return d->noteModuleSwitch; }

void PollingHelper::SwitchTimer(std::int32_t pageState) {
  ClockChange change(*d->timer);
  if (pageState == -1) {
    SetSyncNoteModuleSwitch(false);
    d->elapsedSeconds = 1;
    d->pageState = -1;
    return;
  }
  std::int32_t interval = 0;
  if (d->controller) interval = d->controller->GetRealLoopTime(pageState, kNoteModuleId);
  // A host without an answer for this state must not turn polling into a sync every second.
  if (interval <= 0) {
    if (d->controller) OLOG_WARN("loop time %d for state %d, using the default", interval, pageState);
    interval = FallbackInterval(pageState);
  }
  d->intervalSeconds = interval;

  std::int32_t old = d->pageState;
  bool enter = pageState == 0 && old != 0;
  bool leave = pageState != 0 && old == 0;
  if (enter || leave) {
    OLOG_INFO(enter ? "enter the note module" : "leave the note module");
    if (d->syncWorker) d->syncWorker->AppendResetFailedInstruction();
    d->elapsedSeconds = d->intervalSeconds.load();
  }
  if (pageState == 2 && d->syncWorker) d->syncWorker->AppendSyncInstruction();
  d->pageState = pageState;
  OLOG_INFO("set loop time %d", d->intervalSeconds.load());
}

void PollingHelper::Stop() {
  SetSyncNoteModuleSwitch(false);
  if (d->started && d->timer) d->timer->StopTicks();
}

}  // namespace SyncService
