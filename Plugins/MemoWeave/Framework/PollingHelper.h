#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace SyncService {

class ISyncWorker;
class PollingHelperPrivate;

// Where the polling timer gets its ticks and today's date. The default one ticks on its own
// thread, sleeping through the ticks that only count, and reads the local date; tests hand in
// their own to drive hours in microseconds.
class PollingClock {
 public:
  virtual ~PollingClock() {}
  // Calls tick at once and then once a second until StopTicks; StopTicks lets a running tick end.
  virtual void StartTicks(std::function<void()> tick) = 0;
  virtual void StopTicks() = 0;
  // Today's local date.
  virtual void LocalDate(int& year, int& month, int& day) = 0;
  // How many coming ticks would only count, set before StartTicks: a clock may sleep through
  // them and run them just before the next one that acts. One that ignores it ticks every second.
  virtual void SetQuietTicks(std::function<std::int64_t()> quietTicks) { (void)quietTicks; }
  // Around a change of what the quiet ticks are: CatchUp runs the ticks due by now before it,
  // Wake has the clock work out its sleep again after it.
  virtual void CatchUp() {}
  virtual void Wake() {}
};

// The one-second clock of the notes plug-in: day and minute events, and SYNC requests at the
// polling interval of the window's page state.
class PollingHelper {
 public:
  explicit PollingHelper(ISyncWorker* syncWorker);
  // With a clock of the caller's; null takes the system clock.
  PollingHelper(ISyncWorker* syncWorker, std::shared_ptr<PollingClock> clock);
  virtual ~PollingHelper();
  PollingHelper(const PollingHelper&) = delete;
  PollingHelper& operator=(const PollingHelper&) = delete;

  bool Init();
  void SetSyncNoteModuleSwitch(bool on);
  bool GetSyncNoteModuleSwitch();
  void SwitchTimer(std::int32_t pageState);
  void Stop();

 private:
  std::unique_ptr<PollingHelperPrivate> d;
};

}  // namespace SyncService
