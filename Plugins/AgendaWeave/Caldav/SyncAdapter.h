#pragma once
// The owner of every linked-account client: one client per caldavAccount row, the window's five
// account commands handled one at a time on the adapter's own thread, and a 30-minute re-read of
// the rows.
#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>
#include <Poco/Timer.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Plugins/AgendaWeave/Caldav/ICaldavClient.h"
#include "base/Sync/CommandTable.h"
#include "base/Sync/QueueThread.h"
#include "base/Sync/TickGate.h"

namespace Caldav {

struct AdapterQueueTraits {
  using Kind = int;
  static Kind KindOf(const Poco::AutoPtr<Poco::Notification>&) { return 0; }
  static bool IsQuit(const Poco::AutoPtr<Poco::Notification>& notification);
};

class SyncAdapter {
 public:
  static constexpr long kRereadPeriodMs = 1800000;
  static const char* const kAccountSelect;

  // firstRereadMs: when the timer's first re-read comes after Start (tests move it away).
  SyncAdapter(Calendar::CalendarDb& db, ClientFactory& factory, long firstRereadMs = 0);
  ~SyncAdapter();
  SyncAdapter(const SyncAdapter&) = delete;
  SyncAdapter& operator=(const SyncAdapter&) = delete;

  void Init();
  void Start();
  // Ends the thread after the commands queued before this call, then stops the re-read timer.
  // The clients go on until the adapter goes.
  void Stop();
  void Notify(Poco::AutoPtr<Poco::Notification> notification);

  void AddAccount(const std::string& exdata);
  void DeleteAccount(const std::string& exdata);
  void SetFrequency(const std::string& exdata);
  void SyncAccount(const std::string& exdata);
  void UpdateAccount(const std::string& exdata);

  void OnTimer(Poco::Timer& timer);

  // The ids of the loaded accounts, in key order (for tests and logs).
  std::vector<std::string> LoadedAccounts();

 private:
  using Queue = SystemTool::QueueThread<Poco::AutoPtr<Poco::Notification>, AdapterQueueTraits>;

  void run(Queue& queue);
  void Handle(const Poco::AutoPtr<Poco::Notification>& notification);
  bool ReadAccounts(const std::string& sql, std::vector<CaldavAccount>& accounts);
  // The client held under the account's id after inserting a new one when there is none; null
  // when the factory gives none.
  std::shared_ptr<ICalendarClient> Hold(const CaldavAccount& account);

  Calendar::CalendarDb& db;
  ClientFactory& factory;
  std::mutex mutex;
  // Guards the queue pointer: a stopped thread cannot start again, so each Start makes a new one
  // that takes over what waits.
  std::mutex queueLock;
  std::unique_ptr<Queue> queue;
  std::mutex endLock;
  std::condition_variable endSignal;
  bool loopEnded = false;
  std::mutex timerLock;
  Poco::Timer timer;
  // One re-read per half period at most, however often the timer fires.
  SystemTool::TickGate ticks;
  std::map<std::string, std::shared_ptr<ICalendarClient>> accountMap;
  SystemTool::CommandTable commandMap;
};

}  // namespace Caldav
