/*
 * Keeps one client per linked account and carries out account commands on a queue thread. Notify
 * and the timer add notifications, run takes them off, and Handle passes each command to the
 * handler that Init registered, so Init belongs before Start. The handlers change accountMap under
 * mutex; queueLock covers the queue, timerLock the timer, and endLock the loopEnded flag through
 * which run tells Stop that it has finished.
 */
#include "Plugins/AgendaWeave/Caldav/SyncAdapter.h"

#include <json/json.h>

#include <cctype>
#include <climits>
#include <optional>
#include <set>
#include <exception>
#include <memory>
#include <utility>

#include "Plugins/AgendaWeave/Caldav/CalendarClientMsg.h"
#include "Plugins/AgendaWeave/Caldav/ClientFrame.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"
#include "base/Store/Select.h"

namespace Caldav {

namespace {

// Reads a JSON text, a whole decimal integer in 32 bits, or false.
bool ReadFrequency(const Json::Value& value, int32_t& out, std::string& error) {
  // A JSON number is taken when it fits an int; a number given as text goes through the stricter
  // reading below.
  if (value.isInt()) {
    out = value.asInt();
    return true;
  }
  if (value.isString()) {
    const std::string text = value.asString();
    if (text.empty()) {
      error = "frequency is empty";
      return false;
    }
    std::size_t at = text[0] == '-' || text[0] == '+' ? 1 : 0;
    // At most ten digits are converted, which cannot overflow a long long. A lone sign fails the
    // first condition and ends in the error.
    if (at < text.size() && text.size() - at <= 10) {
      long long number = 0;
      for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
        number = number * 10 + (text[at] - '0');
      // The loop must have consumed the whole text: "60" gives 60, while "60s" stops at the s and
      // is refused. ReadPeriod, used for stored rows, would read 60 from it.
      if (at == text.size() && number <= INT32_MAX) {
        out = static_cast<int32_t>(text[0] == '-' ? -number : number);
        return true;
      }
    }
  }
  error = "frequency is no 32-bit integer";
  return false;
}

bool ReadAccountKey(const Json::Value& value, std::string& out, std::string& error) {
  if (value.isString()) {
    out = value.asString();
    return true;
  }
  // The result has to match the _id text used as map key, so the number 42 becomes "42". Negative
  // numbers do not fit the unsigned type and take the signed conversion.
  if (value.isIntegral()) {
    out = value.isUInt64() ? std::to_string(value.asUInt64()) : std::to_string(value.asInt64());
    return true;
  }
  error = "account is neither text nor integer";
  return false;
}

// A static value, so the reference stays valid for as long as a command uses it. The handlers here
// read the command's text instead.
const Json::Value& NoRoot() {
  static const Json::Value none;
  return none;
}

}  // namespace

// The column order is the one the CaldavAccount constructor expects. The statement has no
// condition or semicolon, because callers append their own WHERE.
const char* const SyncAdapter::kAccountSelect =
    "SELECT _id, source, account, authorization, refresh_token, syncURL, frequency, lastSyncTime, status FROM "
    "caldavAccount";

bool AdapterQueueTraits::IsQuit(const Poco::AutoPtr<Poco::Notification>& notification) {
  return dynamic_cast<const StopNotification*>(notification.get()) != nullptr;
}

// The periodic interval of 0 is a placeholder that Start replaces before it starts the timer.
SyncAdapter::SyncAdapter(Calendar::CalendarDb& database, ClientFactory& clientFactory, long firstRereadMs)
    : db(database), factory(clientFactory), queue(std::make_unique<Queue>()), timer(firstRereadMs, 0) {}

// The loop and the timer are stopped before the map is cleared, so no handler is still using a
// client from it.
SyncAdapter::~SyncAdapter() {
  Stop();
  std::lock_guard<std::mutex> guard(mutex);
  accountMap.clear();
}

// A row with too few columns still counts as read but yields an empty record, which is why callers
// test for an empty _id.
bool SyncAdapter::ReadAccounts(const std::string& sql, std::vector<CaldavAccount>& accounts) {
  return SystemTool::Store::SelectAll<CaldavAccount>(
      [this](const std::string& statement, SystemTool::Store::Rows& rows) { return db.SearchRecord(statement, rows); },
      sql,
      [](const SystemTool::Store::Row& row, CaldavAccount& account) {
        account = CaldavAccount(row);
        return true;
      },
      accounts);
}

// The caller must hold mutex. A client already held is returned as it is, without taking over the
// given record, and a null from the factory is not stored, so the next call asks again.
std::shared_ptr<ICalendarClient> SyncAdapter::Hold(const CaldavAccount& account) {
  auto held = accountMap.find(account._id);
  if (held != accountMap.end()) return held->second;
  std::shared_ptr<ICalendarClient> client = factory.CreateClient(account);
  if (!client) return nullptr;
  accountMap.emplace(account._id, client);
  return client;
}

void SyncAdapter::Init() {
  const auto add = [this](const std::string& name, void (SyncAdapter::*handler)(const std::string&)) {
    // Lets Init run again without registering a command twice.
    if (commandMap.Has(name)) return;
    commandMap.Add(name, [this, handler](const SystemTool::Command& command) { (this->*handler)(command.text); });
  };
  add(CaldavMsg::ADD_ACCOUNT, &SyncAdapter::AddAccount);
  add(CaldavMsg::DELETE_ACCOUNT, &SyncAdapter::DeleteAccount);
  add(CaldavMsg::SET_FREQUENCY, &SyncAdapter::SetFrequency);
  add(CaldavMsg::SYNC_ACCOUNT, &SyncAdapter::SyncAccount);
  add(CaldavMsg::UPDATE_ACCOUNT, &SyncAdapter::UpdateAccount);

  std::lock_guard<std::mutex> guard(mutex);
  std::vector<CaldavAccount> accounts;
  // Reads rows of any status, whereas the reread in UpdateAccount takes those with status 0.
  ReadAccounts(kAccountSelect, accounts);
  for (const CaldavAccount& account : accounts) {
    if (account._id.empty()) {
      OLOG_ERROR("invaild account data!");
      continue;
    }
    // Caught per account, so one that fails to start does not keep the following ones from
    // starting.
    try {
      std::shared_ptr<ICalendarClient> client = Hold(account);
      if (!client) continue;
      client->SetFrequency(ReadPeriod(account.frequency));
      client->Start();
    } catch (const std::exception& e) {
      OLOG_ERROR("account [%1%] not started: %2%", account._id, e.what());
    }
  }
}

void SyncAdapter::Start() {
  {
    std::lock_guard<std::mutex> guard(queueLock);
    // A queue that has ended or been told to stop is replaced. Waiting notifications move to the
    // new one, except stop markers, which would end the new loop at once.
    if (queue->Ended() || queue->StopRequested()) {
      auto next = std::make_unique<Queue>();
      for (auto& waiting : queue->Waiting())
        if (!AdapterQueueTraits::IsQuit(waiting)) next->Add(waiting);
      queue = std::move(next);
    }
    {
      std::lock_guard<std::mutex> ended(endLock);
      // Reset before the loop starts; a true left from the previous loop would let Stop return
      // from its wait too early.
      loopEnded = false;
    }
    // The loop gets its own pointer, because the queue member may later be pointed at a
    // replacement.
    Queue* current = queue.get();
    if (!current->StartLoop([this, current] { run(*current); })) return;
  }
  std::lock_guard<std::mutex> guard(timerLock);
  // Poco refuses to start a timer that is already running, so it is stopped first. The ticks are
  // armed before the start, ahead of the first callback.
  timer.stop();
  timer.setPeriodicInterval(kRereadPeriodMs);
  ticks.Arm(std::chrono::milliseconds(kRereadPeriodMs));
  timer.start(Poco::TimerCallback<SyncAdapter>(*this, &SyncAdapter::OnTimer), Poco::Thread::PRIO_NORMAL,
              LinkedCalendarPool());
}

// Puts in a stop marker, waits until run reports its end, then stops the queue and the timer. A
// second call finds no running loop and just stops the timer. queueLock is held during the wait,
// so a handler must not call Notify, Start or Stop on the loop thread.
void SyncAdapter::Stop() {
  {
    std::lock_guard<std::mutex> guard(queueLock);
    if (queue->Running() && !queue->StopRequested()) {
      queue->Add(Poco::AutoPtr<Poco::Notification>(new StopNotification));
      std::unique_lock<std::mutex> ended(endLock);
      // The condition covers a loop that ended before the wait began, as well as spurious wakeups.
      endSignal.wait(ended, [this] { return loopEnded; });
      ended.unlock();
      queue->Stop();
    }
  }
  // Taken after queueLock is released: stopping a Poco timer waits for a running callback, and
  // OnTimer may itself be waiting for queueLock in Notify.
  std::lock_guard<std::mutex> guard(timerLock);
  timer.stop();
}

void SyncAdapter::Notify(Poco::AutoPtr<Poco::Notification> notification) {
  if (!notification) return;
  std::lock_guard<std::mutex> guard(queueLock);
  queue->Add(std::move(notification));
}

void SyncAdapter::run(Queue& instructions) {
  for (;;) {
    std::optional<Poco::AutoPtr<Poco::Notification>> next = instructions.Take();
    // Coming back without a notification ends the loop if a stop was requested; otherwise it tries
    // again.
    if (!next) {
      if (instructions.StopRequested()) break;
      continue;
    }
    if (AdapterQueueTraits::IsQuit(*next)) {
      OLOG_INFO("Thread end");
      break;
    }
    Handle(*next);
  }
  // Both ways out of the loop reach this point. Setting the flag under endLock means Stop cannot
  // miss the signal between testing the flag and going to sleep.
  std::lock_guard<std::mutex> ended(endLock);
  loopEnded = true;
  endSignal.notify_all();
}

void SyncAdapter::Handle(const Poco::AutoPtr<Poco::Notification>& notification) {
  const auto* message = dynamic_cast<const CalendarClientMsg*>(notification.get());
  if (!message) return;
  // An exception leaving here would carry run past the step that sets loopEnded, and Stop would go
  // on waiting for it.
  try {
    commandMap.Call(message->cmd, SystemTool::Command{message->cmd, NoRoot(), message->exdata});
  } catch (const std::exception& e) {
    OLOG_ERROR("command [%1%] failed: %2%", message->cmd, e.what());
  } catch (...) {
    OLOG_ERROR("command [%1%] failed", message->cmd);
  }
}

// Touches no account on the timer's thread; it queues an UPDATE_ACCOUNT, so the reread takes its
// turn with the other commands.
void SyncAdapter::OnTimer(Poco::Timer&) {
  if (!ticks.Admit()) return;
  Notify(Poco::AutoPtr<Poco::Notification>(new CalendarClientMsg(CaldavMsg::UPDATE_ACCOUNT, "")));
}

void SyncAdapter::AddAccount(const std::string& exdata) {
  std::lock_guard<std::mutex> guard(mutex);
  long long id = 0;
  std::vector<CaldavAccount> accounts;
  // The SQL is built from the checked number, not from the text: "042" looks for row 42, and "4x"
  // runs no query and ends as not found.
  if (CheckedId(exdata, id)) ReadAccounts(std::string(kAccountSelect) + " WHERE _id = " + std::to_string(id), accounts);
  if (accounts.empty()) {
    OLOG_ERROR("accountid [%1%] not found", exdata);
    return;
  }
  const CaldavAccount& account = accounts.front();
  if (account._id.empty()) {
    OLOG_ERROR("invaild account data, accountId[%1%]", exdata);
    return;
  }
  // Adding an account twice creates no second client; the one held gets the period from the row
  // and is started again.
  std::shared_ptr<ICalendarClient> client = Hold(account);
  if (!client) return;
  client->SetFrequency(ReadPeriod(account.frequency));
  client->Start();
}

void SyncAdapter::DeleteAccount(const std::string& exdata) {
  std::lock_guard<std::mutex> guard(mutex);
  auto held = accountMap.find(exdata);
  if (held != accountMap.end()) {
    // This copy keeps the client alive after the map entry is gone, so that it can still be
    // stopped.
    std::shared_ptr<ICalendarClient> client = held->second;
    accountMap.erase(held);
    client->Stop();
  }
  long long id = 0;
  // The row is deleted whether or not a client was held, for example when the account had been
  // dropped as expired.
  if (!CheckedId(exdata, id)) {
    OLOG_ERROR("invaild account id [%1%]", exdata);
    return;
  }
  db.Excute("DELETE FROM caldavAccount WHERE _id = " + std::to_string(id) + ";");
}

void SyncAdapter::SetFrequency(const std::string& exdata) {
  std::string key;
  int32_t seconds = 0;
  std::string error;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // The empty branch relies on the parser having written its reason into error. The key is still
  // empty as well, so the check below stops in either case.
  if (!reader->parse(exdata.data(), exdata.data() + exdata.size(), &root, &error)) {
  } else if (!root.isObject()) {
    error = "exdata is no JSON object";
  } else if (!root.isMember("account") || !root.isMember("frequency")) {
    error = "account or frequency missing";
  } else if (ReadAccountKey(root["account"], key, error) && ReadFrequency(root["frequency"], seconds, error)) {
    error.clear();
  }
  // An account given as "" is read without an error, so the key needs its own test.
  if (!error.empty() || key.empty()) {
    OLOG_ERROR("[%1%][%2%]", error.empty() ? std::string("account is empty") : error, exdata);
    return;
  }
  std::lock_guard<std::mutex> guard(mutex);
  auto held = accountMap.find(key);
  if (held == accountMap.end()) {
    OLOG_ERROR("account not found, [%1%]", exdata);
    return;
  }
  try {
    held->second->SetFrequency(seconds);
    held->second->Start();
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%]", e.what(), exdata);
  }
}

void SyncAdapter::SyncAccount(const std::string& exdata) {
  std::lock_guard<std::mutex> guard(mutex);
  auto held = accountMap.find(exdata);
  // The key is compared as exact text, so "042" does not find the client held under "42".
  if (held == accountMap.end()) {
    OLOG_ERROR("account not found [%1%]", exdata);
    return;
  }
  held->second->SyncAccount();
}

// Brings the clients in line with the rows of status 0. With clients 1 and 2 held and rows 2 and 3
// read, client 1 is stopped and dropped, 2 gets its new record, and 3 is created and started. An
// account marked by TokenExpired has status 1 and is therefore dropped here.
void SyncAdapter::UpdateAccount(const std::string&) {
  std::lock_guard<std::mutex> guard(mutex);
  std::vector<CaldavAccount> accounts;
  // A failed read says nothing about the accounts: every client stays as it is.
  if (!ReadAccounts(std::string(kAccountSelect) + " WHERE status = 0", accounts)) {
    OLOG_ERROR("accounts not read, clients kept");
    return;
  }
  std::set<std::string> ids;
  for (const CaldavAccount& account : accounts) ids.insert(account._id);
  for (auto held = accountMap.begin(); held != accountMap.end();) {
    if (ids.count(held->first)) {
      ++held;
      continue;
    }
    std::shared_ptr<ICalendarClient> client = held->second;
    // The iterator returned by erase continues the loop, since the erased one is no longer valid.
    held = accountMap.erase(held);
    client->Stop();
  }
  for (const CaldavAccount& account : accounts) {
    if (account._id.empty()) {
      OLOG_ERROR("invaild account data!");
      continue;
    }
    auto held = accountMap.find(account._id);
    if (held != accountMap.end()) {
      held->second->UpdateAccount(account);
      // A client already held gets its new period here without another call to Start.
      held->second->SetFrequency(ReadPeriod(account.frequency));
      OLOG_INFO("update account[%1%][%2%]", account._id, account.account);
      continue;
    }
    std::shared_ptr<ICalendarClient> client = Hold(account);
    if (!client) continue;
    client->SetFrequency(ReadPeriod(account.frequency));
    client->Start();
    OLOG_INFO("add new account[%1%][%2%]", account._id, account.account);
  }
}

// Copies the keys under mutex, so the caller gets a snapshot that later commands do not change.
std::vector<std::string> SyncAdapter::LoadedAccounts() {
  std::lock_guard<std::mutex> guard(mutex);
  std::vector<std::string> ids;
  for (const auto& entry : accountMap) ids.push_back(entry.first);
  return ids;
}

}  // namespace Caldav
