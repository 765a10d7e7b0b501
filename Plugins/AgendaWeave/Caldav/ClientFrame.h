#pragma once
// What every linked-account client shares: the periodic timer on the linked calendars' own
// thread pool, the running flag, the pass mutex and the sync pass with its attempts, the
// lastSyncTime record and the end message. Written once, without virtual slots; a client hands
// in its account and its steps.
#include <Poco/Timer.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/Sync/TickGate.h"

namespace Poco {
class ThreadPool;
}

namespace Calendar {
class CalendarDb;
}

namespace Caldav {

struct CaldavAccount;
struct CaldavEvent;
struct CaldavCalendar;

// The stored calendars of one account not yet handed to the window's sync (accountURL, name, ctag).
std::vector<CaldavCalendar> StoredCalendars(Calendar::CalendarDb& db, const std::string& accountId);
// The statements that drop a stored calendar, and its events, the server no longer lists; nothing
// when either side is empty (an empty listing is no proof that the calendars are gone).
void DropVanishedCalendars(const std::set<CaldavCalendar>& remote, const std::vector<CaldavCalendar>& stored,
                           const std::string& accountId, std::vector<std::string>& sqlBatch);

// The stored events of one calendar not yet handed to the window's sync (eventURL and etag).
std::vector<CaldavEvent> StoredCalendarEvents(Calendar::CalendarDb& db, const std::string& accountURL);

// The pool every linked-calendar timer runs on, apart from POCO's default pool that all
// plug-ins share.
Poco::ThreadPool& LinkedCalendarPool();

class ClientFrame {
 public:
  static constexpr int kAttempts = 3;
  static constexpr long kMsPerSecond = 1000;

  struct Steps {
    std::function<bool()> attempt;        // discovery and listing; true when both succeeded
    std::function<std::string()> toJson;  // the account object of the messages
  };

  // account and frequency belong to the client and outlive the frame; periodMs is the timer's
  // period at construction.
  ClientFrame(CaldavAccount& account, std::atomic<int32_t>& frequency, Calendar::CalendarDb& db, long periodMs,
              Steps steps);
  ~ClientFrame();
  ClientFrame(const ClientFrame&) = delete;
  ClientFrame& operator=(const ClientFrame&) = delete;

  bool Start();
  // Waits for a pass under way; its remaining attempts are not started.
  bool Stop();
  bool SetFrequency(int32_t seconds);
  void SyncAccount();
  // Stops the timer for good (the client's destructor, before its members go).
  void Shutdown();

  bool Running() const { return running.load(); }
  std::mutex& PassMutex() { return mutex; }

  void OnTimer(Poco::Timer& timer);

 private:
  void StartTimer();
  // Timer operations come from several threads (adapter, destructor); POCO's timer is not safe
  // for that on its own.
  std::mutex timerLock;
  Poco::Timer timer;
  // The period last given to the timer: POCO's timer forgets its own when stopped.
  long periodMs;
  // A pass less than half a period after the last one is skipped, however often the timer fires.
  SystemTool::TickGate ticks;
  std::atomic<bool> running{false};
  std::mutex mutex;
  CaldavAccount& accountInfo;
  std::atomic<int32_t>& frequency;
  Calendar::CalendarDb& db;
  Steps steps;
};

}  // namespace Caldav
