/*
 * Answers HTTP requests through handlers that the constructor registers with the server. Two kinds
 * of request are answered from members, token requests go to the token service, and the rest are
 * sent on to the CalDAV server on loopback. Handlers and the seeding methods share the token
 * service, the list body and the fault table, all guarded by one mutex. Each handler builds its
 * reply first and passes it through Faulted last, so a scripted fault can alter any answer, a
 * refusal included.
 */
#include "outside/linked/GoogleStandin.h"

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

namespace standin {
namespace linked {

namespace {

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, value);
}

}  // namespace

const char* const GoogleStandin::kUserAddressPrefix = "/caldav/v2/";
const char* const GoogleStandin::kCalendarListPath = "/calendar/v3/users/me/calendarList";
const char* const GoogleStandin::kTokenPath = "/token";

// The order of the token fields matters: the service compares the posted form with this list
// position by position. The refresh_token entry holds a place only, since its value is checked
// against the service's current refresh token.
GoogleStandin::GoogleStandin(int davPort, const std::string& davUser, const std::string& davPassword)
    : m_davPort(davPort),
      m_davUser(davUser),
      m_davPassword(davPassword),
      m_tokens({{"client_id", ""}, {"client_secret", ""}, {"grant_type", "refresh_token"}, {"refresh_token", ""}}) {
  // Gives the list route a valid, empty list to answer before a test sets one.
  SetCalendarList(Json::Value(Json::arrayValue));
  m_server.RoutePrefix("PROPFIND", kUserAddressPrefix, [this](const Request& r) { return UserAddress(r); });
  m_server.Route("GET", kCalendarListPath, [this](const Request& r) { return CalendarList(r); });
  m_server.Route("*", kTokenPath, [this](const Request& r) { return Token(r); });
  // This prefix fits every path, so the routes above have to win over it for their own addresses.
  m_server.RoutePrefix("*", "/", [this](const Request& r) { return Forward(r); });
}

bool GoogleStandin::Start() { return m_server.Start(); }
void GoogleStandin::Stop() { m_server.Stop(); }

// The expected fields are set when a TokenService is built, so a new client needs a new service.
// Both tokens are carried over, which lets SeedTokens and SeedClient be called in either order;
// the grant count and the answer mode start afresh.
void GoogleStandin::SeedClient(const std::string& clientId, const std::string& clientSecret) {
  std::lock_guard<std::mutex> hold(m_lock);
  const std::string access = m_tokens.AccessToken();
  const std::string refresh = m_tokens.RefreshToken();
  m_tokens = TokenService(
      {{"client_id", clientId}, {"client_secret", clientSecret}, {"grant_type", "refresh_token"}, {"refresh_token", ""}});
  m_tokens.SetAccessToken(access);
  m_tokens.SetRefreshToken(refresh);
}

void GoogleStandin::SeedTokens(const std::string& accessToken, const std::string& refreshToken) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_tokens.SetAccessToken(accessToken);
  m_tokens.SetRefreshToken(refreshToken);
}

void GoogleStandin::SetTokenAnswer(TokenAnswer answer, bool rotate) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_tokens.SetAnswer(answer, rotate);
}

std::string GoogleStandin::AccessToken() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_tokens.AccessToken();
}

std::string GoogleStandin::RefreshToken() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_tokens.RefreshToken();
}

int GoogleStandin::Grants() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_tokens.Grants();
}

void GoogleStandin::SetCalendarList(const Json::Value& items) {
  Json::Value answer(Json::objectValue);
  answer["kind"] = "calendar#calendarList";
  answer["items"] = items;
  // The lock is taken inside SetCalendarListBody. Holding it here as well would deadlock, because
  // std::mutex is not recursive.
  SetCalendarListBody(CompactJson(answer));
}

void GoogleStandin::SetCalendarListBody(const std::string& body) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_listBody = body;
}

void GoogleStandin::SetFault(const std::string& path, const cloud::CloudFault& fault, int times) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_faults.Set(path, fault, times);
}

void GoogleStandin::ClearFaults() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_faults.Clear();
}

// Call with m_lock held. Writes the reply only when it refuses. While there is no expected value
// it refuses all requests, so a request without the header can't pass by matching an empty text.
bool GoogleStandin::Refused(const Request& request, Reply& reply) const {
  const std::string expected = m_tokens.Authorization();
  if (!expected.empty() && request.Header("Authorization") == expected) return false;
  // Google answers a stale token with an HTML page, not a multistatus.
  reply = Reply::Text(401, "<html><body>Unauthorized</body></html>");
  reply.contentType = "text/html";
  return true;
}

// Call with m_lock held and once per request, as Take can use up one of a fault's limited times.
Reply GoogleStandin::Faulted(const Request& request, Reply reply) {
  cloud::CloudFault fault;
  if (m_faults.Take(request.path, fault)) cloud::ApplyFault(reply, fault);
  return reply;
}

Reply GoogleStandin::UserAddress(const Request& request) {
  std::lock_guard<std::mutex> hold(m_lock);
  Reply reply;
  const std::string suffix = "/user";
  const std::string& path = request.path;
  if (Refused(request, reply)) return Faulted(request, reply);
  // The name between prefix and suffix must not be empty. The prefix has 11 characters and the
  // suffix 5, so "/caldav/v2//user" with 16 gets 404 and "/caldav/v2/a/user" with 17 passes. The
  // length test also keeps the subtraction below from wrapping.
  if (path.size() <= std::string(kUserAddressPrefix).size() + suffix.size() ||
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
    return Faulted(request, Reply::Text(404, "Not Found"));
  // The home is that of m_davUser whichever account the path names, so the client's next requests
  // fall to Forward and fit the user it signs in as.
  reply = Reply::Text(207,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<D:multistatus xmlns:D=\"DAV:\" "
                      "xmlns:caldav=\"urn:ietf:params:xml:ns:caldav\"><D:response><D:href>" +
                          path + "</D:href><D:propstat><D:status>HTTP/1.1 200 OK</D:status><D:prop>"
                                 "<caldav:calendar-home-set><D:href>/" +
                          m_davUser +
                          "/</D:href></caldav:calendar-home-set></D:prop></D:propstat></D:response>"
                          "</D:multistatus>");
  reply.contentType = "application/xml; charset=UTF-8";
  return Faulted(request, reply);
}

Reply GoogleStandin::CalendarList(const Request& request) {
  std::lock_guard<std::mutex> hold(m_lock);
  Reply reply;
  // Refused leaves an HTML page in the reply; the list API replaces it with a JSON error.
  if (!Refused(request, reply)) reply = Reply::Json(200, m_listBody);
  else reply = Reply::Json(401, "{\"error\":{\"code\":401,\"status\":\"UNAUTHENTICATED\"}}");
  return Faulted(request, reply);
}

Reply GoogleStandin::Token(const Request& request) {
  std::lock_guard<std::mutex> hold(m_lock);
  return Faulted(request, m_tokens.Answer(request));
}

Reply GoogleStandin::Forward(const Request& in) {
  {
    // The lock covers only the token check and is released before the network call, so a slow
    // CalDAV server doesn't hold up the other handlers. The port, user and password used below are
    // const and need no lock.
    std::lock_guard<std::mutex> hold(m_lock);
    Reply refused;
    if (Refused(in, refused)) return Faulted(in, refused);
  }
  Reply reply;
  try {
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(m_davPort));
    Poco::Net::HTTPRequest out(in.method, in.path + (in.query.empty() ? "" : "?" + in.query),
                               Poco::Net::HTTPMessage::HTTP_1_1);
    for (const auto& header : in.headers) {
      // These belong to the incoming connection. Host and length are set anew for the outgoing
      // request, the body is already complete and needs no transfer coding, and the bearer token
      // gives way to Basic credentials.
      if (header.first == "Host" || header.first == "Content-Length" || header.first == "Transfer-Encoding" ||
          header.first == "Authorization")
        continue;
      out.set(header.first, header.second);
    }
    Poco::Net::HTTPBasicCredentials(m_davUser, m_davPassword).authenticate(out);
    out.setContentLength(static_cast<std::streamsize>(in.body.size()));
    session.sendRequest(out) << in.body;
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    Poco::StreamCopier::copyToString(body, reply.body);
    reply.status = static_cast<int>(response.getStatus());
    reply.contentType = response.getContentType();
    // Other response headers are dropped; a client that comes to need another one requires its
    // name here.
    for (const char* name : {"ETag", "DAV"})
      if (response.has(name)) reply.headers.emplace_back(name, response.get(name));
  } catch (const std::exception& e) {
    // A failed connection or a broken answer becomes a 502 with the exception's text, replacing a
    // body that was read in part.
    reply.status = 502;
    reply.body = e.what();
  }
  // The fault is applied after forwarding, so the CalDAV server has already carried out a write
  // even when the client is shown an error.
  std::lock_guard<std::mutex> hold(m_lock);
  return Faulted(in, reply);
}

}  // namespace linked
}  // namespace standin
