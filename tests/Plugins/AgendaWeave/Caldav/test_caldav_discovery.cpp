// Finding the calendar home: scripted servers for the paths discovery may take, and the real
// server.
#include <gtest/gtest.h>

#include "Plugins/AgendaWeave/Caldav/CaldavClient.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/CaldavFixture.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/RadicaleServer.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/ScriptedDav.h"

namespace {
namespace OLMAR_UNITY_ID {

using caldavtest::ScriptedDav;

// Each test stores one account, makes one client from it and drives discovery by calling
// Principal() itself. The outcome is then read from Host() and Path(), the requests the server
// recorded, the log and the store.
class CaldavDiscovery : public caldavtest::CaldavFixture {
 protected:
  // The row is written before Client() is called. The default account name matters to callers: the
  // expected "/dav/alice" and "[alice][404][" below hold only for "alice".
  std::unique_ptr<Caldav::CaldavClient> ClientFor(const std::string& syncURL, const std::string& account = "alice") {
    caldavtest::AccountRow row;
    row.account = account;
    row.authorization = caldavtest::BasicAuth(account, "pw");
    row.syncURL = syncURL;
    WriteAccount(row);
    auto client = Client();
    client->SetFrequency(0);  // running, no timer: the test drives the steps
    return client;
  }
};

TEST_F(CaldavDiscovery, ScriptedServers) {
  const struct {
    const char* name;
    std::string prefix;
    std::function<void(ScriptedDav&)> script;
    bool preset;
    bool found;
    // An empty string stands for the scripted server's own address, taken from a home given as a
    // full URL. Failing rows leave it empty too, but there it is not compared.
    std::string hostAfter;  // "=" for the account's address
    std::string pathAfter;
    std::string logged;
  } cases[] = {
      {"well-known 404, base address 207",
       "",
       [](ScriptedDav& dav) {
         // Only the well-known path is refused, so reaching "/home/" shows that the client went on
         // to ask at the account's base address.
         dav.Script("/.well-known/caldav", [](const standin::Request&) { return standin::Reply::Text(404, "no"); });
       },
       false, true, "=", "/home/", "[alice][404]["},
      {"other namespace prefixes and a default namespace",
       "",
       [](ScriptedDav& dav) {
         // The prefix A is bound to DAV:, so a client matching on a literal "d:" prefix would miss
         // the principal. The href is padded with spaces, which must be trimmed before
         // "/principal/" can be requested.
         dav.Script("/.well-known/caldav", [](const standin::Request&) {
           return standin::Reply::Text(
               207, "<A:multistatus xmlns:A=\"DAV:\"><A:response><A:href>/</A:href><A:propstat><A:prop>"
                    "<A:current-user-principal><A:href> /principal/ </A:href></A:current-user-principal></A:prop>"
                    "<A:status>HTTP/1.1 200 OK</A:status></A:propstat></A:response></A:multistatus>");
         });
         // Here DAV: is the default namespace until calendar-home-set replaces it for its
         // children. The inner href therefore declares DAV: again; without that it would belong to
         // the CalDAV namespace.
         dav.Script("/principal/", [](const standin::Request&) {
           return standin::Reply::Text(
               207, "<multistatus xmlns=\"DAV:\"><response><href>/principal/</href><propstat><prop>"
                    "<calendar-home-set xmlns=\"urn:ietf:params:xml:ns:caldav\"><href xmlns=\"DAV:\">/home/"
                    "</href></calendar-home-set></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                    "</multistatus>");
         });
       },
       false, true, "=", "/home/", ""},
      {"home set as a full URL with a port",
       "",
       [](ScriptedDav& dav) { dav.SetHome(dav.Url() + "/home/"); },
       false, true, "", "/home/", "Principal host["},
      {"an HTML page on a preset service falls back to its path",
       "",
       [](ScriptedDav& dav) {
         // The html element is never closed, so the reply does not parse as XML even though the
         // status is 200. The next row sends the same page with preset false and expects failure.
         dav.Script("/.well-known/caldav",
                    [](const standin::Request&) { return standin::Reply::Text(200, "<html><body>hi</body>"); });
       },
       true, true, "=", "/dav/alice", "<html><body>hi"},
      {"an HTML page elsewhere fails",
       "",
       [](ScriptedDav& dav) {
         dav.Script("/.well-known/caldav",
                    [](const standin::Request&) { return standin::Reply::Text(200, "<html><body>hi</body>"); });
       },
       false, false, "", "", ""},
      {"a well-formed reply without a principal fails without fallback",
       "",
       [](ScriptedDav& dav) {
         // The multistatus is valid but carries no properties. Although preset is true, no
         // fallback is expected: that is kept for replies that cannot be read as an answer at all.
         dav.Script("/.well-known/caldav", [](const standin::Request&) {
           return standin::Reply::Text(207, caldavtest::Multistatus(caldavtest::OkResponse("/", "")));
         });
       },
       true, false, "", "", "empty node!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDav dav(c.prefix);
    ASSERT_TRUE(dav.Start());
    if (c.script) c.script(dav);
    const std::string syncURL = dav.Url() + c.prefix;
    // A row counts as preset when its own address is written as the first preset; otherwise both
    // presets are addresses that no account here uses.
    WritePresets(c.preset ? syncURL : "https://preset.invalid", "https://other.invalid");
    auto client = ClientFor(syncURL);
    EXPECT_EQ(client->Principal(), c.found);
    if (c.found) {
      EXPECT_EQ(client->Host(), c.hostAfter == "=" ? syncURL : c.hostAfter.empty() ? dav.Url() : c.hostAfter);
      EXPECT_EQ(client->Path(), c.pathAfter);
    }
    if (!c.logged.empty()) calendartest::ExpectLogged(c.logged);
    const std::size_t requests = dav.server.Requests().size();
    // Without this check, a client that never contacted the server would pass the comparison below
    // with 0 requests before and after.
    EXPECT_GT(requests, 0u);
    // Discovery from the server's replies is kept; a fallback or a failure asks again.
    client->Principal();
    // The only row both found and preset is the fallback one, so this expression singles out
    // server answers. A new preset row whose home comes from the server would need a field of its
    // own.
    const bool fromServer = c.found && !c.preset;
    // Compares two truths: the count must stay the same for a kept result and must grow for the
    // others.
    EXPECT_EQ(dav.server.Requests().size() == requests, fromServer);
  }
}

TEST_F(CaldavDiscovery, EveryRequestCarriesTheHeadersAndBodiesOfDiscovery) {
  ScriptedDav dav;
  ASSERT_TRUE(dav.Start());
  auto client = ClientFor(dav.Url());
  ASSERT_TRUE(client->Principal());
  const auto requests = dav.server.Requests();
  // One request finds the principal and one finds the home; the home itself is not queried. The
  // assertion also guards the indexing below.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/.well-known/caldav");
  // The exact length pins the first body, so even a change of whitespace in it fails here.
  EXPECT_EQ(requests[0].body.size(), 96u);
  EXPECT_EQ(requests[1].path, "/principal/");
  EXPECT_NE(requests[1].body.find("<cd:calendar-home-set/>"), std::string::npos);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "PROPFIND");
    EXPECT_EQ(request.Header("Authorization"), caldavtest::BasicAuth("alice", "pw"));
    EXPECT_EQ(request.Header("Prefer"), "return=minimal");
    EXPECT_EQ(request.Header("depth"), "0");
    EXPECT_EQ(request.Header("Content-Type"), "text/xml;charset=UTF-8");
  }
}

TEST_F(CaldavDiscovery, UnauthorisedMarksTheAccountAndTellsTheWindow) {
  ScriptedDav dav;
  ASSERT_TRUE(dav.Start());
  dav.Script("/.well-known/caldav", [](const standin::Request&) { return standin::Reply::Text(401, "Unauthorized"); });
  auto client = ClientFor(dav.Url());
  EXPECT_FALSE(client->Principal());
  EXPECT_EQ(Value("SELECT status FROM caldavAccount WHERE _id = 1;"), "1");
  // Asserted rather than expected, because Messages()[0] is read next.
  ASSERT_EQ(Count("THIRDPARTY_TOKEN_EXPIRE"), 1);
  // Unescaped, the piece sought is \"account\":\"alice\" with its backslashes, since the account
  // data is JSON held as a string inside the message.
  EXPECT_NE(window.Messages()[0].text.find("\\\"account\\\":\\\"alice\\\""), std::string::npos)
      << window.Messages()[0].text;
  calendartest::ExpectLogged("token expired [1][caldav][alice]");
}

// The scheme may stay or rise from http to https but not drop back, and ftp or a relative home is
// refused. A different host is accepted at this level. In the first row port 8443 stays in the
// origin, "%20" stays escaped, and "?q=1#f" is dropped.
TEST(CaldavHomeUrl, SplitKeepsTheOriginAndTheWrittenPath) {
  const struct {
    const char* syncURL;
    const char* home;
    bool ok;
    const char* origin;
    const char* path;
  } cases[] = {
      {"http://a.test", "https://b.test:8443/x%20y/home/?q=1#f", true, "https://b.test:8443", "/x%20y/home/"},
      {"http://a.test", "http://b.test/home/", true, "http://b.test", "/home/"},
      {"https://a.test", "https://b.test/home/", true, "https://b.test", "/home/"},
      {"https://a.test", "http://a.test/home/", false, "", ""},
      {"http://a.test", "ftp://a.test/home/", false, "", ""},
      {"http://a.test", "home/", false, "", ""},
  };
  for (const auto& c : cases) {
    // Fresh strings for each row, so a refused home must leave both empty and cannot pass or fail
    // on an earlier row's values.
    std::string origin;
    std::string path;
    EXPECT_EQ(Caldav::SplitHomeUrl(c.syncURL, c.home, origin, path), c.ok) << c.home;
    EXPECT_EQ(origin, c.origin) << c.home;
    EXPECT_EQ(path, c.path) << c.home;
  }
}

TEST_F(CaldavDiscovery, RealServerRedirectKeepsPropfind) {
  REQUIRE_PROGRAM(caldavtest::kRadicale);
  caldavtest::RadicaleServer radicale;
  radicale.AddUser("alice", "pw");
  radicale.SeedCalendar("alice", "office", "Office");
  ASSERT_TRUE(radicale.Start());
  auto client = ClientFor(radicale.Url());
  ASSERT_TRUE(client->Principal());
  EXPECT_EQ(client->Host(), radicale.Url());
  // The seeded calendar is "office", yet the path ends at "/alice/": discovery yields the
  // collection that holds the calendars, not a calendar.
  EXPECT_EQ(client->Path(), "/alice/");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
