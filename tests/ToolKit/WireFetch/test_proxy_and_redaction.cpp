// System proxy (platform reader, proxy text, tinyproxy in the path) and the log redaction.
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "ToolKit/WireFetch/Src/SystemProxy.h"
#include "base/IO/ILogger.h"
#include "base/Redact.h"
#include "platform/Proxy.h"
#include "tests/ToolKit/WireFetch/Peers.h"
#include "tests/ToolKit/WireFetch/WireFetchFixture.h"

using platform::ProxyEntry;
using platform::ProxySettings;
using standin::Reply;
using standin::Request;

namespace {
namespace OLMAR_UNITY_ID {

ProxyEntry Entry(std::optional<int> enabled, std::optional<std::string> host, std::optional<int> port) {
  ProxyEntry e;
  e.enabled = enabled;
  e.host = host;
  e.port = port;
  return e;
}


TEST(SystemProxyText, KindsAreTriedInOrderWithOneSharedFlagAndPort) {
  const auto none = Entry(std::nullopt, std::nullopt, std::nullopt);
  struct Case {
    const char* what;
    ProxySettings settings;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"nothing enabled", {Entry(0, "h", 1), Entry(0, "h", 2), Entry(0, "h", 3)}, ""},
      {"http", {Entry(1, "H", 8080), none, none}, "http://H:8080"},
      {"http without port", {Entry(1, "H", std::nullopt), none, none}, "http://H:0"},
      {"https only", {Entry(0, "H", 1), Entry(1, "S", 443), none}, "https://S:443"},
      {"http wins over https", {Entry(1, "H", 80), Entry(1, "S", 443), none}, "http://H:80"},
      {"socks only", {none, none, Entry(1, "K", 1080)}, "socks5://K:1080"},
      {"http flag carries to https without a flag",
       {Entry(1, std::nullopt, 8080), Entry(std::nullopt, "S", 8443), none},
       "https://S:8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WireFetch::ComposeProxyText(c.settings), c.expected);
  }
  EXPECT_EQ(WireFetch::ComposeProxyText(std::nullopt), "");
}

TEST(SystemProxyText, EnvironmentValuesAreParsedWithoutCredentials) {
  struct Case {
    std::string value;
    bool usable;
    std::string host;
    int port;
  };
  for (const Case& c : std::vector<Case>{{"http://proxy.lan:8080", true, "proxy.lan", 8080},
                                         {"proxy.lan:3128/", true, "proxy.lan", 3128},
                                         {"http://user:secret@proxy.lan:8080/", true, "proxy.lan", 8080},
                                         {"socks5h://s.lan", true, "s.lan", 1080},
                                         {"http://[::1]:8080", true, "[::1]", 8080},
                                         {"", false, "", 0},
                                         {"http://proxy.lan:port", false, "", 0},
                                         {"http://:8080", false, "", 0}}) {
    SCOPED_TRACE(c.value);
    ProxyEntry e = platform::ParseProxyValue(c.value);
    EXPECT_EQ(e.enabled.has_value(), c.usable);
    if (!c.usable) continue;
    EXPECT_EQ(*e.enabled, 1);
    EXPECT_EQ(*e.host, c.host);
    EXPECT_EQ(*e.port, c.port);
  }
}

TEST(SystemProxyText, EnvironmentGivesHttpBeforeHttpsBeforeSocks) {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) ::unsetenv(name);
  EXPECT_EQ(GetSystemProxy(), "");
  ::setenv("all_proxy", "socks5://127.0.0.1:1081", 1);
  EXPECT_EQ(GetSystemProxy(), "socks5://127.0.0.1:1081");
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:3129", 1);
  EXPECT_EQ(GetSystemProxy(), "https://127.0.0.1:3129");
  ::setenv("http_proxy", "http://127.0.0.1:3128", 1);
  EXPECT_EQ(GetSystemProxy(), "http://127.0.0.1:3128");
}

class TinyproxyTest : public WireFetchTest {
 protected:
  void SetUp() override {
    WireFetchTest::SetUp();
    if (HasFatalFailure()) return;
    REQUIRE_PROGRAM("tinyproxy");
    m_dir = testsupport::MakeTempDir("tinyproxy");
    ASSERT_TRUE(m_proxy.Start(m_dir)) << testsupport::ReadFile(m_dir + "/tinyproxy.log");
    m_server.Route("*", "/api", [](const Request&) { return Reply::Json(200, "{\"ok\":true}"); });
    m_proxyText = "http://127.0.0.1:" + std::to_string(m_proxy.Port());
    ::setenv("http_proxy", m_proxyText.c_str(), 1);
  }
  void TearDown() override {
    m_proxy.Stop();
    WireFetchTest::TearDown();
  }
  bool CameThroughProxy() {
    auto reqs = m_server.Requests();
    return !reqs.empty() && reqs.back().Header("Via").find("tinyproxy") != std::string::npos;
  }

  wirefetchtest::TinyproxyPeer m_proxy;
  std::string m_dir, m_proxyText;
};

TEST_F(TinyproxyTest, SystemProxyFlagRoutesRequestsThroughTheProxy) {
  auto exported = reinterpret_cast<std::string (*)()>(m_loader->m_dllLoader->GetSymbol("GetSystemProxy"));
  ASSERT_NE(exported, nullptr);
  EXPECT_EQ(exported(), m_proxyText);

  std::string response;
  m_curl->SetUseSystemProxy(true);
  ASSERT_TRUE(m_curl->Get(m_server.Url("/api"), response, "", nullptr, nullptr));
  EXPECT_TRUE(CameThroughProxy());
  ASSERT_TRUE(m_curl->Post(m_server.Url("/api"), std::string("{}"), response, ""));
  EXPECT_TRUE(CameThroughProxy());
  ASSERT_TRUE(m_curl->CustomRequest(m_server.Url("/api"), "PUT", "{}", response, ""));
  EXPECT_TRUE(CameThroughProxy());
  EXPECT_EQ(m_server.Requests().back().method, "PUT");
}

TEST_F(TinyproxyTest, FlagOffBypassesEveryEnvironmentProxy) {
  std::string response;
  m_curl->SetUseSystemProxy(false);
  ASSERT_TRUE(m_curl->Get(m_server.Url("/api"), response, "", nullptr, nullptr));
  EXPECT_FALSE(CameThroughProxy());
  ASSERT_TRUE(m_curl->Post(m_server.Url("/api"), response, "", nullptr));
  EXPECT_FALSE(CameThroughProxy());
  // Downloads never use a proxy, also with the flag on.
  m_curl->SetUseSystemProxy(true);
  std::string dir = testsupport::MakeTempDir();
  ASSERT_TRUE(m_curl->DownloadFile(m_server.Url("/api"), dir + "/f.json"));
  EXPECT_FALSE(CameThroughProxy());
  ASSERT_TRUE(m_curl->DownloadFileByGet(m_server.Url("/api"), dir + "/g.json", "", nullptr, nullptr));
  EXPECT_FALSE(CameThroughProxy());
}

TEST_F(TinyproxyTest, KeptConnectionsFollowTheProxySettingOfEachCall) {
  // A connection kept from a direct call never carries a proxied one, nor the other way round.
  std::string response;
  const bool viaProxy[] = {false, true, true, false, false, true};
  for (bool proxied : viaProxy) {
    m_curl->SetUseSystemProxy(proxied);
    ASSERT_TRUE(m_curl->Get(m_server.Url("/api"), response, "", nullptr, nullptr));
    EXPECT_EQ(CameThroughProxy(), proxied);
  }
  std::set<std::string> direct;
  for (const auto& r : m_server.Requests())
    if (r.Header("Via").empty()) direct.insert(r.peer);
  EXPECT_EQ(direct.size(), 1u) << "direct calls did not keep their connection";
}

TEST_F(TinyproxyTest, ProxyThatIsDownFailsTheRequestOnlyWithTheFlagOn) {
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(wirefetchtest::FreePort())).c_str(), 1);
  std::string response;
  m_curl->SetUseSystemProxy(true);
  EXPECT_FALSE(m_curl->Get(m_server.Url("/api"), response, "", nullptr, nullptr));
  EXPECT_EQ(ErrorCode(), CURLE_COULDNT_CONNECT);
  EXPECT_TRUE(m_server.Requests().empty());
  m_curl->SetUseSystemProxy(false);
  EXPECT_TRUE(m_curl->Get(m_server.Url("/api"), response, "", nullptr, nullptr));
}

// ---------------------------------------------------------------------------------------------

TEST(Redaction, SecretsAreMaskedAndOtherTextKept) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {"GET /a?token=abc&x=1 HTTP/1.1\r\n", "GET /a?token=***&x=*** HTTP/1.1\r\n"},
           {"Cookie: sid=abc\r\n", "Cookie: ***\r\n"},
           {"Set-Cookie: sid=abc; Path=/\r\n", "Set-Cookie: ***\r\n"},
           {"authorization: Bearer abc\r\n", "authorization: ***\r\n"},
           {"X-Access-Token: t1\r\n", "X-Access-Token: ***\r\n"},
           {"openId: u-1\r\n", "openId: ***\r\n"},
           {"Location: /next?code=9#top\r\n", "Location: /next?code=***#top\r\n"},
           {"Content-Type: application/json\r\n", "Content-Type: application/json\r\n"},
           {"Host: 127.0.0.1:80\r\nCookie: a=1\r\n\r\n", "Host: 127.0.0.1:80\r\nCookie: ***\r\n\r\n"},
           {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\n"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(WireFetch::MaskHeaders(c.in), c.out);
  }
  EXPECT_EQ(WireFetch::MaskQuery("https://h/p?a=1&b&c=x%20y"), "https://h/p?a=***&b&c=***");
  EXPECT_EQ(WireFetch::MaskQuery("Issue another request to this URL: 'http://h/x?k=v'"),
            "Issue another request to this URL: 'http://h/x?k=***'");
  EXPECT_EQ(WireFetch::MaskQuery("no query here"), "no query here");
  EXPECT_EQ(WireFetch::DescribeBody(12), "[12 bytes]");
}

// End to end through the real logger: the trace and the failure records carry no secret, and
// nothing reaches the console.
TEST_F(WireFetchTest, TraceAndFailureRecordsCarryNoSecret) {
  REQUIRE_LOGKEEP();
  m_server.Route("*", "/api", [](const Request&) {
    Reply r = Reply::Json(200, "{\"token\":\"SECRET-RESPONSE\"}");
    r.headers.emplace_back("Set-Cookie", "sid=SECRET-SETCOOKIE; Path=/");
    return r;
  });
  std::string logDir = testsupport::MakeTempDir("log");
  // The caller's own registration comes first, as a plug-in makes it.
  ASSERT_NO_FATAL_FAILURE(UseNotesLog(logDir, "memo.log"));
  m_curl->SetCurlDebugOn(false, false, false, false);
  std::map<std::string, std::string> extra{{"Authorization", "Bearer SECRET-AUTH"},
                                           {"X-Access-Token", "SECRET-TOKEN"}};
  m_curl->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, &extra);
  std::map<std::string, std::string> query{{"token", "SECRET-QUERY"}};
  std::string response;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(m_curl->Get(m_server.Url("/api"), response, "sid=SECRET-COOKIE", &query, nullptr));
  EXPECT_TRUE(m_curl->Post(m_server.Url("/api"), std::string("{\"password\":\"SECRET-BODY\"}"), response,
                           "sid=SECRET-COOKIE"));
  std::string dead = "http://127.0.0.1:" + std::to_string(wirefetchtest::FreePort()) + "/x?token=SECRET-QUERY";
  EXPECT_FALSE(m_curl->Post(dead, std::string("{\"password\":\"SECRET-BODY\"}"), response, "sid=SECRET-COOKIE"));
  EXPECT_FALSE(m_curl->CustomRequest(dead, "REPORT", "SECRET-BODY", response, ""));
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find("SECRET"), std::string::npos) << out;
  EXPECT_EQ(err.find("SECRET"), std::string::npos) << err;

  std::string log = testsupport::ReadFile(logDir + "/memo.log");
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.find("=> Send header"), std::string::npos);
  EXPECT_NE(log.find("<= Recv header"), std::string::npos);
  EXPECT_NE(log.find("<= Recv data [27 bytes]"), std::string::npos);
  EXPECT_NE(log.find("Authorization: ***"), std::string::npos);
  EXPECT_NE(log.find("token=***"), std::string::npos);
  EXPECT_NE(log.find("RetCode[7]"), std::string::npos);
  EXPECT_NE(log.find("reqStr:[26 bytes]"), std::string::npos);
  EXPECT_NE(log.find("CURL-NOTE"), std::string::npos);
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
