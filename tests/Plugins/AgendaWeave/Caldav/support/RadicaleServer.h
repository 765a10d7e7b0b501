/*
 * Runs the server program as a child process and keeps its users, settings and storage under one
 * temporary folder. Users and collections are prepared first; Start then picks the port, writes
 * the files, spawns the program and waits until it takes connections. From then on Request, Put
 * and Delete change the storage through HTTP as a given user. Stop ends the child and may be
 * called again, as the destructor does.
 */
#pragma once
// Debian's CalDAV server on a free 127.0.0.1 port for one test: plain htpasswd users, owner-only
// rights, a temporary storage folder seeded by writing files before the start, and a small HTTP
// client to change it afterwards.
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Loopback.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace caldavtest {

inline const char* const kRadicale = "radicale";

// One single-event iCalendar text.
inline std::string EventText(const std::string& uid, const std::string& summary,
                             const std::string& start = "20300101T090000Z", const std::string& extra = "") {
  // The extra text lands right before the end of the event, so it must be whole lines, each ending
  // in CRLF. With the default start the event lasts from 09:00 to 10:00 UTC. Summary and uid are
  // not escaped.
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//olmar test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
         "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + start + "\r\nDURATION:PT1H\r\nSUMMARY:" + summary + "\r\n" +
         extra + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

class RadicaleServer {
 public:
  RadicaleServer() : root(testsupport::MakeTempDir("radicale")) {}
  ~RadicaleServer() { Stop(); }
  RadicaleServer(const RadicaleServer&) = delete;
  RadicaleServer& operator=(const RadicaleServer&) = delete;

  // Start writes these to the password file and Request signs in with them, so a user has to be
  // added before Start. Adding the same user twice keeps the last password.
  void AddUser(const std::string& user, const std::string& password) { users[user] = password; }

  // A calendar collection of user, with the components it takes ("VEVENT", "VTODO").
  void SeedCalendar(const std::string& user, const std::string& name, const std::string& displayName,
                    const std::string& components = "VEVENT", const std::string& colour = "") {
    const std::string folder = Collection(user, name);
    std::filesystem::create_directories(folder);
    // The tag marks the folder as a calendar. Only the display name is escaped; components and
    // colour go into the JSON as given.
    std::string props = "{\"tag\": \"VCALENDAR\", \"D:displayname\": " + JsonText(displayName) +
                        ", \"C:supported-calendar-component-set\": \"" + components + "\"";
    // Without a colour the property is left out altogether, which is not the same as an empty one.
    if (!colour.empty()) props += ", \"ICAL:calendar-color\": \"" + colour + "\"";
    testsupport::WriteFile(folder + "/.Radicale.props", props + "}");
  }
  void SeedEvent(const std::string& user, const std::string& calendar, const std::string& file,
                 const std::string& text) {
    // The file name becomes the last part of the href: a.ics in calendar work of alice is served
    // at /alice/work/a.ics.
    testsupport::WriteFile(Collection(user, calendar) + "/" + file, text);
  }

  bool Start() {
    port = testsupport::FreeLoopbackPort();
    if (port < 0) return false;
    std::string htpasswd;
    // One user:password line per user, in plain text to match the htpasswd_encryption setting
    // below.
    for (const auto& user : users) htpasswd += user.first + ":" + user.second + "\n";
    testsupport::WriteFile(root + "/users", htpasswd);
    std::filesystem::create_directories(root + "/collections/collection-root");
    testsupport::WriteFile(root + "/config",
                           "[server]\nhosts = 127.0.0.1:" + std::to_string(port) +
                               "\n[auth]\ntype = htpasswd\nhtpasswd_filename = " + root +
                               "/users\nhtpasswd_encryption = plain\ndelay = 0\n[rights]\ntype = owner_only\n"
                               "[storage]\nfilesystem_folder = " + root +
                               "/collections\n[web]\ntype = none\n[logging]\nlevel = error\n");
    const int out = testsupport::SpawnReadingOutput(
        {testsupport::FindProgram(kRadicale), "--config", root + "/config"}, pid);
    if (out < 0) return false;
    outFd = out;
    // A spawned process does not listen at once, so the port is probed until a connection succeeds
    // or the wait runs out. On false the child may still be running; Stop ends it.
    return WaitUntil([this] { return Accepts(); }, 15000);
  }

  void Stop() {
    // The check is vital: kill with a pid of -1 would signal every process this user may signal.
    // Resetting pid afterwards makes a second Stop do nothing.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      // Waiting for the child leaves no zombie behind and makes sure it no longer uses the port or
      // the folder.
      int status = 0;
      ::waitpid(pid, &status, 0);
      pid = -1;
    }
    if (outFd >= 0) {
      ::close(outFd);
      outFd = -1;
    }
  }

  // Meaningful after Start alone; before it the port is -1.
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }
  int Port() const { return port; }

  // One request as user; the status, and the body into *reply.
  int Request(const std::string& user, const std::string& method, const std::string& path,
              const std::string& body = "", std::string* reply = nullptr,
              const std::map<std::string, std::string>& extra = {}) {
    try {
      Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
      Poco::Net::HTTPRequest request(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
      Poco::Net::HTTPBasicCredentials(user, users[user]).authenticate(request);
      request.setContentType(method == "PUT" ? "text/calendar" : "text/xml");
      // Set after the content type, so a caller can replace that one, but before the length, which
      // always follows the body.
      for (const auto& header : extra) request.set(header.first, header.second);
      request.setContentLength(static_cast<std::streamsize>(body.size()));
      session.sendRequest(request) << body;
      Poco::Net::HTTPResponse response;
      std::istream& in = session.receiveResponse(response);
      std::string text;
      Poco::StreamCopier::copyToString(in, text);
      if (reply) *reply = text;
      return static_cast<int>(response.getStatus());
    } catch (const std::exception&) {
      // No HTTP answer has status 0, so a test can tell a failed connection from a refusal. *reply
      // is then left as it was.
      return 0;
    }
  }
  int Put(const std::string& user, const std::string& path, const std::string& text) {
    return Request(user, "PUT", path, text);
  }
  int Delete(const std::string& user, const std::string& path) { return Request(user, "DELETE", path); }

  const std::string root;

 private:
  std::string Collection(const std::string& user, const std::string& name) const {
    return root + "/collections/collection-root/" + user + "/" + name;
  }
  // Quotes the text and puts a backslash before quotes and backslashes, so a"b becomes "a\"b".
  // Control characters pass unchanged and do not belong in a display name.
  static std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
  bool Accepts() const {
    // Connects and closes again without sending anything; a successful connect is enough to show
    // that the server listens.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
  }

  std::map<std::string, std::string> users;
  int port = -1;
  // -1 stands for no child, as it does for no open descriptor in outFd.
  pid_t pid = -1;
  int outFd = -1;
};

}  // namespace caldavtest
