#pragma once
// Our stand-in of Microsoft Graph and its identity platform as the calendar's linked accounts
// use them: the OpenID configuration and the token endpoint, the calendar list, each calendar's
// events in pages, and the occurrences of a recurring event in a window; for the current bearer
// token only, with scripted faults per path and a record of each request. No token is logged.
#include <json/json.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "outside/cloud/FaultTable.h"
#include "outside/linked/TokenService.h"
#include "outside/standin/StandinServer.h"

namespace standin {
namespace linked {

// One calendar of the list with its events, in the order they are paged.
struct GraphCalendar {
  std::string id;
  std::string name;
  std::string changeKey;
  std::string hexColor;
  bool canEdit = true;
  std::vector<Json::Value> events;
};

class GraphStandin {
 public:
  static const char* const kPrefer;
  static const char* const kInstancesSuffix;
  static const char* const kOpenIdPath;
  static const char* const kTokenPath;
  static const char* const kCalendarsPath;
  static const char* const kScope;
  static constexpr int kDefaultPageSize = 500;

  GraphStandin();
  // Stops the server first: its handlers read the members declared after it.
  ~GraphStandin() { Stop(); }
  bool Start();
  void Stop();
  // Told of every answer's serving span; set before Start.
  void OnServed(ServedObserver observer) { m_server.OnServed(std::move(observer)); }
  // The base address the account row names: requests go to it + "/me/...".
  std::string BaseUrl() const { return m_server.BaseUrl(); }

  // Requests must carry "Authorization: <value>" exactly.
  void SeedAuthorization(const std::string& value);
  // Occurrence objects of a series, answered when their start lies in the asked window.
  void SeedOccurrences(const std::string& seriesId, const std::vector<Json::Value>& occurrences);
  // Faults for the requests of a path ("/me/events/<id>/instances" encoded, "/me/calendars",
  // "/me/calendars/<id>/events", the token path; one ending in "/" covers those below it).
  void SetFault(const std::string& path, const cloud::CloudFault& fault, int times = -1);
  void ClearFaults();

  // The sign-in: the application id the token form must name, the refresh token it must carry
  // (the current one after a rotation), how the next grants are answered. A grant replaces the
  // bearer token that Graph accepts.
  void SeedSignIn(const std::string& appId, const std::string& refreshToken);
  void SetTokenAnswer(TokenAnswer answer, bool rotate = false);
  std::string AccessToken() const;
  std::string RefreshToken() const;
  // The account's calendars (replacing the list) and the size of an event page.
  void SeedCalendars(const std::vector<GraphCalendar>& calendars);
  void SetPageSize(int size);
  // The "@odata.nextLink" of a calendar's first page, in place of the stand-in's own (empty: its own).
  void SetNextLink(const std::string& calendarId, const std::string& link);

  std::vector<Request> Requests() const { return m_server.Requests(); }
  void ClearRequests() { m_server.ClearRequests(); }

 private:
  Reply Instances(const Request& request);
  Reply OpenId(const Request& request);
  Reply Token(const Request& request);
  Reply Calendars(const Request& request);
  Reply Events(const Request& request);
  // The stale-token answer when the request's bearer is not the current one.
  bool Refused(const Request& request, Reply& reply) const;

  StandinServer m_server;
  mutable std::mutex m_lock;
  std::string m_authorization;
  std::map<std::string, std::vector<Json::Value>> m_occurrences;
  TokenService m_tokens;
  std::vector<GraphCalendar> m_calendars;
  std::map<std::string, std::string> m_nextLinks;
  int m_pageSize = kDefaultPageSize;
  cloud::FaultTable m_faults;
};

}  // namespace linked
}  // namespace standin
