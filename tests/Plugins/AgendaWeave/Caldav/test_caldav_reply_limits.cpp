// What a CalDAV server's reply may be before it is read, how the streamed readers take it, and
// where an href from it may carry the account's credential.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Plugins/AgendaWeave/Caldav/CaldavXml.h"
#include "Plugins/AgendaWeave/Caldav/Origins.h"

namespace {
namespace OLMAR_UNITY_ID {

std::string Nested(int levels, const std::string& inner = "x") {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "<a>";
  text += inner;
  for (int i = 0; i < levels; ++i) text += "</a>";
  return text;
}

constexpr std::size_t kCap = 16 * 1024 * 1024;

TEST(CaldavReplyRefusal, SizeDepthAndDeclarations) {
  const struct {
    const char* name;
    std::string text;
    std::size_t cap;
    std::string reason;  // empty: accepted
  } cases[] = {
      {"64 levels", Nested(64), kCap, ""},
      {"65 levels", Nested(65), kCap, "nested deeper than 64 levels"},
      {"100,000 levels", Nested(100000), kCap, "nested deeper than 64 levels"},
      {"empty elements do not nest", "<r>" + std::string(10000, ' ') + [] {
         std::string s;
         for (int i = 0; i < 1000; ++i) s += "<e/><f a='1' />";
         return s;
       }() + "</r>", kCap, ""},
      {"markup inside comments, CDATA, processing instructions and attribute values is not counted",
       "<?xml version=\"1.0\"?><r a=\"x>y\"><!--" + Nested(100) + "--><![CDATA[" + Nested(100) + "]]><?p " +
           Nested(100) + "?></r>",
       kCap, ""},
      {"a document type", "<!DOCTYPE r [<!ENTITY e \"<a><a></a></a>\">]><r>&e;</r>", kCap,
       "document type or entity declaration"},
      {"one byte over the cap", std::string(1024, ' ') + "<r/>", 1027, "reply of 1028 bytes, more than 1027"},
      {"exactly the cap", std::string(1023, ' ') + "<r/>", 1027, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Caldav::XmlRefusal(c.text, c.cap), c.reason) << c.name;
    if (c.reason.empty()) continue;
    // The tree is never built for a refused reply.
    EXPECT_THROW(Caldav::ParseXml(c.text, c.cap), Poco::Exception) << c.name;
  }
}

TEST(CaldavReplyRefusal, AMillionLevelsAreRefusedQuickly) {
  const std::string text = Nested(1000000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Caldav::XmlRefusal(text, kCap).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(CaldavReplyReaders, FirstNodeSearchStaysWithinItsStartAndDoesNotRecurse) {
  Poco::AutoPtr<Poco::XML::Document> document =
      Caldav::ParseXml("<r><s>" + Nested(60, "<b>deep</b>") + "</s><t><b>later</b></t></r>", kCap);
  Poco::XML::Node* s = document->documentElement()->firstChild();
  Poco::XML::Node* found = Caldav::FindFirstNode(s, "b");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->innerText(), "deep");
  // From the last a, a following sibling of its ancestors is not among the nodes searched.
  Poco::XML::Node* deepest = s;
  while (deepest->firstChild() && deepest->firstChild()->localName() == "a") deepest = deepest->firstChild();
  EXPECT_EQ(Caldav::FindFirstNode(deepest->firstChild(), "t"), nullptr);
  EXPECT_NE(Caldav::FindFirstNode(s, "t"), nullptr);
}

TEST(CaldavReplyReaders, MultistatusPairsWithinEachResponseAndBoundsWhatItKeeps) {
  const std::string reply =
      "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
      "<d:response><d:href> /c/1.ics </d:href><d:propstat><d:prop><d:getetag>&quot;1&quot;</d:getetag>"
      "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat><d:propstat><d:prop>"
      "<d:getetag> \"2\" </d:getetag><c:calendar-data><![CDATA[ BEGIN:X\r\n ]]></c:calendar-data></d:prop>"
      "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
      "<d:response><d:href>/c/gone.ics</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>"
      "<d:response><d:href>/c/" + std::string(5000, 'h') + "</d:href><d:propstat><d:prop><d:getetag>3"
      "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
      "<d:response><d:href>/c/4.ics</d:href></d:response></d:multistatus>";
  ASSERT_EQ(Caldav::XmlRefusal(reply, kCap), "");
  const Caldav::Multistatus all = Caldav::ReadMultistatus(reply, 10, 2048);
  ASSERT_EQ(all.responses.size(), 4u);
  EXPECT_FALSE(all.overflow);
  EXPECT_EQ(all.responses[0].href, "/c/1.ics");
  EXPECT_TRUE(all.responses[0].ok);
  EXPECT_EQ(all.responses[0].Prop("getetag"), "\"2\"");
  // As in any XML text, a line end comes as a line feed.
  EXPECT_EQ(all.responses[0].RawProp("calendar-data"), " BEGIN:X\n ");
  EXPECT_FALSE(all.responses[1].ok);
  EXPECT_EQ(all.responses[1].Prop("getetag"), "");
  // A long href is cut one byte past the bound, so that the caller sees it is too long.
  EXPECT_EQ(all.responses[2].href.size(), 2049u);
  EXPECT_EQ(all.responses[3].Prop("getetag"), "");

  const Caldav::Multistatus two = Caldav::ReadMultistatus(reply, 2, 2048);
  EXPECT_EQ(two.responses.size(), 2u);
  EXPECT_TRUE(two.overflow);

  EXPECT_THROW(Caldav::ReadMultistatus("<d:multistatus xmlns:d=\"DAV:\"><d:response>", 10, 2048), Poco::Exception);
  EXPECT_THROW(Caldav::ReadFirstElement("", "href"), Poco::Exception);
  const Caldav::FirstElement principal =
      Caldav::ReadFirstElement("<m xmlns=\"DAV:\"><current-user-principal>\n <href>/p/</href>\n</current-user-principal>"
                               "<current-user-principal>/q/</current-user-principal></m>",
                               "current-user-principal");
  EXPECT_TRUE(principal.found);
  EXPECT_EQ(principal.text, "/p/");
}

TEST(CaldavCredentialOrigin, HrefsResolveAgainstTheirRequest) {
  const std::string request = "http://127.0.0.1:5232/.well-known/caldav";
  // Whatever the address becomes, it is the one sent and the one whose origin is judged.
  const struct {
    const char* href;
    std::string address;  // empty: unusable, refused
    bool account;         // same origin as the request
  } cases[] = {
      {"/p/", "http://127.0.0.1:5232/p/", true},
      {"@localhost:6000/p/", "", false},
      {".evil.example/", "http://127.0.0.1:5232/.well-known/.evil.example/", true},
      {"0/p/", "http://127.0.0.1:5232/.well-known/0/p/", true},
      {"//evil.example/p/", "http://127.0.0.1:5232/evil.example/p/", true},
      {"http://127.0.0.1:5232@localhost:6000/p/", "http://127.0.0.1:5232@localhost:6000/p/", false},
      {"https://127.0.0.1:5232/p/", "https://127.0.0.1:5232/p/", false},
      {"ftp://127.0.0.1/p/", "", false},
  };
  for (const auto& c : cases) {
    const std::string address = Caldav::Resolve(request, c.href);
    EXPECT_EQ(address, c.address) << c.href;
    EXPECT_EQ(Caldav::MayCarryCredential(request, address), c.account) << c.href;
  }
}

TEST(CaldavCredentialOrigin, AnotherHostOnlyOverHttpsWithinTheRegistrableDomain) {
  const struct {
    const char* account;
    const char* home;
    bool allowed;
  } cases[] = {
      {"https://dav.example.com", "https://dav.example.com:443/home/", true},
      {"https://dav.example.com", "https://cal.example.com/home/", true},
      {"https://dav.example.co.uk", "https://p01.cal.example.co.uk/home/", true},
      {"https://dav.example.com", "http://cal.example.com/home/", false},
      {"https://dav.example.com", "https://dav.example.net/home/", false},
      {"https://dav.example.com", "http://dav.example.com/home/", false},
      {"https://dav.example.com", "https://dav.example.com:8443/home/", true},
      // One user's pages under a public suffix are not another's.
      {"https://alice.github.io", "https://mallory.github.io/home/", false},
      {"https://a.b.localhost:4443", "https://c.b.localhost:4444/home/", true},
      {"https://127.0.0.1:4443", "https://127.0.0.2:4443/home/", false},
      {"http://127.0.0.1:5232", "http://127.0.0.1:5232/home/", true},
      {"http://127.0.0.1:5232", "http://localhost:5232/home/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Caldav::MayCarryCredential(c.account, c.home), c.allowed) << c.home;
  EXPECT_EQ(Caldav::RegistrableDomain("P01.Cal.Example.co.uk"), "example.co.uk");
  EXPECT_EQ(Caldav::RegistrableDomain("co.uk"), "");
  EXPECT_EQ(Caldav::RegistrableDomain("::1"), "");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
