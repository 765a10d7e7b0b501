/*
 * Replaces the real clients, so that the code which creates, starts and drops them can be tested
 * without a server. One factory gives its clients a common log and a common gate, so the log shows
 * the order of calls across accounts, and a closed gate holds a Start in the middle. The factory
 * must outlive its clients, because they refer to both, even in their destructor.
 */
#pragma once
// Clients that only record what the adapter asks of them, made by a factory the adapter is handed.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Caldav/ICaldavClient.h"

namespace caldavtest {

class CallLog {
 public:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(call);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(lock);
    // A copy, so the test can look at it while clients on other threads go on adding.
    return calls;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock);
    calls.clear();
  }

 private:
  std::mutex lock;
  std::vector<std::string> calls;
};

// Holds a client operation until the test opens it.
class Gate {
 public:
  void Close() {
    std::lock_guard<std::mutex> guard(lock);
    open = false;
  }
  void Open() {
    std::lock_guard<std::mutex> guard(lock);
    open = true;
    changed.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> guard(lock);
    // Set even when the gate is open and never reset: it tells that some call has reached the
    // gate, not that one is held now.
    waiting = true;
    changed.notify_all();
    // The condition also covers an Open that came before the wait, and wakeups without cause.
    changed.wait(guard, [this] { return open; });
  }
  bool Waiting() {
    std::lock_guard<std::mutex> guard(lock);
    return waiting;
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  bool open = true;
  bool waiting = false;
};

class RecordingClient : public Caldav::ICalendarClient {
 public:
  RecordingClient(const Caldav::CaldavAccount& account, Calendar::CalendarDb& db, CallLog& calls, Gate& gate,
                  bool throwOnStart)
      : ICalendarClient(account, db), log(calls), startGate(gate), throws(throwOnStart) {}
  ~RecordingClient() override { log.Add(Id() + " gone"); }

  bool Start() override {
    // Comes before the log entry, so a held client shows no Start yet.
    startGate.Pass();
    log.Add(Id() + " Start");
    // Thrown after the entry is written, so the log shows the failed attempt too.
    if (throws) throw std::runtime_error("no thread for the timer");
    return true;
  }
  bool Stop() override {
    log.Add(Id() + " Stop");
    return true;
  }
  bool SetFrequency(int32_t seconds) override {
    frequency = seconds;
    log.Add(Id() + " SetFrequency " + std::to_string(seconds));
    return true;
  }
  bool Principal() override { return true; }
  bool GetCalendars() override { return true; }
  void UpdateAccount(const Caldav::CaldavAccount& account) override {
    accountInfo = account;
    log.Add(Id() + " UpdateAccount " + account.syncURL);
  }
  void SyncAccount() override { log.Add(Id() + " SyncAccount"); }
  std::string SyncUrl() const { return accountInfo.syncURL; }

 private:
  std::string Id() const { return accountInfo._id; }
  CallLog& log;
  Gate& startGate;
  bool throws;
};

class RecordingFactory : public Caldav::ClientFactory {
 public:
  explicit RecordingFactory(Calendar::CalendarDb& db) : ClientFactory(db) {}
  std::shared_ptr<Caldav::ICalendarClient> CreateClient(const Caldav::CaldavAccount& account) override {
    log.Add(account._id + " created");
    // Whether Start throws is settled here; changing the set later does not touch clients already
    // made.
    auto client = std::make_shared<RecordingClient>(account, db, log, gate, throwing.count(account._id) != 0);
    std::lock_guard<std::mutex> guard(lock);
    // A weak reference, so the factory does not keep a client alive and "gone" appears when its
    // last owner lets go. A second client for the same account replaces the first here.
    made[account._id] = client;
    return client;
  }
  std::shared_ptr<RecordingClient> Made(const std::string& id) {
    std::lock_guard<std::mutex> guard(lock);
    // Null when no client was made for the id or when it has already been destroyed.
    return made[id].lock();
  }

  CallLog log;
  Gate gate;
  std::set<std::string> throwing;

 private:
  std::mutex lock;
  std::map<std::string, std::weak_ptr<RecordingClient>> made;
};

}  // namespace caldavtest
