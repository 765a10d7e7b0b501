// The calendar listing, event query and multiget of a CalDAV account, compared with the caldav
// tables and written as one batch a pass.
#include <Poco/Exception.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <map>
#include <set>

#include "Plugins/AgendaWeave/Caldav/CaldavClient.h"
#include "Plugins/AgendaWeave/Caldav/ClientFrame.h"
#include "Plugins/AgendaWeave/Caldav/CaldavXml.h"
#include "Plugins/AgendaWeave/Caldav/LinkedSettings.h"
#include "Plugins/AgendaWeave/Caldav/TokenGrant.h"
#include "Plugins/AgendaWeave/Caldav/TransferModule.h"
#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "base/IO/XmlText.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"
#include "base/SqlText.h"
#include "base/Store/Select.h"

namespace Caldav {

// Defined in CaldavDiscovery.cpp and declared by hand here, so a change of its signature there
// must be repeated in this line or the link fails.
std::string LoggedReply(const std::string& reply);

namespace {

using SystemTool::SqlText::Literal;

const char* const kReport = "REPORT";
const char* const kListingMethod = "PROPFIND";
// The windowed query spans from 30 days before today's local midnight to 60 days after it, 90 days
// in all. GetEvents compares stored events with that answer alone, so an event that slides out of
// the window is deleted locally.
constexpr int kWindowDaysBack = 30;
constexpr int kWindowDaysAhead = 60;
constexpr long kSecondsPerDay = 86400;

// Asks for the four properties GetCalendars reads: name, colour, change tag and supported
// components. The replies are matched by local name, so the prefixes chosen here need not come
// back.
std::string ListingBody() {
  return std::string(
             "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\" xmlns:cs=\"") +
         CaldavClient::kCalendarServerNs + "\" xmlns:ic=\"" + CaldavClient::kAppleIcalNs +
         "\">\n\t<d:prop>\n\t\t<d:displayname />\n\t\t<ic:calendar-color />\n\t\t<cs:getctag />\n "
         "<C:supported-calendar-component-set xmlns:C=\"urn:ietf:params:xml:ns:caldav\" />\n\t</d:prop>\n</d:propfind>";
}

// Asks for etags and no content. GetEvents finds out from them which events changed, and
// FetchEvents then downloads just those.
const char* const kQueryBody =
    "<c:calendar-query xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">\n    <d:prop>\n        "
    "<d:getetag />\n    </d:prop>\n    <c:filter>\n        <c:comp-filter name=\"VCALENDAR\" />\n    </c:filter>\n"
    "</c:calendar-query>";

// Local midnight of today moved by days, written as if it were UTC.
std::string WindowEdge(int days) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // The day may leave the month's range here. On 10 March of a common year, -30 gives day -20,
  // which mktime turns into 8 February.
  local.tm_mday += days;
  // Lets mktime work out whether summer time holds on the target day. Keeping today's flag would
  // move midnight by an hour when a clock change lies between the two dates.
  local.tm_isdst = -1;
  std::mktime(&local);  // normalises the day
  // The format gives 16 characters, such as 20250208T000000Z, plus the terminator.
  char text[32];
  std::strftime(text, sizeof(text), "%Y%m%dT%H%M%SZ", &local);
  return text;
}

std::string WindowedBody() {
  return std::string(
             "<c:calendar-query xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">\n    <d:prop>\n        "
             "<d:getetag />\n<c:calendar-data />\n    </d:prop>\n    <c:filter>\n    <c:comp-filter "
             "xmlns=\"urn:ietf:params:xml:ns:caldav\" name=\"VCALENDAR\">\n<c:comp-filter name=\"VEVENT\">\n") +
         "<c:time-range start=\"" + WindowEdge(-kWindowDaysBack) + "\" end=\"" + WindowEdge(kWindowDaysAhead) +
         "\"/>\n" + "</c:comp-filter>\n    </c:comp-filter>\n    \n    </c:filter>\n</c:calendar-query>";
}

// The multiget body is this head, one href element for each event and the tail. FetchEvents
// escapes the hrefs, because they are pasted into the XML as text.
const char* const kMultigetHead =
    "<c:calendar-multiget xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">\n    <d:prop>\n        "
    "<d:getetag />\n        <c:calendar-data />\n    </d:prop>\n";
const char* const kMultigetTail = "</c:calendar-multiget>";

// Runs read over a reply Acceptable let through; a reply that is not XML, or a read that throws,
// is logged with the reply's head. False then, or when read gives false.
template <typename Read>
bool ReadReply(const std::string& reply, Read read) {
  try {
    return read();
  } catch (const Poco::Exception& e) {
    // Poco's exceptions derive from std::exception, but their what() gives just the class name.
    // They are caught first so that displayText can put the actual message in the log.
    OLOG_ERROR("[%1%][%2%]", e.displayText(), LoggedReply(reply));
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%]", e.what(), LoggedReply(reply));
  }
  return false;
}

std::string WithoutTrailingSlash(const std::string& url) {
  // Takes off one slash at most, so that /home/ and /home compare equal. An empty string stays
  // empty.
  return !url.empty() && url.back() == '/' ? url.substr(0, url.size() - 1) : url;
}

}  // namespace

// Runs after Principal, which has loaded the transfer module and set host and path. It lists the
// calendars, collects all SQL in sqlBatch through GetEvents and DropVanishedCalendars, and writes
// it at the very end. Each early return therefore leaves the tables as they were.
bool CaldavClient::GetCalendars() {
  // A pass that stopped early may have left statements behind; they must not be written with this
  // one.
  sqlBatch.clear();
  // Depth 1 asks for the home and its direct children, which are the calendars. SetHeaders had put
  // 0 there for discovery, so the changed map has to be handed to the module again.
  headers["depth"] = "1";
  curlLoader->m_module->SetRequestHead(CONTENT_TYPE_XML, CONTENT_CHARSET_UTF8, &headers);
  long long accountId = 0;
  // The id goes into the SQL as a bare number, without Literal. It is checked here, and the
  // statements use the text made from the parsed number, not the account's own string.
  if (!CheckedId(accountInfo._id, accountId)) {
    OLOG_ERROR("invaild account id [%1%]", accountInfo._id);
    return false;
  }
  const std::string id = std::to_string(accountId);

  std::string reply;
  const std::string homeUrl = host + path;
  Send(homeUrl, kListingMethod, ListingBody(), reply);
  std::set<CaldavCalendar> remote;
  // The server's href of each calendar address, kept as localId.
  std::map<std::string, std::string> calendarHref;
  if (!Acceptable(homeUrl, reply)) return false;
  const bool read = ReadReply(reply, [&] {
    const std::string home = WithoutTrailingSlash(homeUrl);
    for (const DavResponse& response : ReadMultistatus(reply, kMaxEvents, kMaxHrefBytes).responses) {
      if (response.href.empty()) continue;
      const std::string address = Address(homeUrl, response.href);
      if (address.empty()) continue;
      // The home collection itself, wherever the server lists it.
      if (WithoutTrailingSlash(address) == home) continue;
      const std::string name = response.Prop("displayname");
      const std::string tag = response.Prop("getctag");
      // An entry needs a name, a change tag and support for VEVENT. This drops plain folders, task
      // lists and entries whose properties did not come with a 200 status, as those have no
      // properties here.
      if (name.empty() || tag.empty() || !response.supportsEvents) continue;
      if (name.size() > kMaxNameBytes) {
        OLOG_ERROR("[%1%][%2%] calendar name of %3% bytes refused [%4%]", accountInfo._id, accountInfo.account,
                   name.size(), address);
        continue;
      }
      // The href is noted just when the set took the calendar, so a repeated entry does not
      // replace the localId of the first.
      if (remote.insert(CaldavCalendar(address, name, tag, response.Prop("calendar-color"))).second)
        calendarHref[address] = response.href;
    }
    return true;
  });
  // A listing that could not be read must end the pass here. Going on with an empty or partial set
  // would make the stored calendars look vanished.
  if (!read) return false;
  // The list can replace the change tags, so it has to be applied before they are compared with
  // the stored ones. Its failure ends the pass.
  if (accountInfo.source == kGoogleSource && !ApplyCalendarList(remote)) return false;

  const std::vector<CaldavCalendar> stored = StoredCalendars(db, id);
  std::map<std::string, CaldavCalendar> storedByUrl;
  for (const CaldavCalendar& calendar : stored) storedByUrl.emplace(calendar.accountURL, calendar);

  DropVanishedCalendars(remote, stored, id, sqlBatch);

  updateCount = 0;
  deleteCount = 0;
  for (const CaldavCalendar& calendar : remote) {
    const auto known = storedByUrl.find(calendar.accountURL);
    // An equal change tag means nothing changed in the calendar since it was last stored, so its
    // events are not even listed.
    if (known != storedByUrl.end() && known->second.ctag == calendar.ctag) continue;
    // After a failed event pass an empty tag is stored. It differs from the server's tag next
    // time, so the calendar is fetched again, while the statements already collected for it are
    // still written.
    const std::string tag = GetEvents(calendar) ? calendar.ctag : std::string();
    const std::string colour = calendar.color.empty() ? kDefaultColor : calendar.color;
    // Calendars whose name contains the holiday word start hidden. The value is used by the INSERT
    // alone.
    const std::string visible =
        calendar.accountDisplayName.find(kHolidayWord) != std::string::npos ? "0" : calendar.visible;
    if (known != storedByUrl.end()) {
      // The update leaves visible and localId out, so what is stored for a known calendar's
      // visibility survives a changed tag.
      sqlBatch.push_back("UPDATE caldavCalendar SET account_id = " + id + ", source = " +
                         Literal(accountInfo.source) + ", accountDisplayName = " +
                         Literal(calendar.accountDisplayName) + ", ctag = " + Literal(tag) + ", color = " +
                         Literal(colour) + ", canEdit = " + Literal(calendar.canEdit) +
                         " WHERE accountURL = " + Literal(calendar.accountURL) + ";");
    } else {
      sqlBatch.push_back(
          "INSERT OR REPLACE INTO caldavCalendar (account_id, source, accountURL, localId, accountDisplayName, ctag, "
          "color, canEdit, visible) VALUES (" +
          id + ", " + Literal(accountInfo.source) + ", " + Literal(calendar.accountURL) + ", " +
          Literal(calendarHref[calendar.accountURL]) + ", " + Literal(calendar.accountDisplayName) + ", " +
          Literal(tag) + ", " + Literal(colour) + ", " + Literal(calendar.canEdit) + ", " + Literal(visible) + ");");
    }
  }

  // The event downloads can take long. A client stopped in the meantime writes nothing, and the
  // next pass clears the batch before it starts.
  if (!frame.Running()) {
    OLOG_ERROR("exit with timer stoped!");
    return false;
  }
  const bool changed = !sqlBatch.empty();
  if (changed && !db.BatchExcute(sqlBatch)) {
    OLOG_ERROR("insert error");
    sqlBatch.clear();
    return false;
  }
  OLOG_INFO("[%1%] updateAccount[%2%], deleteAccount[%3%]", accountInfo.account, updateCount, deleteCount);
  sqlBatch.clear();
  // Listeners are told to reload when something was written; a pass without changes stays silent.
  if (changed) CalendarController::GetInstance().SendMsg(CaldavMsg::DATA_UPDATE, "", 0);
  return true;
}

// Walks the items of the calendar list and overlays access right, visibility and tag on the
// calendar of the same display name. Calendars the list does not name keep their CalDAV values.
// False when the answer is no JSON object with an items array, which makes GetCalendars give up
// the pass.
bool CaldavClient::ApplyCalendarList(std::set<CaldavCalendar>& remote) {
  ILibCurl* curl = curlLoader->m_module;
  const std::string address = LinkedSettings::Read(LinkedSettings::kGoogleCalendarApi) + kGoogleCalendarList;
  std::string reply;
  MarkUnanswered(reply);
  curl->Get(address, reply, "", nullptr);
  CheckAnswer(*curl, reply, accountInfo, address);
  const int64_t status = curl->GetResponseCode();
  if (!ResponseCodeAnalyze(status)) OLOG_ERROR("[%1%][%2%][%3%]", accountInfo.account, status, address);
  Json::Value root;
  std::string error;
  if (!ParseJsonObject(reply, root, error) || !root["items"].isArray()) {
    OLOG_ERROR("[%1%][%2%]", error.empty() ? "no items" : error, LoggedReply(reply));
    return false;
  }
  for (const Json::Value& item : root["items"]) {
    if (!item.isObject()) continue;
    const std::string summary = item["summary"].isString() ? item["summary"].asString() : "";
    const std::string role = item["accessRole"].isString() ? item["accessRole"].asString() : "";
    // The two services are joined by display name, the list's summary against the name from the
    // CalDAV listing.
    const auto match = std::find_if(remote.begin(), remote.end(), [&summary](const CaldavCalendar& calendar) {
      return calendar.accountDisplayName == summary;
    });
    if (match == remote.end()) continue;
    CaldavCalendar changed = *match;
    // Owner and writer may edit; any other role, or a missing one, makes the calendar read-only.
    changed.canEdit = role == "owner" || role == "writer" ? "1" : "0";
    changed.visible = item["selected"].isBool() && item["selected"].asBool() ? "1" : "0";
    // From here on the item's etag stands in for the CalDAV tag: GetCalendars compares it with the
    // stored ctag and stores it.
    changed.ctag = item["etag"].isString() ? item["etag"].asString() : "";
    // Elements of a set are const, so the changed copy replaces the old entry. The loop searches
    // afresh for the next item, so no iterator to the erased entry is used again.
    remote.erase(match);
    remote.insert(changed);
  }
  return true;
}

// Lists a calendar's addresses and etags, queues deletions for stored events the server no longer
// lists, and has FetchEvents download new and changed ones. False tells GetCalendars to store an
// empty tag, so the calendar is tried again.
bool CaldavClient::GetEvents(const CaldavCalendar& calendar) {
  const std::string body = accountInfo.source == kWindowedSource ? WindowedBody() : std::string(kQueryBody);
  std::string reply;
  Send(calendar.accountURL, kReport, body, reply);
  if (reply.empty()) {
    OLOG_WARN("calendar[%1%] no repsond", calendar.accountDisplayName);
    return false;
  }
  if (!Acceptable(calendar.accountURL, reply)) return false;
  std::set<CaldavEvent> remote;
  // The map belongs to the calendar in hand; hrefs of the one before must not mix in.
  hrefOf.clear();
  const bool read = ReadReply(reply, [&] {
    const Multistatus listing = ReadMultistatus(reply, kMaxEvents, kMaxHrefBytes);
    if (listing.overflow) {
      OLOG_ERROR("[%1%][%2%] calendar[%3%] lists more than %4% events, refused", accountInfo._id,
                 accountInfo.account, calendar.accountDisplayName, kMaxEvents);
      // A cut listing would make the events beyond the limit look deleted, so none of it is used.
      return false;
    }
    for (const DavResponse& response : listing.responses) {
      const std::string etag = response.Prop("getetag");
      if (response.href.empty() || etag.empty()) {
        // As unequal counts of hrefs and etags: the listing cannot be trusted.
        OLOG_ERROR("calendar[%1%] response without href or etag [%2%]", calendar.accountDisplayName,
                   response.href.substr(0, kMaxHrefBytes));
        return false;
      }
      const std::string address = Address(calendar.accountURL, response.href);
      if (address.empty()) continue;
      if (remote.insert(CaldavEvent(address, etag)).second) hrefOf[address] = response.href;
    }
    return true;
  });
  if (!read) return false;

  const std::vector<CaldavEvent> stored = StoredCalendarEvents(db, calendar.accountURL);
  std::map<std::string, std::string> storedTags;
  for (const CaldavEvent& event : stored) storedTags.emplace(event.eventURL, event.etag);
  for (const auto& entry : storedTags) {
    // The probe carries an empty etag, so this relies on CaldavEvent being ordered by address
    // alone. If the etag took part in the order, stored events would seem to be missing from the
    // server.
    if (remote.count(CaldavEvent(entry.first, ""))) continue;
    sqlBatch.push_back("DELETE FROM caldavEvent WHERE eventURL = " + Literal(entry.first) + ";");
    ++deleteCount;
  }

  std::vector<std::string> hrefs;
  for (const CaldavEvent& event : remote) {
    const auto known = storedTags.find(event.eventURL);
    if (known != storedTags.end() && known->second == event.etag) continue;
    // The multiget names events by the server's own href, not by the resolved address that serves
    // as the key in the tables.
    hrefs.push_back(hrefOf[event.eventURL]);
  }
  return FetchEvents(calendar, hrefs);
}

// Splits the hrefs into requests of kMultigetBatch: 450 hrefs become 200, 200 and 50. Without
// hrefs it sends nothing and gives true, so a calendar where events were just deleted still gets
// its new tag.
bool CaldavClient::FetchEvents(const CaldavCalendar& calendar, const std::vector<std::string>& hrefs) {
  bool all = true;
  for (std::size_t from = 0; from < hrefs.size(); from += kMultigetBatch) {
    // A client stopped meanwhile asks for no more.
    if (from > 0 && !frame.Running()) return false;
    std::string body = kMultigetHead;
    const std::size_t to = std::min(hrefs.size(), from + kMultigetBatch);
    for (std::size_t at = from; at < to; ++at) body += "<d:href>" + SystemTool::IO::XmlEscaped(hrefs[at]) + "</d:href>";
    // A failed batch leaves the calendar for the next pass; the others are kept.
    all = GetEventsContent(calendar, body + kMultigetTail) && all;
  }
  return all;
}

bool CaldavClient::GetEventsContent(const CaldavCalendar& calendar, const std::string& body) {
  std::string reply;
  Send(calendar.accountURL, kReport, body, reply);
  if (reply.empty()) {
    OLOG_WARN("calendar[%1%] download failed", calendar.accountDisplayName);
    return false;
  }
  if (!Acceptable(calendar.accountURL, reply)) return false;
  // Collected apart from sqlBatch and added after the whole reply was read, so a reply that breaks
  // off halfway contributes nothing.
  std::vector<std::string> statements;
  int32_t stored = 0;
  const bool read = ReadReply(reply, [&] {
    for (const DavResponse& response : ReadMultistatus(reply, kMaxEvents, kMaxHrefBytes).responses) {
      if (!response.ok) {
        // Gone since the listing: the next pass lists it no more.
        OLOG_WARN("calendar[%1%] event not delivered [%2%]", calendar.accountDisplayName,
                  response.href.substr(0, kMaxHrefBytes));
        continue;
      }
      const std::string etag = response.Prop("getetag");
      if (response.href.empty() || etag.empty() || response.Prop("calendar-data").empty()) continue;
      const std::string address = Address(calendar.accountURL, response.href);
      if (address.empty()) continue;
      // Reminders refer to the event's _id, which a replaced row need not keep. They have to go
      // first, while the subselect can still find the old row by its address.
      statements.push_back(
          "DELETE FROM caldavReminder WHERE event_id IN (SELECT _id FROM caldavEvent WHERE eventURL = " +
          Literal(address) + ");");
      statements.push_back(
          "INSERT OR REPLACE INTO caldavEvent (accountURL, eventURL, localId, etag, content, active, "
          "reminder_lastupdate) VALUES (" +
          Literal(calendar.accountURL) + ", " + Literal(address) + ", " + Literal(response.href) + ", " +
          Literal(etag) + ", " + Literal(response.RawProp("calendar-data")) + ", 1, 0);");
      ++stored;
    }
    return true;
  });
  if (!read) return false;
  sqlBatch.insert(sqlBatch.end(), statements.begin(), statements.end());
  updateCount += stored;
  return true;
}

}  // namespace Caldav
