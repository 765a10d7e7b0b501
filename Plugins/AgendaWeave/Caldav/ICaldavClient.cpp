/*
 * Builds the account, calendar and event records, reads numbers kept as text, and holds the common
 * base and the factory of the clients. A database row becomes a CaldavAccount, ClientFactory
 * chooses the client class by its source, and the base keeps the record, the period and the
 * database reference that ToJson and TokenExpired work with.
 */
#include "Plugins/AgendaWeave/Caldav/ICaldavClient.h"

#include <json/json.h>

#include <cctype>
#include <climits>
#include <utility>

#include "Plugins/AgendaWeave/Caldav/CaldavClient.h"
#include "Plugins/AgendaWeave/Caldav/ExchangeClient.h"
#include "Plugins/AgendaWeave/Caldav/GoogleClient.h"
#include "Plugins/AgendaWeave/Common/CalendarCrypto.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"

namespace Caldav {

namespace {

std::string Decipher(const std::string& cipher) {
  std::string clear;
  // A text that does not decipher leaves the field empty; the server's refusal marks the account.
  Calendar::CalendarCrypto::GetInstance().GcmDecrypt(cipher, clear, "");
  return clear;
}

std::string JsonString(const std::string& text) { return SystemTool::IO::WriteJson(Json::Value(text)); }

}  // namespace

// The indexes follow the column order of SyncAdapter::kAccountSelect, so the two must change
// together. Columns beyond the ninth are ignored.
CaldavAccount::CaldavAccount(const std::vector<std::string>& row) {
  if (row.size() < kColumns) return;
  _id = row[0];
  source = row[1];
  account = row[2];
  authorization = Decipher(row[3]);
  refresh_token = Decipher(row[4]);
  syncURL = row[5];
  frequency = row[6];
  lastSyncTime = row[7];
  status = row[8];
}

// The address comes first here although the members begin with the display name. All parameters
// are strings, so swapped arguments would still compile.
CaldavCalendar::CaldavCalendar(std::string url, std::string displayName, std::string tag, std::string colour,
                               std::string edit, std::string show)
    : accountDisplayName(std::move(displayName)),
      ctag(std::move(tag)),
      accountURL(std::move(url)),
      color(std::move(colour)),
      canEdit(std::move(edit)),
      visible(std::move(show)) {}

CaldavEvent::CaldavEvent(std::string url, std::string tag, std::string body)
    : eventURL(std::move(url)), etag(std::move(tag)), content(std::move(body)) {}

// " -15s" gives -15 and "+" gives 0; "5000000000" is cut to 2147483647.
int32_t ReadPeriod(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    value = value * 10 + (text[at] - '0');
    // The extra 1 lets 2147483648 through, which a minus sign turns into the lowest 32-bit value.
    // Stopping here also keeps a long run of digits from overflowing.
    if (value > static_cast<long long>(INT32_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool CheckedId(const std::string& text, long long& id) {
  // Eighteen digits always fit in a long long, so the loop needs no overflow test. A sign is
  // refused, "007" gives 7, and id is left untouched on failure.
  if (text.empty() || text.size() > 18) return false;
  long long value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  id = value;
  return true;
}

ICalendarClient::ICalendarClient(const CaldavAccount& account, Calendar::CalendarDb& database)
    : accountInfo(account), frequency(ReadPeriod(account.frequency)), db(database) {}

ICalendarClient::~ICalendarClient() = default;

std::string ICalendarClient::ToJson() const {
  long long id = 0;
  std::string text = "{\"_id\":";
  // An id of 42 is written as a number; one that fails the check becomes a quoted string, so the
  // text stays valid JSON.
  text += CheckedId(accountInfo._id, id) ? std::to_string(id) : JsonString(accountInfo._id);
  text += ", \"source\":" + JsonString(accountInfo.source);
  text += ", \"account\":" + JsonString(accountInfo.account);
  text += ", \"syncURL\":" + JsonString(accountInfo.syncURL);
  text += ",\"frequency\":" + std::to_string(frequency.load()) + "}";
  return text;
}

bool ICalendarClient::TokenExpired() {
  // Set before the id check, so the mark in memory holds even when no row can be updated.
  accountInfo.status = "1";
  long long id = 0;
  if (!CheckedId(accountInfo._id, id)) {
    OLOG_ERROR("invaild account id [%1%]", accountInfo._id);
    return false;
  }
  return db.Excute("UPDATE caldavAccount SET status = 1 WHERE _id = " + std::to_string(id) + ";");
}

const std::unordered_map<std::string, EnumSyncType> ClientFactory::registerMap = {
    {"exchange", SYNC_TYPE_EXCHANGE},
    {"google", SYNC_TYPE_GOOGLE},
};

ClientFactory::ClientFactory(Calendar::CalendarDb& database) : db(database) {}

ClientFactory::~ClientFactory() = default;

// A source not in the map gets the plain CaldavClient. The last return takes whatever entry is not
// Google, so a new map entry needs its own branch here.
std::shared_ptr<ICalendarClient> ClientFactory::CreateClient(const CaldavAccount& account) {
  const auto found = registerMap.find(account.source);
  if (found == registerMap.end()) return std::make_shared<CaldavClient>(account, db);
  if (found->second == SYNC_TYPE_GOOGLE) return std::make_shared<GoogleClient>(account, db);
  return std::make_shared<ExchangeClient>(account, db);
}

}  // namespace Caldav
