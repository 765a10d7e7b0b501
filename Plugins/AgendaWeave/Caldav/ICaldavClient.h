#pragma once
// The linked-account vocabulary: the account record of one caldavAccount row, the calendar and
// event records the clients compare, the abstract client and the factory that picks a client by
// the account's source.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Calendar {
class CalendarDb;
}

namespace Caldav {

// One caldavAccount row, credentials deciphered.
struct CaldavAccount {
  // Column count of the select every reader uses (SyncAdapter::kAccountColumns).
  static constexpr std::size_t kColumns = 9;

  CaldavAccount() = default;
  // From the nine column texts in select order; fewer columns leave the record empty.
  explicit CaldavAccount(const std::vector<std::string>& row);

  std::string _id;
  std::string source;
  std::string account;
  std::string authorization;
  std::string refresh_token;
  std::string syncURL;
  std::string frequency;
  std::string lastSyncTime;
  std::string status;
};

// One calendar of an account; ordered (and equal) by accountURL alone.
struct CaldavCalendar {
  CaldavCalendar() = default;
  CaldavCalendar(std::string url, std::string displayName, std::string tag, std::string colour = "",
                 std::string edit = "0", std::string show = "1");

  std::string accountDisplayName;
  std::string ctag;
  std::string accountURL;
  std::string color;
  std::string canEdit;
  std::string visible;

  bool operator<(const CaldavCalendar& other) const { return accountURL < other.accountURL; }
};

// One event of a calendar; ordered (and equal) by eventURL alone.
struct CaldavEvent {
  CaldavEvent() = default;
  CaldavEvent(std::string url, std::string tag, std::string body = "");

  std::string eventURL;
  std::string etag;
  std::string content;

  bool operator<(const CaldavEvent& other) const { return eventURL < other.eventURL; }
};

// The sync period of a frequency text: leading blanks and one sign, digits up to the first other
// character, 0 without digits (and at the bounds of 32 bits when out of range).
int32_t ReadPeriod(const std::string& text);

// An account id as the decimal integer it must be; false for anything else (an SQL condition,
// blanks, an empty text), so ids enter SQL only as checked integers.
bool CheckedId(const std::string& text, long long& id);

class ICalendarClient {
 public:
  ICalendarClient(const CaldavAccount& account, Calendar::CalendarDb& db);

  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool SetFrequency(int32_t seconds) = 0;
  virtual bool Principal() = 0;
  virtual bool GetCalendars() = 0;
  // The account for the window: id, source, account name, address and period; never a credential.
  virtual std::string ToJson() const;
  virtual void UpdateAccount(const CaldavAccount& account) = 0;
  virtual void SyncAccount() = 0;
  // Marks the account expired in memory and in caldavAccount; true when the update ran.
  virtual bool TokenExpired();
  virtual ~ICalendarClient();

  ICalendarClient(const ICalendarClient&) = delete;
  ICalendarClient& operator=(const ICalendarClient&) = delete;

 protected:
  CaldavAccount accountInfo;
  std::atomic<int32_t> frequency{0};
  Calendar::CalendarDb& db;
};

enum EnumSyncType { SYNC_TYPE_GOOGLE = 1, SYNC_TYPE_EXCHANGE = 2 };

// Makes the client of an account. The adapter is handed one, so tests can hand in their own.
class ClientFactory {
 public:
  static const std::unordered_map<std::string, EnumSyncType> registerMap;

  explicit ClientFactory(Calendar::CalendarDb& db);
  virtual ~ClientFactory();
  // A new client, not started; null (logged) for a source whose client is not part of this build.
  virtual std::shared_ptr<ICalendarClient> CreateClient(const CaldavAccount& account);

 protected:
  Calendar::CalendarDb& db;
};

}  // namespace Caldav
