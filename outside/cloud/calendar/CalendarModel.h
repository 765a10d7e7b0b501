#pragma once
// What the stand-in calendar cloud keeps per account: the records with their one change log,
// and the answers of its five requests. Not locked: CalendarCloud holds the lock.
#include <json/json.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outside/cloud/AccountTable.h"
#include "outside/cloud/FaultTable.h"

namespace standin {
namespace cloud {

namespace calendarpaths {
constexpr const char* kPrefix = "/tcalendar/";
constexpr const char* kPullMapping = "/tcalendar/suite/pc/calendar/pullmapping";
constexpr const char* kPullData = "/tcalendar/suite/pc/calendar/pulldata";
constexpr const char* kPushData = "/tcalendar/suite/pc/calendar/pushdata";
constexpr const char* kOldToNew = "/tcalendar/suite/calendar/oldtonew";
constexpr const char* kMigrated = "/tcalendar/suite/calendar/migrated";
}  // namespace calendarpaths

constexpr int kCalendarClass = 10;
constexpr int kEventClass = 20;
constexpr int kStatusAdded = 1;
constexpr int kStatusChanged = 2;
constexpr int kStatusDeleted = 3;
constexpr int kStatusPurged = 4;
// A push naming a guid the account does not hold is refused whole with this code.
constexpr int kCodeCalendarUnknownGuid = 30404;
// The first guid the stand-in hands out; guids and versions never repeat within an account.
constexpr int64_t kFirstCalendarGuid = 1000001;

struct CalendarRecord {
  int64_t guid = 0;
  int dataClass = kEventClass;
  int64_t cloudVersion = 0;
  int status = kStatusAdded;
  std::string localId;
  std::string localVersion;
  std::string contentHash;
  int64_t lastUpdate = 0;
  std::string moduleData;
};

struct CalendarAccount {
  std::map<int64_t, CalendarRecord> records;  // guid -> record
  int64_t lastVersion = 0;                    // the change log: each change takes the next one
  int64_t nextGuid = kFirstCalendarGuid;
  bool migrated = false;
};

struct CalendarModel {
  std::shared_ptr<AccountTable> logins = std::make_shared<AccountTable>();
  std::map<std::string, std::unique_ptr<CalendarAccount>> accounts;
  int64_t clockMs = 0;        // "lastUpdate" of new changes; 0: the system clock
  int64_t leftOutGuid = 0;    // pulldata never returns this guid

  CalendarAccount* Account(const std::string& openId);
  int64_t Now() const;

  // Seeds one record as a change of its own (status 1 unless given); its guid, 0 when the item
  // does not read (a class other than 10 or 20).
  int64_t Seed(CalendarAccount& account, const Json::Value& item);

  // The "data" of each request; pushdata and another device's commit give a whole envelope,
  // since a refusal carries data of its own.
  Json::Value PullMapping(const CalendarAccount& account, int64_t fromVersion, const CloudFault& fault) const;
  Json::Value PullData(const CalendarAccount& account, const Json::Value& ids, const CloudFault& fault) const;
  Json::Value PushData(CalendarAccount& account, const Json::Value& body);

  // An item as the mapping (without moduleData) or the pull lists it.
  static Json::Value ItemOut(const CalendarRecord& record, bool withData);
  // A push result item: texts but "status" and "dataClass".
  static Json::Value ResultOut(const CalendarRecord& record);

 private:
  CalendarRecord& Change(CalendarAccount& account, CalendarRecord& record, int status);
  Json::Value Lists(const CalendarAccount& account, const std::vector<const CalendarRecord*>& records, bool withData,
                    const CloudFault& fault) const;
};

}  // namespace cloud
}  // namespace standin
