/*
 * Answers the requests of a CalDAV sync from memory: the principal, then the home, then a listing
 * of etags, then the events asked for by href. Answer first looks for a script on the exact path
 * and otherwise falls back to these built-in steps. The test fills scripts, home and events
 * through methods that take the same lock as Answer, so they can change between passes while the
 * server runs.
 */
#pragma once
// A CalDAV server written out by the test: discovery, one calendar home and the replies of each
// step, each of which a test may replace by a handler of its own.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "outside/standin/StandinServer.h"

namespace caldavtest {

// Binds the prefixes d, c and cs, which the properties passed in have to use.
inline std::string Multistatus(const std::string& responses) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" "
         "xmlns:c=\"urn:ietf:params:xml:ns:caldav\" xmlns:cs=\"http://calendarserver.org/ns/\">" +
         responses + "</d:multistatus>";
}
// Href and properties are put in unescaped, so a test can also send broken XML; anything meant to
// be valid must come escaped.
inline std::string OkResponse(const std::string& href, const std::string& props) {
  return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props +
         "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}
// The status stands directly in the response without a propstat: the resource itself is missing,
// not one of its properties.
inline std::string MissingResponse(const std::string& href) {
  return "<d:response><d:href>" + href + "</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>";
}

class ScriptedDav {
 public:
  struct Event {
    std::string etag;
    std::string data;
  };

  // prefix: where the server's own paths begin (an account whose address holds a path).
  explicit ScriptedDav(std::string pathPrefix = "") : prefix(std::move(pathPrefix)) {
    server.RoutePrefix("*", "/", [this](const standin::Request& request) { return Answer(request); });
  }
  // The server stops before the scripts and events its handler reads are freed.
  ~ScriptedDav() { server.Stop(); }
  ScriptedDav(const ScriptedDav&) = delete;
  ScriptedDav& operator=(const ScriptedDav&) = delete;
  bool Start() { return server.Start(); }
  std::string Url() const { return server.BaseUrl(); }

  // Replaces the answer for one path (any method).
  void Script(const std::string& path, standin::Handler handler) {
    // The path must match exactly. The handler is later called with this lock held, so it must not
    // call Script, SetHome or AddEvent, which would block for good; the path getters take no lock.
    std::lock_guard<std::mutex> guard(lock);
    scripts[path] = std::move(handler);
  }
  void SetHome(const std::string& value) {
    // Changes just the home that the principal names. The built-in listing stays at HomePath, so
    // another home needs a script of its own.
    std::lock_guard<std::mutex> guard(lock);
    homeSet = value;
  }
  void AddEvent(const std::string& href, const std::string& etag, const std::string& data) {
    std::lock_guard<std::mutex> guard(lock);
    // The same href replaces the event. The ctag stays as it is, so a test that wants the change
    // to show there sets a new one itself.
    events[href] = {etag, data};
  }
  // Prefix /dav gives /dav/home/cal/, and an empty prefix gives /home/cal/.
  std::string CalendarPath() const { return prefix + "/home/cal/"; }
  std::string HomePath() const { return prefix + "/home/"; }
  std::string PrincipalPath() const { return prefix + "/principal/"; }

  standin::StandinServer server;
  std::string ctag = "ctag-1";
  const std::string prefix;

 private:
  standin::Reply Answer(const standin::Request& request) {
    // Held until the reply is built, so requests are answered one at a time.
    std::lock_guard<std::mutex> guard(lock);
    const auto script = scripts.find(request.path);
    if (script != scripts.end()) return script->second(request);
    const std::string home = homeSet.empty() ? HomePath() : homeSet;
    if (request.method == "PROPFIND" && (request.path == prefix + "/.well-known/caldav" || request.path == prefix ||
                                         request.path == prefix + "/"))
      return Xml(OkResponse(request.path, "<d:current-user-principal><d:href>" + PrincipalPath() +
                                              "</d:href></d:current-user-principal>"));
    if (request.method == "PROPFIND" && request.path == PrincipalPath())
      return Xml(OkResponse(PrincipalPath(), "<c:calendar-home-set><d:href>" + home +
                                                 "</d:href></c:calendar-home-set>"));
    // The home lists itself first, without calendar properties, as a real listing would, and then
    // its one calendar.
    if (request.method == "PROPFIND" && request.path == HomePath())
      return Xml(OkResponse(HomePath(), "<d:displayname>home</d:displayname>") +
                 OkResponse(CalendarPath(), "<d:displayname>Work</d:displayname><cs:getctag>" + ctag +
                                                "</cs:getctag><c:supported-calendar-component-set><c:comp "
                                                "name=\"VEVENT\"/></c:supported-calendar-component-set>"));
    if (request.method == "REPORT" && request.path == CalendarPath()) {
      std::string responses;
      // Without a multiget in the body the request counts as a listing and gets etags alone; the
      // event data goes out by multiget.
      if (request.body.find("calendar-multiget") == std::string::npos) {
        for (const auto& event : events)
          responses += OkResponse(event.first, "<d:getetag>" + event.second.etag + "</d:getetag>");
      } else {
        // The href is searched as text, with the prefix d and the closing tag, so 1.ics is not
        // found in a request for 11.ics. An href without an event is passed over in silence; a
        // test that needs a 404 entry scripts it with MissingResponse.
        for (const auto& event : events)
          if (request.body.find("<d:href>" + event.first + "</d:href>") != std::string::npos)
            responses += OkResponse(event.first, "<d:getetag>" + event.second.etag + "</d:getetag><c:calendar-data>" +
                                                     event.second.data + "</c:calendar-data>");
      }
      return Xml(responses);
    }
    return standin::Reply::Text(404, "not here");
  }
  static standin::Reply Xml(const std::string& responses) {
    // WebDAV answers with 207 and puts the real outcome into the single responses.
    standin::Reply reply = standin::Reply::Text(207, Multistatus(responses));
    reply.contentType = "application/xml; charset=utf-8";
    return reply;
  }

  std::mutex lock;
  std::map<std::string, standin::Handler> scripts;
  std::string homeSet;
  std::map<std::string, Event> events;
};

}  // namespace caldavtest
