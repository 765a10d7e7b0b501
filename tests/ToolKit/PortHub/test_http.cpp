// Plain HTTP requests through curl: every path and method reaches the listener, the fixed replies,
// origins, body limits and what the log keeps out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ToolKit/PortHub/Src/OriginPolicy.h"
#include "tests/ToolKit/PortHub/PortHubFixture.h"
#include "tests/support/Capture.h"

namespace {
namespace OLMAR_UNITY_ID {

using porthubtest::Curl;
using porthubtest::HttpReply;

class HttpTest : public porthubtest::PortHubTest {
 protected:
  void SetUp() override {
    PortHubTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function. Without this check the
    // server would be started on a fixture that is not fully set up.
    if (HasFatalFailure()) return;
    REQUIRE_PROGRAM("curl");
    StartServer();
  }
};

TEST_F(HttpTest, AnyPathAndMethodGetsTheListenersReply) {
  listener.SetReply("answer from host");
  struct Case {
    const char* what;
    const char* path;
    std::vector<std::string> args;
    const char* body;
  };
  const Case cases[] = {
      {"POST", "/", {"-X", "POST", "--data-binary", "first text"}, "first text"},
      {"POST on a deep path with a query", "/a/b/c?x=1", {"--data-binary", "second"}, "second"},
      {"GET with a body", "/get", {"-X", "GET", "--data-binary", "third"}, "third"},
  };
  std::size_t count = 0;
  for (const auto& c : cases) {
    const HttpReply reply = Curl(port, c.path, c.args);
    ASSERT_TRUE(reply.ok) << c.what;
    EXPECT_EQ(reply.status, 200) << c.what;
    // Header names are looked up in lower case. A missing header makes at() throw, which fails the
    // test too.
    EXPECT_EQ(reply.headers.at("content-type"), "text/plain") << c.what;
    EXPECT_EQ(reply.headers.count("access-control-allow-origin"), 0u) << c.what;  // no Origin, no CORS
    EXPECT_EQ(reply.headers.at("access-control-allow-methods"), "POST,GET") << c.what;
    // With no length given, the client takes the body to end where the connection closes, which
    // goes with the "Close" expected below.
    EXPECT_EQ(reply.headers.count("content-length"), 0u) << c.what;
    // Each request comes on a connection of its own, so each passes the wait for complete headers.
    EXPECT_EQ(reply.headers.at("connection"), "Close") << c.what;
    EXPECT_EQ(reply.body, "answer from host") << c.what;
    ++count;
    // The count is raised before the wait, so back() below is the text of this request and not of
    // the one before.
    ASSERT_TRUE(listener.WaitForCount(count, 100)) << c.what;
    EXPECT_EQ(listener.Texts().back(), c.body) << c.what;
  }
  // Checked once more after the loop, so a request delivered twice would show as a surplus text.
  EXPECT_EQ(listener.Texts().size(), count);  // each request once
}

TEST_F(HttpTest, EmptyBodiesAndEmptyAnswers) {
  // The capture has to span the whole request, because the message is printed while it is being
  // handled.
  testing::internal::CaptureStdout();
  const HttpReply empty = Curl(port, "/", {"-X", "POST", "--data-binary", ""});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "53#{\"msg\":\"request client send data is emtpy\",\"code\":-1}");
  // The number before "#" is the byte length of what follows it: the whole body less the three
  // characters of "53#" leaves 53.
  EXPECT_EQ(empty.body.size() - 3, 53u);
  EXPECT_NE(out.find("HttpServer get request's data is empty\n"), std::string::npos) << out;
  EXPECT_TRUE(listener.Texts().empty());

  // An empty answer from the listener is passed on as an empty body with status 200; the fixed
  // reply is only for requests without a body.
  listener.SetReply("");
  const HttpReply silent = Curl(port, "/", {"--data-binary", "nobody answers"});
  EXPECT_EQ(silent.status, 200);
  EXPECT_EQ(silent.body, "");
}

TEST_F(HttpTest, AFailingListenerGetsTheHandleErrorReply) {
  // Only its address is used, as the owner by which the throwing listener is removed again below.
  int owner = 0;
  ASSERT_TRUE(server->Listen(&owner, [](EventPara&) { throw std::runtime_error("host broke"); }, kClientTextEvent));
  const HttpReply reply = Curl(port, "/", {"--data-binary", "x"});
  EXPECT_EQ(reply.status, 200);
  // Same form as the reply to an empty request: 42 is the length of the JSON after "#". The
  // exception's own text does not reach the client.
  EXPECT_EQ(reply.body, "42#{\"msg\":\"handle error on server\",\"code\":-2}");
  // The server goes on serving.
  ASSERT_TRUE(server->UnListen(&owner));
  EXPECT_EQ(Curl(port, "/", {"--data-binary", "y"}).body, "listener-reply");
}

TEST_F(HttpTest, OriginsAreCheckedAndEchoed) {
  struct Case {
    const char* origin;
    int status;
  };
  const Case cases[] = {
      {"http://127.0.0.1:5173", 200}, {"https://localhost", 200},   {"http://[::1]:8080", 200},
      {"HTTP://LOCALHOST:1", 200},    {"http://evil.example", 403}, {"http://127.0.0.1.evil.example", 403},
      {"null", 403},                  {"ftp://127.0.0.1", 403},     {"http://localhost:99999", 403},
  };
  std::size_t served = 0;
  for (const auto& c : cases) {
    const HttpReply reply = Curl(port, "/", {"-H", std::string("Origin: ") + c.origin, "--data-binary", "text"});
    ASSERT_TRUE(reply.ok) << c.origin;
    EXPECT_EQ(reply.status, c.status) << c.origin;
    if (c.status == 200) {
      ++served;
      EXPECT_EQ(reply.headers.at("access-control-allow-origin"), c.origin);
      // Tells caches that the reply depends on the request's Origin, so one origin's copy is not
      // handed to another.
      EXPECT_EQ(reply.headers.at("vary"), "Origin");
      EXPECT_EQ(reply.body, "listener-reply");
    } else {
      EXPECT_EQ(reply.reason, "Forbidden") << c.origin;
      EXPECT_EQ(reply.body, "") << c.origin;
      EXPECT_EQ(reply.headers.count("access-control-allow-origin"), 0u);
    }
  }
  // Refused requests never reached the listener.
  EXPECT_EQ(listener.Texts().size(), served);
}

TEST(OriginSetting, EntriesFromTheSettingsFileReplaceTheDefault) {
  const std::string ini = testsupport::MakeTempDir("ini") + "/machine.ini";
  // The list is separated by commas, and the space after the first one must not become part of the
  // next entry.
  testsupport::WriteFile(ini, std::string("[") + OriginPolicy::kSection + "]\n" + OriginPolicy::kKey +
                                  "=https://app.example.com, http://127.0.0.1:3000,http://[::1]:9000\n");
  ::setenv("OLMAR_MACHINE_INI", ini.c_str(), 1);
  // Built while the variable is set; the checks below use this object after the variable is gone,
  // so it has to keep its entries.
  const OriginPolicy policy = OriginPolicy::FromSettings();
  ::unsetenv("OLMAR_MACHINE_INI");
  EXPECT_TRUE(policy.Allowed("https://app.example.com"));
  EXPECT_TRUE(policy.Allowed("http://127.0.0.1:3000"));
  // A listed origin counts with its port: 3000 is listed, 3001 is not.
  EXPECT_FALSE(policy.Allowed("http://127.0.0.1:3001"));
  EXPECT_TRUE(policy.Allowed("http://[::1]:9000"));
  EXPECT_FALSE(policy.Allowed("http://localhost"));  // the default no longer applies
  // An origin has no path, so this is refused although its host is listed.
  EXPECT_FALSE(policy.Allowed("https://app.example.com/path"));
  // Without the setting: the loopback default.
  EXPECT_TRUE(OriginPolicy::FromSettings().Allowed("http://localhost:1234"));
}

TEST_F(HttpTest, BodiesUpTo16MiBAreTakenWholeLargerOnesGet413) {
  RequirePython();
  // A skip or a fatal failure inside RequirePython ends only that function, so the test has to
  // stop itself here.
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string dir = testsupport::MakeTempDir("body");
  // Exactly at the limit, 16777216 bytes, to show that the limit itself is still accepted.
  const std::string exact(16 * 1024 * 1024, 'b');
  testsupport::WriteFile(dir + "/exact", exact);
  const HttpReply whole = Curl(port, "/", {"--data-binary", "@" + dir + "/exact"});
  EXPECT_EQ(whole.status, 200);
  ASSERT_TRUE(listener.WaitForCount(1, 100));
  EXPECT_EQ(listener.Texts()[0].size(), exact.size());

  auto big = RawPeer({"body", std::to_string(port), std::to_string(17 * 1024 * 1024)});
  // Also stops on "CLOSED" or "FAILED", so a peer that ends without a status does not use up the
  // whole wait.
  const std::string out = big->ReadUntil({"STATUS", "CLOSED", "FAILED"}, 30000);
  EXPECT_NE(out.find("STATUS 413 Payload Too Large"), std::string::npos) << out;
  // A chunked body without a length is cut off at the same size.
  testsupport::WriteFile(dir + "/over", exact + "xx");
  // Two bytes over the limit. No length is announced, so the server can find the excess only by
  // counting what arrives.
  const HttpReply chunked =
      Curl(port, "/", {"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + dir + "/over"});
  EXPECT_EQ(chunked.status, 413);
  EXPECT_EQ(chunked.reason, "Payload Too Large");
  // Still only the first text: neither oversized body reached the listener, not even in part.
  EXPECT_EQ(listener.Texts().size(), 1u);
  EXPECT_EQ(Curl(port, "/", {"--data-binary", "still serving"}).status, 200);
}

TEST_F(HttpTest, TheLogKeepsSecretsAndBodiesOut) {
  if (!LoggerPresent()) GTEST_SKIP() << "libLogKeep.dylib not built";
  Curl(port, "/path?token=querysecret",
       {"-H", "Authorization: Bearer authsecret", "-H", "Cookie: sid=cookiesecret", "-H", "X-Auth-Token: tokensecret",
        "--data-binary", "bodysecret"});
  const std::string log = LogAfterDestroy();
  // The header's name is logged with its value masked. These two finds also prove that the request
  // was logged at all; without them an empty log would pass the checks below.
  EXPECT_NE(log.find("createRequestHandler [Authorization]:[***]"), std::string::npos) << log;
  EXPECT_NE(log.find("Request from"), std::string::npos) << log;
  for (const char* secret : {"querysecret", "authsecret", "cookiesecret", "tokensecret", "bodysecret"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
