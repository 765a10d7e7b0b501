#pragma once
// Our stand-in of Google's calendar services as a linked Google account uses them: the CalDAV
// user address answered with a calendar home, every other CalDAV request passed on to a real
// CalDAV server beside it (with that server's own Basic credentials), the calendar list API from
// a table, and the OAuth token service. Every request but the token's must carry the current
// bearer token. Faults per path, a record of each request, no token logged.
#include <json/json.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "outside/cloud/FaultTable.h"
#include "outside/linked/TokenService.h"
#include "outside/standin/StandinServer.h"

namespace standin {
namespace linked {

class GoogleStandin {
 public:
  static const char* const kUserAddressPrefix;
  static const char* const kCalendarListPath;
  static const char* const kTokenPath;

  // davPort: the CalDAV server the requests go on to, as davUser with davPassword; the home
  // answered for the account is that user's, "/<davUser>/".
  GoogleStandin(int davPort, const std::string& davUser, const std::string& davPassword);
  // Stops the server first: its handlers read the members declared after it.
  ~GoogleStandin() { Stop(); }
  bool Start();
  void Stop();
  // The scheme and host of every service here (CalDAV, calendar list, tokens).
  std::string BaseUrl() const { return m_server.BaseUrl(); }

  // The OAuth client the token form must name, and the account's first tokens.
  void SeedClient(const std::string& clientId, const std::string& clientSecret);
  void SeedTokens(const std::string& accessToken, const std::string& refreshToken);
  void SetTokenAnswer(TokenAnswer answer, bool rotate = false);
  std::string AccessToken() const;
  std::string RefreshToken() const;
  int Grants() const;

  // The calendar list's items (the answer's "items").
  void SetCalendarList(const Json::Value& items);
  // A body answered in place of the calendar list (an object without "items", say).
  void SetCalendarListBody(const std::string& body);

  void SetFault(const std::string& path, const cloud::CloudFault& fault, int times = -1);
  void ClearFaults();
  std::vector<Request> Requests() const { return m_server.Requests(); }
  void ClearRequests() { m_server.ClearRequests(); }

 private:
  Reply UserAddress(const Request& request);
  Reply CalendarList(const Request& request);
  Reply Token(const Request& request);
  Reply Forward(const Request& request);
  bool Refused(const Request& request, Reply& reply) const;
  Reply Faulted(const Request& request, Reply reply);

  StandinServer m_server;
  mutable std::mutex m_lock;
  const int m_davPort;
  const std::string m_davUser;
  const std::string m_davPassword;
  TokenService m_tokens;
  std::string m_listBody;
  cloud::FaultTable m_faults;
};

}  // namespace linked
}  // namespace standin
