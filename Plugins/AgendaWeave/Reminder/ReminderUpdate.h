#pragma once
// Keeps the Instances table current: a timer looks every period at the rebuild request and, when
// it is set, rebuilds the occurrences of every event whose synced mark asks for it, applying the
// exception rows of recurring events and finishing the removal of deleted events.
#include <Poco/Timer.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Calendar {

class CalendarDb;

class ReminderUpdate {
 public:
  static constexpr long kPeriodMs = 5000;

  static ReminderUpdate* GetInstance();

  // Over db, ticking every periodMs (tests shorten it).
  explicit ReminderUpdate(CalendarDb& db, long periodMs = kPeriodMs);
  ~ReminderUpdate();
  ReminderUpdate(const ReminderUpdate&) = delete;
  ReminderUpdate& operator=(const ReminderUpdate&) = delete;

  bool StartTimer();
  bool StopTimer();
  void AddTask();
  void OnTimer(Poco::Timer& timer);
  bool Update();
  int CreateInstance(int eventId, int64_t guid);

  // Called on the timer's thread as each pass begins; set it before StartTimer.
  void SetPassObserver(std::function<void()> observer) { m_passObserver = std::move(observer); }

  // The end offset in milliseconds that an event's duration text gives: the stored forms ("3600S",
  // "2D", bare milliseconds) and RFC 5545 durations ("PT1H", "P1DT2H30M", "-P1W", "P3600S").
  static int64_t DurationMs(const std::string& text);

 private:
  std::atomic<bool> hasTask{true};
  Poco::Timer timer;
  CalendarDb& m_db;
  long m_periodMs;
  std::function<void()> m_passObserver;
};

}  // namespace Calendar
