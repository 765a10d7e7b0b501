/*
 * Serves calendar data from memory over HTTP, with handlers for sign-in, the calendar list, paged
 * events and the occurrences of a series. A successful grant in Token changes m_authorization,
 * which the data handlers compare with each request's header. Seeding methods and handlers run
 * under the same mutex, so a test may change data while the server runs. Each handler takes its
 * scripted fault first and applies it last, so a refused request uses up a fault's count too.
 */
#include "outside/linked/GraphStandin.h"

#include <cstdlib>

namespace standin {
namespace linked {

namespace {

const char* const kEventsPrefix = "/me/events/";
// Applies to Instances when the request has no $top; Events and Calendars insist on kTop instead.
constexpr int kDefaultTop = 10;

const char* const kCalendarPrefix = "/me/calendars/";
const char* const kEventsSuffix = "/events";
// Compared as text, so "0500" is refused although it is the same number.
const char* const kTop = "500";

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, value);
}

// The code goes into the JSON without escaping, so it must hold no quotes or backslashes.
Reply GraphError(int status, const std::string& code) {
  return Reply::Json(status, "{\"error\":{\"code\":\"" + code + "\",\"message\":\"" + code + "\"}}");
}

}  // namespace

const char* const GraphStandin::kPrefer = "outlook.timezone=\"UTC\", outlook.body-content-type=text";
const char* const GraphStandin::kInstancesSuffix = "/instances";
const char* const GraphStandin::kOpenIdPath = "/common/v2.0/.well-known/openid-configuration";
const char* const GraphStandin::kTokenPath = "/common/oauth2/v2.0/token";
const char* const GraphStandin::kCalendarsPath = "/me/calendars";
const char* const GraphStandin::kScope = "user.read Calendars.ReadWrite profile openid";

// The form must have these four fields in this order. There is no client secret among them, and a
// form that sends one fails on the number of fields.
GraphStandin::GraphStandin()
    : m_tokens({{"client_id", ""}, {"grant_type", "refresh_token"}, {"refresh_token", ""}, {"scope", kScope}}) {
  m_server.RoutePrefix("GET", kEventsPrefix, [this](const Request& request) { return Instances(request); });
  m_server.Route("GET", kOpenIdPath, [this](const Request& request) { return OpenId(request); });
  m_server.Route("*", kTokenPath, [this](const Request& request) { return Token(request); });
  m_server.Route("GET", kCalendarsPath, [this](const Request& request) { return Calendars(request); });
  m_server.RoutePrefix("GET", kCalendarPrefix, [this](const Request& request) { return Events(request); });
}

bool GraphStandin::Start() { return m_server.Start(); }

void GraphStandin::Stop() { m_server.Stop(); }

void GraphStandin::SeedAuthorization(const std::string& value) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_authorization = value;
}

void GraphStandin::ClearFaults() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_faults.Clear();
}

// Builds a new service, so its earlier access token and grant count are gone. m_authorization is
// left alone: a bearer value accepted before stays valid until the next grant or
// SeedAuthorization.
void GraphStandin::SeedSignIn(const std::string& appId, const std::string& refreshToken) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_tokens = TokenService({{"client_id", appId}, {"grant_type", "refresh_token"}, {"refresh_token", ""},
                           {"scope", kScope}});
  m_tokens.SetRefreshToken(refreshToken);
}

void GraphStandin::SetTokenAnswer(TokenAnswer answer, bool rotate) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_tokens.SetAnswer(answer, rotate);
}

std::string GraphStandin::AccessToken() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_tokens.AccessToken();
}

std::string GraphStandin::RefreshToken() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_tokens.RefreshToken();
}

void GraphStandin::SeedCalendars(const std::vector<GraphCalendar>& calendars) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_calendars = calendars;
}

void GraphStandin::SetPageSize(int size) {
  std::lock_guard<std::mutex> hold(m_lock);
  // A size of 0 would never end the paging: the first page would be empty and its next link would
  // again ask for $skip=0.
  m_pageSize = size > 0 ? size : 1;
}

void GraphStandin::SetNextLink(const std::string& calendarId, const std::string& link) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (link.empty()) m_nextLinks.erase(calendarId);
  else m_nextLinks[calendarId] = link;
}

// Call with m_lock held. Writes the 401 only when it refuses, and refuses everything while no
// authorization has been seeded or granted.
bool GraphStandin::Refused(const Request& request, Reply& reply) const {
  if (!m_authorization.empty() && request.Header("Authorization") == m_authorization) return false;
  reply = GraphError(401, "InvalidAuthenticationToken");
  return true;
}

Reply GraphStandin::OpenId(const Request& request) {
  std::lock_guard<std::mutex> hold(m_lock);
  cloud::CloudFault fault;
  const bool faulted = m_faults.Take(request.path, fault);
  Json::Value answer(Json::objectValue);
  // The addresses point back to this server, so a client that follows the configuration reaches
  // Token here. "{tenantid}" is sent as literal text.
  answer["token_endpoint"] = m_server.Url(kTokenPath);
  answer["issuer"] = m_server.Url("/{tenantid}/v2.0");
  answer["authorization_endpoint"] = m_server.Url("/common/oauth2/v2.0/authorize");
  Reply reply = Reply::Json(200, Compact(answer));
  if (faulted) cloud::ApplyFault(reply, fault);
  return reply;
}

Reply GraphStandin::Token(const Request& request) {
  std::lock_guard<std::mutex> hold(m_lock);
  cloud::CloudFault fault;
  const bool faulted = m_faults.Take(request.path, fault);
  const std::string before = m_tokens.AccessToken();
  Reply reply = m_tokens.Answer(request);
  // Only a full grant changes the access token. After a refusal, a dropped connection or an answer
  // without a usable type the old bearer value stays accepted, including one set by
  // SeedAuthorization.
  if (m_tokens.AccessToken() != before) m_authorization = m_tokens.Authorization();
  if (faulted) cloud::ApplyFault(reply, fault);
  return reply;
}

Reply GraphStandin::Calendars(const Request& request) {
  std::lock_guard<std::mutex> hold(m_lock);
  cloud::CloudFault fault;
  const bool faulted = m_faults.Take(request.path, fault);
  Reply reply;
  // Nothing to do in this branch, as Refused has already written the reply.
  if (Refused(request, reply)) {
  } else if (request.QueryValue("$top") != kTop) {
    reply = GraphError(400, "ErrorInvalidParameter");
  } else {
    Json::Value answer(Json::objectValue);
    answer["value"] = Json::Value(Json::arrayValue);
    for (const GraphCalendar& calendar : m_calendars) {
      Json::Value item(Json::objectValue);
      item["id"] = calendar.id;
      item["name"] = calendar.name;
      item["changeKey"] = calendar.changeKey;
      item["hexColor"] = calendar.hexColor;
      item["canEdit"] = calendar.canEdit;
      item["color"] = "auto";
      answer["value"].append(item);
    }
    reply = Reply::Json(200, Compact(answer));
  }
  if (faulted) cloud::ApplyFault(reply, fault);
  return reply;
}

Reply GraphStandin::Events(const Request& request) {
  std::lock_guard<std::mutex> hold(m_lock);
  cloud::CloudFault fault;
  const bool faulted = m_faults.Take(request.path, fault);
  Reply reply;
  const std::string rest = request.path.substr(std::string(kCalendarPrefix).size());
  const std::string suffix = kEventsSuffix;
  // Accepts exactly one path segment before the suffix. For "cal1/events" the first slash is at 4,
  // which is 11 - 7, so the id is "cal1". For "a/b/events" it is at 1 instead of 3, and the path
  // is not accepted. The id is decoded only afterwards, so an encoded slash within it does no
  // harm.
  const bool shaped = rest.size() > suffix.size() &&
                      rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                      rest.find('/') == rest.size() - suffix.size();
  const std::string id = shaped ? PercentDecode(rest.substr(0, rest.size() - suffix.size())) : "";
  // Points into m_calendars, which is valid as long as the lock is held. Of several calendars with
  // the same id the last one wins.
  const GraphCalendar* calendar = nullptr;
  for (const GraphCalendar& c : m_calendars)
    if (c.id == id) calendar = &c;
  // The order decides which error a request with several mistakes gets: 401 for the token, then
  // 404 for the calendar, then 400 for the header or $top.
  if (Refused(request, reply)) {
  } else if (!calendar) {
    reply = GraphError(404, "ErrorItemNotFound");
  } else if (request.Header("Prefer") != kPrefer || request.QueryValue("$top") != kTop) {
    reply = GraphError(400, "ErrorInvalidParameter");
  } else {
    const std::string skipText = request.QueryValue("$skip");
    const std::size_t skip = skipText.empty() ? 0 : std::strtoul(skipText.c_str(), nullptr, 10);
    // The page size comes from SetPageSize and not from $top, so a test can force several pages
    // with few events although the client must ask for 500.
    const std::size_t size = static_cast<std::size_t>(m_pageSize);
    Json::Value answer(Json::objectValue);
    answer["@odata.context"] = m_server.Url("/$metadata#users('me')/calendars('" + id + "')/events");
    answer["value"] = Json::Value(Json::arrayValue);
    // With 1200 events and a page size of 500, $skip 0 gives events 0 to 499 and a link to 500,
    // $skip 500 gives 500 to 999 and a link to 1000, and $skip 1000 gives the last 200 without a
    // link. A $skip past the end gives an empty page.
    for (std::size_t i = skip; i < calendar->events.size() && i < skip + size; ++i)
      answer["value"].append(calendar->events[i]);
    const auto link = m_nextLinks.find(id);
    // A seeded link goes out even when the first page already holds all events. Later pages use
    // the computed link.
    if (skip == 0 && link != m_nextLinks.end())
      answer["@odata.nextLink"] = link->second;
    else if (skip + size < calendar->events.size())
      answer["@odata.nextLink"] = m_server.Url(request.path + "?$top=" + kTop + "&$skip=" + std::to_string(skip + size));
    reply = Reply::Json(200, Compact(answer));
  }
  if (faulted) cloud::ApplyFault(reply, fault);
  return reply;
}

void GraphStandin::SeedOccurrences(const std::string& seriesId, const std::vector<Json::Value>& occurrences) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_occurrences[seriesId] = occurrences;
}

void GraphStandin::SetFault(const std::string& path, const cloud::CloudFault& fault, int times) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_faults.Set(path, fault, times);
}

Reply GraphStandin::Instances(const Request& request) {
  std::lock_guard<std::mutex> hold(m_lock);
  cloud::CloudFault fault;
  const bool faulted = m_faults.Take(request.path, fault);
  Reply reply;
  const std::string rest = request.path.substr(std::string(kEventsPrefix).size());
  const std::string suffix = kInstancesSuffix;
  // The same test for a single segment as in Events, but here the path is checked before the
  // token, so a malformed path gets 404 even without authorization.
  if (rest.size() <= suffix.size() || rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) != 0 ||
      rest.find('/') != rest.size() - suffix.size()) {
    reply = GraphError(404, "ResourceNotFound");
  } else if (m_authorization.empty() || request.Header("Authorization") != m_authorization) {
    reply = GraphError(401, "InvalidAuthenticationToken");
  } else if (request.Header("Prefer") != kPrefer) {
    reply = GraphError(400, "UnexpectedPrefer");
  } else {
    const std::string id = PercentDecode(rest.substr(0, rest.size() - suffix.size()));
    const std::string from = request.QueryValue("startDateTime");
    const std::string to = request.QueryValue("endDateTime");
    const std::string topText = request.QueryValue("$top");
    // atoi gives 0 for text that is no number, and the answer is then an empty list.
    const int top = topText.empty() ? kDefaultTop : std::atoi(topText.c_str());
    if (from.empty() || to.empty()) {
      reply = GraphError(400, "ErrorInvalidParameter");
    } else {
      Json::Value answer(Json::objectValue);
      answer["value"] = Json::Value(Json::arrayValue);
      const auto found = m_occurrences.find(id);
      // An unknown series is not an error: the answer is 200 with an empty list.
      if (found != m_occurrences.end()) {
        for (const Json::Value& occurrence : found->second) {
          // Texts of one form compare as times.
          const std::string start = occurrence["start"]["dateTime"].asString().substr(0, 19);
          // The window includes its start and excludes its end: with endDateTime
          // "2024-05-02T00:00:00" an occurrence starting at that second is left out. Matches
          // beyond top are dropped, and the answer has no link to fetch them.
          if (start >= from && start < to && static_cast<int>(answer["value"].size()) < top)
            answer["value"].append(occurrence);
        }
      }
      Json::StreamWriterBuilder writer;
      writer["indentation"] = "";
      reply = Reply::Json(200, Json::writeString(writer, answer));
    }
  }
  if (faulted) cloud::ApplyFault(reply, fault);
  return reply;
}

}  // namespace linked
}  // namespace standin
