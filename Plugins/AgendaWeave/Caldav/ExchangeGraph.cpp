// The calendars and events of a Microsoft account read from Graph, compared with the caldav
// tables and written as two batches a pass: the calendars, then the events of all of them.
#include <json/json.h>

#include <exception>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "Plugins/AgendaWeave/Caldav/CaldavClient.h"
#include "Plugins/AgendaWeave/Caldav/ClientFrame.h"
#include "Plugins/AgendaWeave/Caldav/ExchangeClient.h"
#include "Plugins/AgendaWeave/Caldav/Origins.h"
#include "Plugins/AgendaWeave/Caldav/TransferModule.h"
#include "Plugins/AgendaWeave/Caldav/TokenGrant.h"
#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"
#include "base/SqlText.h"
#include "base/Store/Select.h"

namespace Caldav {

std::string LoggedReply(const std::string& reply);

namespace {

using SystemTool::SqlText::Literal;

const char* const kCalendarList = "/me/calendars?$top=500";
// Graph adds this member while more pages remain; its absence ends the listing.
const char* const kNextLink = "@odata.nextLink";

// A member that must be a text; throws with its name otherwise.
std::string Text(const Json::Value& object, const char* name) {
  // A const lookup yields a null value for an absent member, so one test covers missing, null and
  // non-text. The caller must have checked that object is a JSON object.
  const Json::Value& member = object[name];
  if (!member.isString()) throw std::runtime_error(std::string("member \"") + name + "\" missing or not a text");
  return member.asString();
}

// The "value" list of a Graph reply; throws when the reply is no object with one.
Json::Value ValueList(const std::string& reply) {
  Json::Value root;
  std::string error;
  if (!ParseJsonObject(reply, root, error)) throw std::runtime_error(error);
  if (!root["value"].isArray()) throw std::runtime_error("no \"value\" list");
  // The whole reply is returned, not just the list, because GetEventPage also needs its next link.
  return root;
}

}  // namespace

// The module keeps its header lines between requests, so the caller must have installed the
// current headers before. Both callers ignore the returned status and judge the reply by its body.
int64_t ExchangeClient::GraphGet(const std::string& url, const std::string& loggedUrl, std::string& reply) {
  reply.clear();
  ILibCurl* curl = curlLoader->m_module;
  // The bearer token goes to the account's own service only.
  const bool credential = OriginOf(url).Valid() && OriginOf(url) == OriginOf(accountInfo.syncURL);
  if (!credential) {
    OLOG_WARN("[%1%][%2%] request outside the account's service goes without the credential [%3%]", accountInfo._id,
              accountInfo.account, url);
    std::map<std::string, std::string> bare = headers;
    bare.erase("Authorization");
    curl->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, &bare);
  }
  MarkUnanswered(reply);
  curl->Get(url, reply, "", nullptr);
  // Puts the full headers back at once, or the following request would go out without the token.
  if (!credential) curl->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, &headers);
  CheckAnswer(*curl, reply, accountInfo, url);
  const int64_t status = curl->GetResponseCode();
  // A 401 renews the token in here without repeating the request. The log names loggedUrl, which
  // for event pages is the first page's address rather than the next link.
  if (!ResponseCodeAnalyze(status)) OLOG_ERROR("[%1%][%2%]", loggedUrl, status);
  return status;
}

// Lists the calendars, writes their changes as a first batch, then collects the event changes of
// all calendars into a second one. Both use sqlBatch, which is emptied between them and on each
// way out.
bool ExchangeClient::GetCalendars() {
  sqlBatch.clear();
  long long accountId = 0;
  if (!CheckedId(accountInfo._id, accountId)) {
    OLOG_ERROR("invaild account id [%1%]", accountInfo._id);
    return false;
  }
  // The id goes unquoted into several statements, so the checked number is turned back into text
  // instead of using the account's own string.
  const std::string id = std::to_string(accountId);
  curlLoader->m_module->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, &headers);
  const std::string listAddress = accountInfo.syncURL + kCalendarList;
  std::string reply;
  GraphGet(listAddress, listAddress, reply);
  try {
    const Json::Value root = ValueList(reply);
    std::set<CaldavCalendar> remote;
    // One malformed calendar gives up the whole listing. Skipping it instead would make it look
    // vanished, and DropVanishedCalendars would delete its events.
    for (const Json::Value& item : root["value"]) {
      if (!item.isObject()) throw std::runtime_error("calendar is no object");
      const std::string name = Text(item, "name");
      const std::string colour = Text(item, "hexColor");
      if (!item["canEdit"].isBool()) throw std::runtime_error("member \"canEdit\" missing or not a boolean");
      // Graph's id serves as accountURL and its changeKey as ctag. A name containing the holiday
      // word starts hidden, with visible "0".
      remote.insert(CaldavCalendar(Text(item, "id"), name, Text(item, "changeKey"),
                                   colour.empty() ? CaldavClient::kDefaultColor : colour,
                                   item["canEdit"].asBool() ? "1" : "0",
                                   name.find(CaldavClient::kHolidayWord) != std::string::npos ? "0" : "1"));
    }

    const std::vector<CaldavCalendar> stored = StoredCalendars(db, id);
    std::map<std::string, std::string> storedTags;
    for (const CaldavCalendar& calendar : stored) storedTags.emplace(calendar.accountURL, calendar.ctag);

    DropVanishedCalendars(remote, stored, id, sqlBatch);
    updateCount = 0;
    deleteCount = 0;
    // With A at tag 1 and B stored, and A at tag 2 and C listed, B has been dropped above, A is
    // updated and C inserted. The UPDATE leaves visible out, so the stored choice survives.
    for (const CaldavCalendar& calendar : remote) {
      const auto known = storedTags.find(calendar.accountURL);
      if (known == storedTags.end()) {
        sqlBatch.push_back(
            "INSERT OR REPLACE INTO caldavCalendar (account_id, source, accountURL, localId, accountDisplayName, "
            "ctag, color, canEdit, visible) VALUES (" +
            id + ", " + Literal(accountInfo.source) + ", " + Literal(calendar.accountURL) + ", " +
            Literal(calendar.accountURL) + ", " + Literal(calendar.accountDisplayName) + ", " +
            Literal(calendar.ctag) + ", " + Literal(calendar.color) + ", " + Literal(calendar.canEdit) + ", " +
            Literal(calendar.visible) + ");");
      } else if (known->second != calendar.ctag) {
        sqlBatch.push_back("UPDATE caldavCalendar SET account_id = " + id + ", source = " +
                           Literal(accountInfo.source) + ", accountDisplayName = " +
                           Literal(calendar.accountDisplayName) + ", ctag = " + Literal(calendar.ctag) +
                           ", color = " + Literal(calendar.color) + ", canEdit = " + Literal(calendar.canEdit) +
                           " WHERE accountURL = " + Literal(calendar.accountURL) + ";");
      }
    }
    if (!sqlBatch.empty() && !db.BatchExcute(sqlBatch)) {
      OLOG_ERROR("insert error");
      sqlBatch.clear();
      return false;
    }
    // After a stop the calendar changes stay written, but no event listing is begun.
    if (!frame.Running()) {
      OLOG_ERROR("exit with timer stoped!");
      sqlBatch.clear();
      return false;
    }
    if (!sqlBatch.empty()) {
      CalendarController::GetInstance().SendMsg(CaldavMsg::DATA_UPDATE, "", 0);
      // The event statements go into the same vector; without this the calendar statements would
      // run a second time.
      sqlBatch.clear();
    }
    // Events are read for each calendar even when its ctag is unchanged. A calendar whose listing
    // fails adds no statements, keeps its stored events and is read again in the next pass.
    for (const CaldavCalendar& calendar : remote) GetEvents(calendar);
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%]", e.what(), LoggedReply(reply));
    sqlBatch.clear();
    return false;
  }
  // The event loop does not look at the running flag, so a stop is noticed here. The dropped
  // statements are worked out again by the next pass, as nothing of them was stored.
  if (!frame.Running()) {
    OLOG_ERROR("exit with timer stoped!");
    sqlBatch.clear();
    return false;
  }
  if (!sqlBatch.empty() && !db.BatchExcute(sqlBatch)) {
    OLOG_ERROR("insert error");
    sqlBatch.clear();
    return false;
  }
  sqlBatch.clear();
  OLOG_INFO("[%1%] updateAccount[%2%], deleteAccount[%3%]", accountInfo.account, updateCount, deleteCount);
  // Both counts are of events; calendar changes were already announced after the first batch.
  if (updateCount > 0 || deleteCount > 0) CalendarController::GetInstance().SendMsg(CaldavMsg::DATA_UPDATE, "", 0);
  return true;
}

bool ExchangeClient::GetEvents(const CaldavCalendar& calendar) {
  std::set<CaldavEvent> remote;
  // Nothing is compared after an incomplete listing, since events on the unread pages would look
  // deleted. A complete but empty listing does remove the calendar's stored events, unlike the
  // rule for calendars.
  if (!GetEventPage(calendar, remote)) return false;
  const std::vector<CaldavEvent> stored = StoredCalendarEvents(db, calendar.accountURL);
  std::unordered_map<std::string, std::string> storedTags;
  for (const CaldavEvent& event : stored) {
    storedTags.emplace(event.eventURL, event.etag);
    // The probe has an empty etag, so the set must order events by URL alone.
    if (remote.count(CaldavEvent(event.eventURL, ""))) continue;
    sqlBatch.push_back("DELETE FROM caldavEvent WHERE eventURL = " + Literal(event.eventURL) + ";");
    ++deleteCount;
  }
  for (const CaldavEvent& event : remote) {
    const auto known = storedTags.find(event.eventURL);
    // With e1, e2 and e3 stored at tag k1, and e1 at k1, e2 at k2 and e4 listed, e3 is deleted, e1
    // skipped, and e2 and e4 written: updateCount grows by 2, deleteCount by 1.
    if (known != storedTags.end() && known->second == event.etag) continue;
    // Must come before the replacement: the reminders hang on the old row's _id, and INSERT OR
    // REPLACE may give the event a new one.
    sqlBatch.push_back(
        "DELETE FROM caldavReminder WHERE event_id IN (SELECT _id FROM caldavEvent WHERE eventURL = " +
        Literal(event.eventURL) + ");");
    sqlBatch.push_back(
        "INSERT OR REPLACE INTO caldavEvent (accountURL, eventURL, localId, etag, content, active, "
        "reminder_lastupdate) VALUES (" +
        Literal(calendar.accountURL) + ", " + Literal(event.eventURL) + ", " + Literal(event.eventURL) + ", " +
        Literal(event.etag) + ", " + Literal(event.content) + ", 1, 0);");
    ++updateCount;
  }
  return true;
}

// Follows the next links from page to page and returns true only when a page has none. On false,
// events may hold part of the listing and must not be used.
bool ExchangeClient::GetEventPage(const CaldavCalendar& calendar, std::set<CaldavEvent>& events) {
  const std::string first = accountInfo.syncURL + "/me/calendars/" + calendar.accountURL + "/events?$top=500";
  const Origin origin = OriginOf(accountInfo.syncURL);
  headers["Prefer"] = kPrefer;
  // Installed again for each calendar, so a token renewed while reading the previous one is used
  // here.
  curlLoader->m_module->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, &headers);
  std::set<std::string> visited;
  std::string address = first;
  std::string reply;
  try {
    for (int page = 0;; ++page) {
      // The bearer token goes with every page: only pages of the account's own service, each once.
      if (page >= kMaxEventPages) throw std::runtime_error("more than " + std::to_string(kMaxEventPages) + " pages");
      // insert reports false for an address already seen, which ends a loop of links before the
      // page bound does.
      if (!visited.insert(address).second) throw std::runtime_error("next page repeats an earlier one");
      GraphGet(address, first, reply);
      const Json::Value root = ValueList(reply);
      for (const Json::Value& item : root["value"]) {
        if (!item.isObject()) throw std::runtime_error("event is no object");
        events.insert(CaldavEvent(Text(item, "id"), Text(item, "changeKey"), SystemTool::IO::WriteJson(item)));
      }
      // Checked after each whole page, so the set can pass the bound by one page before the
      // calendar is refused; exactly kMaxEvents is still accepted.
      if (events.size() > CaldavClient::kMaxEvents) {
        OLOG_ERROR("[%1%][%2%] calendar[%3%] lists more than %4% events, refused", accountInfo._id,
                   accountInfo.account, calendar.accountDisplayName, CaldavClient::kMaxEvents);
        return false;
      }
      if (!root.isMember(kNextLink)) return true;
      address = Text(root, kNextLink);
      // Checked before the next round, so a foreign link ends the listing instead of being fetched
      // without the token by GraphGet.
      if (!origin.Valid() || OriginOf(address) != origin)
        throw std::runtime_error("next page outside the account's service");
    }
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%]", e.what(), LoggedReply(reply));
  }
  return false;
}

}  // namespace Caldav
