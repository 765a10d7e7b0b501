#pragma once
// The stand-in of the calendar cloud on 127.0.0.1: five POST paths under "/tcalendar/", alone on
// a loopback server of its own or hosted by a StandinCloud on its address. Tests seed it,
// script faults per path, change records as another device and read the requests and records.
#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outside/cloud/FaultTable.h"
#include "outside/cloud/RecordedCloud.h"
#include "outside/cloud/StandinCloud.h"

namespace standin {
namespace cloud {

class AccountTable;

class CalendarCloud final : public RecordedCloud {
 public:
  CalendarCloud();
  ~CalendarCloud();
  CalendarCloud(const CalendarCloud&) = delete;
  CalendarCloud& operator=(const CalendarCloud&) = delete;

  // Alone: listens on 127.0.0.1, an ephemeral port by default. False when it cannot, or when a
  // StandinCloud hosts it.
  bool Start(unsigned short port = 0);
  // Serves TLS with these files; alone only, before Start.
  void UseTls(const TlsFiles& files);
  void Stop();
  unsigned short Port() const;
  std::string BaseUrl() const;  // the cloud host address the clients are given

  // Seeding.
  void AddAccount(const std::string& openId, const std::string& token);
  // A calendar (class 10) or event (class 20) as one change of the account: the item's "guid"
  // (a new one when absent), "localId", "localVersion", "contentHash", "status" (1), "lastUpdate"
  // (the clock) and "moduleData" (an object or its text). Its guid; 0 when it does not seed.
  int64_t SeedRecord(const std::string& openId, const Json::Value& item);
  void SetMigrated(const std::string& openId, bool migrated);
  // Seeds the "calendars" and "events" of each account of a seed document.
  bool LoadSeed(const Json::Value& seed, std::string* error);

  // Another device: applies a pushdata "dataList" ({"addList", "updateList", "deleteList"})
  // now, with repeats allowed, and gives the envelope.
  Json::Value Commit(const std::string& openId, const Json::Value& dataList);
  // The same, right after the n-th request (counted from now) to path has been answered.
  void CommitAfter(const std::string& path, int n, const std::string& openId, const Json::Value& dataList);

  // Faults for the next `times` requests of path (all when times < 0); a path ending in "/"
  // covers every path below it.
  void SetFault(const std::string& path, const CloudFault& fault, int times = -1);
  void ClearFaults();

  // Knobs.
  void SetClock(int64_t ms);           // "lastUpdate" of later changes; 0: the system clock
  void SetLeftOutGuid(int64_t guid);   // pulldata never returns this guid; 0: none

  // Reading (the requests and spans come from RecordedCloud).
  // Every record of the account as pulldata gives it, by guid; empty for an unknown account.
  std::vector<Json::Value> Records(const std::string& openId) const;
  Json::Value Record(const std::string& openId, int64_t guid) const;  // null when unknown
  int64_t LastVersion(const std::string& openId) const;               // -1 for an unknown account
  bool Migrated(const std::string& openId) const;

  // Called with one line per answered request: method, path, account, body length, status and
  // envelope code. Tokens never appear.
  void SetRequestLog(std::function<void(const std::string&)> log);

  class Impl;

 private:
  friend class StandinCloud;
  // Serves on the host's server with the host's sign-ins.
  void Mount(StandinServer& server, std::shared_ptr<AccountTable> logins);
  StandinServer* Server() const override;

  std::unique_ptr<Impl> m_impl;
};

}  // namespace cloud
}  // namespace standin
