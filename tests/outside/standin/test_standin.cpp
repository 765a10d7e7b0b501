// The loopback stand-in server, driven by a plain libcurl client.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/standin/StandinServer.h"
#include "tests/support/StandinTls.h"
#include "tests/support/TestEnv.h"

using standin::Faults;
using standin::Reply;
using standin::Request;

namespace {
namespace OLMAR_UNITY_ID {

// status stays 0 when no HTTP answer came at all, so a test that expects a broken transfer looks
// at result. headers holds the raw header lines one after another.
struct Answer {
  CURLcode result = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;
};

// Serves as both the body and the header callback; out is the string set with WRITEDATA or
// HEADERDATA. Returning fewer bytes than were offered would make libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One request; extra lines are "Name: value".
Answer Fetch(const std::string& url, const std::string& method = "GET", const std::string& body = "",
             const std::vector<std::string>& extra = {}, const std::string& caFile = "") {
  Answer a;
  CURL* h = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& line : extra) list = curl_slist_append(list, line.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // An empty proxy string makes libcurl ignore the proxy variables of the environment, so requests
  // go straight to the loopback server.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  // HEAD needs NOBODY: with only the method name changed, libcurl would wait for the body that
  // Content-Length announces.
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    // CUSTOMREQUEST changes only the method name; POSTFIELDS is what makes libcurl send a body.
    // libcurl does not copy that data, so body must live until the transfer ends, and the explicit
    // size keeps any zero bytes in it.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &a.headers);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
  a.result = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
  curl_easy_cleanup(h);
  // The handle only points to this list, so it can be freed only once the transfer is over.
  curl_slist_free_all(list);
  return a;
}

// Each test gets a fixture of its own, so routes, faults and recorded requests do not carry over.
// The server is already running when a test body adds its routes.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("http_proxy");
    ASSERT_TRUE(m_server.Start());
    ASSERT_GT(m_server.Port(), 0);
  }
  standin::StandinServer m_server;
};


TEST_F(StandinTest, RoutesAnswerAndEveryRequestIsRecorded) {
  m_server.Route("POST", "/api/item", [](const Request& r) { return Reply::Json(201, "{\"got\":\"" + r.body + "\"}"); });
  m_server.Route("*", "/any", [](const Request& r) { return Reply::Text(200, r.method); });
  Answer a = Fetch(m_server.Url("/api/item?x=1&name=a%20b"), "POST", "hello", {"X-Token: t1", "Cookie: c=1"});
  ASSERT_EQ(a.result, CURLE_OK);
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(a.body, "{\"got\":\"hello\"}");
  EXPECT_NE(a.headers.find("Content-Type: application/json"), std::string::npos);
  EXPECT_EQ(Fetch(m_server.Url("/any"), "PROPFIND", "<x/>").body, "PROPFIND");
  EXPECT_EQ(Fetch(m_server.Url("/nowhere")).status, 404);
  EXPECT_EQ(Fetch(m_server.Url("/api/item"), "GET").status, 404);  // the route is POST only

  // Requests that no route took are recorded too, which makes four.
  ASSERT_TRUE(m_server.WaitForRequests(4, 1000));
  auto reqs = m_server.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/item");
  EXPECT_EQ(reqs[0].query, "x=1&name=a%20b");
  // query keeps the text as it was sent, while QueryValue decodes it: a%20b becomes "a b".
  EXPECT_EQ(reqs[0].QueryValue("name"), "a b");
  EXPECT_EQ(reqs[0].body, "hello");
  // Sent as X-Token and asked for as x-token: the lookup ignores case.
  EXPECT_EQ(reqs[0].Header("x-token"), "t1");
  EXPECT_EQ(reqs[0].Header("Cookie"), "c=1");
  EXPECT_EQ(m_server.RequestsTo("/any").size(), 1u);
  m_server.ClearRequests();
  EXPECT_TRUE(m_server.Requests().empty());
  EXPECT_FALSE(m_server.WaitForRequests(1, 50));
}

TEST_F(StandinTest, FaultKnobsShapeTheAnswer) {
  m_server.Route("GET", "/r", [](const Request&) { return Reply::Text(200, std::string(100000, 'a')); });
  Faults status;
  status.status = 503;
  m_server.SetFaults("/r", status, 1);
  EXPECT_EQ(Fetch(m_server.Url("/r")).status, 503);
  EXPECT_EQ(Fetch(m_server.Url("/r")).status, 200);  // used up after one answer

  Faults cut;
  cut.closeAfterBytes = 1000;
  m_server.SetFaults("/r", cut, 1);
  Answer a = Fetch(m_server.Url("/r"));
  // The answer promised more than the 1000 bytes sent before the close. libcurl reports that as a
  // partial file but still hands over what it received.
  EXPECT_EQ(a.result, CURLE_PARTIAL_FILE);
  EXPECT_EQ(a.body.size(), 1000u);

  Faults broken;
  broken.malformedBody = true;
  m_server.SetFaults("/r", broken, 1);
  a = Fetch(m_server.Url("/r"));
  EXPECT_EQ(a.result, CURLE_OK);
  EXPECT_NE(a.body, std::string(100000, 'a'));
  // The first 50000 bytes must be intact and the transfer itself ends normally, so only a reader
  // that checks the body can notice the damage.
  EXPECT_EQ(a.body.compare(0, 50000, std::string(50000, 'a')), 0);

  Faults slow;
  slow.delayMs = 300;
  m_server.SetFaults("/r", slow, 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch(m_server.Url("/r")).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(280));

  Faults trickle;
  // 100000 bytes in pieces of 25000 make four pieces with three pauses of 100 ms between them, 300
  // ms in all; the check below leaves 20 ms for timer differences.
  trickle.trickleBytes = 25000;
  trickle.trickleIntervalMs = 100;
  m_server.SetFaults("/r", trickle, 1);
  start = std::chrono::steady_clock::now();
  a = Fetch(m_server.Url("/r"));
  EXPECT_EQ(a.body.size(), 100000u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(280));  // 3 pauses

  // Counting by method: a HEAD does not use up a GET fault.
  m_server.SetFaults("/r", status, 1, "GET");
  // The GET route answers the HEAD as well, hence 200 and not 404.
  EXPECT_EQ(Fetch(m_server.Url("/r"), "HEAD").status, 200);
  EXPECT_EQ(Fetch(m_server.Url("/r")).status, 503);
  // With no count given, the fault stays until ClearFaults.
  m_server.SetFaults("/r", status);
  EXPECT_EQ(Fetch(m_server.Url("/r")).status, 503);
  EXPECT_EQ(Fetch(m_server.Url("/r")).status, 503);
  m_server.ClearFaults("/r");
  EXPECT_EQ(Fetch(m_server.Url("/r")).status, 200);
}

TEST_F(StandinTest, StaticFilesHonourHeadAndRanges) {
  std::string www = testsupport::MakeTempDir();
  std::string data;
  // The repeating alphabet makes a shifted range visible: bytes 10-19 are klmnopqrst, and starting
  // one byte off would give a different text.
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  testsupport::WriteFile(www + "/f.bin", data);
  testsupport::WriteFile(testsupport::HomeDir() + "/secret.txt", "secret");
  m_server.ServeFolder("/files/", www);

  Answer a = Fetch(m_server.Url("/files/f.bin"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, data);
  a = Fetch(m_server.Url("/files/f.bin"), "HEAD");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.headers.find("Content-Length: 1000"), std::string::npos);
  EXPECT_TRUE(a.body.empty());

  struct Case {
    std::string range;
    long status;
    std::string contentRange;
    std::string body;
  };
  // An open range runs to the end, a suffix of 5 starts at 1000 - 5 = 995, and an end past the
  // file is cut to 999. A start equal to the size selects nothing, so the answer is 416 with just
  // the size in Content-Range.
  for (const Case& c : std::vector<Case>{{"bytes=10-19", 206, "bytes 10-19/1000", data.substr(10, 10)},
                                         {"bytes=990-", 206, "bytes 990-999/1000", data.substr(990)},
                                         {"bytes=-5", 206, "bytes 995-999/1000", data.substr(995)},
                                         {"bytes=900-5000", 206, "bytes 900-999/1000", data.substr(900)},
                                         {"bytes=1000-", 416, "bytes */1000", ""}}) {
    SCOPED_TRACE(c.range);
    a = Fetch(m_server.Url("/files/f.bin"), "GET", "", {"Range: " + c.range});
    EXPECT_EQ(a.status, c.status);
    EXPECT_NE(a.headers.find("Content-Range: " + c.contentRange), std::string::npos) << a.headers;
    EXPECT_EQ(a.body, c.body);
  }
  a = Fetch(m_server.Url("/files/f.bin"), "HEAD", "", {"Range: bytes=100-"});
  EXPECT_EQ(a.status, 206);

  // Names that leave the folder are not served.
  for (const char* bad : {"/files/../secret.txt", "/files/%2e%2e/secret.txt", "/files/", "/files/missing"})
    EXPECT_EQ(Fetch(m_server.Url(bad)).status, 404) << bad;
}

TEST_F(StandinTest, StaticFilesAreNotServedThroughALinkThatLeadsOut) {
  std::string www = testsupport::MakeTempDir();
  const std::string secret = testsupport::HomeDir() + "/secret.txt";
  testsupport::WriteFile(secret, "secret");
  testsupport::WriteFile(www + "/f.bin", "inside");
  ::mkdir((www + "/sub").c_str(), 0777);
  // The three links lead to a file outside, to a folder outside so that the request path runs
  // through the link, and to a file inside. Where a link ends decides, not that it is a link.
  ASSERT_EQ(::symlink(secret.c_str(), (www + "/link.txt").c_str()), 0);
  ASSERT_EQ(::symlink(testsupport::HomeDir().c_str(), (www + "/home").c_str()), 0);
  ASSERT_EQ(::symlink((www + "/f.bin").c_str(), (www + "/sub/same.bin").c_str()), 0);
  m_server.ServeFolder("/files/", www);
  EXPECT_EQ(Fetch(m_server.Url("/files/link.txt")).status, 404);
  EXPECT_EQ(Fetch(m_server.Url("/files/home/secret.txt")).status, 404);
  const Answer a = Fetch(m_server.Url("/files/sub/same.bin"));
  EXPECT_EQ(a.status, 200);  // a link that stays inside is served
  EXPECT_EQ(a.body, "inside");
}

TEST_F(StandinTest, TlsWithATestCertificateAuthority) {
  REQUIRE_PROGRAM("openssl");
  standin::TlsFiles tls;
  // A second server is needed because the fixture's own already runs without TLS. StartTlsStandin
  // starts this one and fills tls, whose caFile the client uses below.
  standin::StandinServer secure;
  secure.Route("GET", "/hello", [](const Request&) { return Reply::Text(200, "hi"); });
  ASSERT_TRUE(testsupport::StartTlsStandin(secure, tls));
  EXPECT_EQ(secure.BaseUrl(), "https://127.0.0.1:" + std::to_string(secure.Port()));
  Answer a = Fetch(secure.Url("/hello"), "GET", "", {}, tls.caFile);
  EXPECT_EQ(a.result, CURLE_OK);
  EXPECT_EQ(a.body, "hi");
  // Same server, but without the CA file: libcurl falls back on its default trust store, which
  // does not know the test authority.
  a = Fetch(secure.Url("/hello"));
  EXPECT_EQ(a.result, CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(StandinTest, StopEndsPendingAnswersPromptlyAndFreesThePort) {
  m_server.Route("GET", "/slow", [](const Request&) {
    Reply r = Reply::Text(200, "late");
    // A handler can set faults on its own reply, without SetFaults. The 5 s delay is well over the
    // 2 s allowed below, so a Stop that waited for the answer would fail the test.
    r.faults.delayMs = 5000;
    return r;
  });
  // Fetch blocks, so it runs on its own thread. Its result is not checked, because Stop may cut
  // the answer off.
  std::thread client([this] { Fetch(m_server.Url("/slow")); });
  // Stop must meet a request that has already arrived, otherwise nothing would be pending.
  ASSERT_TRUE(m_server.WaitForRequests(1, 2000));
  unsigned short port = m_server.Port();
  auto start = std::chrono::steady_clock::now();
  m_server.Stop();
  client.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  standin::StandinServer again;
  // Binding the same port again shows that Stop has let go of the listening socket.
  EXPECT_TRUE(again.Start(port));
}

TEST_F(StandinTest, PrefixRoutesTakeWhatNoExactRouteTakesLongestFirst) {
  m_server.Route("GET", "/files/exact", [](const Request&) { return Reply::Text(200, "exact"); });
  m_server.RoutePrefix("GET", "/files/", [](const Request& r) { return Reply::Text(200, "short:" + r.path); });
  m_server.RoutePrefix("*", "/files/thumb/", [](const Request& r) { return Reply::Text(200, "long:" + r.method); });
  // PUT /files/other fits only the GET prefix by its path, so it gets 404, and /file is shorter
  // than the prefix /files/ and fits nothing. The query is not part of r.path, so ?x=1 is missing
  // from the expected body.
  struct Case {
    std::string method;
    std::string path;
    long status;
    std::string body;
  } cases[] = {
      {"GET", "/files/exact", 200, "exact"},
      {"GET", "/files/a/b?x=1", 200, "short:/files/a/b"},
      {"GET", "/files/thumb/m1/w270h270", 200, "long:GET"},
      {"PUT", "/files/thumb/m1", 200, "long:PUT"},
      {"PUT", "/files/other", 404, "not found"},
      {"GET", "/file", 404, "not found"},
  };
  for (const auto& c : cases) {
    Answer a = Fetch(m_server.Url(c.path), c.method, c.method == "GET" ? "" : "x");
    ASSERT_EQ(a.result, CURLE_OK) << c.path;
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(a.body, c.body) << c.method << " " << c.path;
  }
  Answer head = Fetch(m_server.Url("/files/a"), "HEAD");
  EXPECT_EQ(head.status, 200);
  // The body a GET would get is short:/files/a, 6 + 8 = 14 characters.
  EXPECT_NE(head.headers.find("Content-Length: 14"), std::string::npos) << head.headers;
}

// The served report spans the whole answer: a reply trickled out in four steps counts from the
// request's arrival to its last byte; a request no route takes is reported too.
TEST(StandinServed, ReportsSpanReadingToLastByteWritten) {
  ::unsetenv("http_proxy");
  standin::StandinServer server;
  struct Served {
    std::string path;
    std::chrono::steady_clock::duration span;
  };
  std::mutex lock;
  std::vector<Served> served;
  // Reports can come in while the test thread is still making requests, so served is touched only
  // under lock.
  server.OnServed([&](const std::string& path, std::chrono::steady_clock::time_point start,
                      std::chrono::steady_clock::time_point end) {
    std::lock_guard<std::mutex> guard(lock);
    served.push_back(Served{path, end - start});
  });
  ASSERT_TRUE(server.Start());
  server.Route("GET", "/slow", [](const Request&) { return Reply::Text(200, std::string(100000, 'a')); });
  Faults trickle;
  trickle.trickleBytes = 25000;
  trickle.trickleIntervalMs = 100;
  server.SetFaults("/slow", trickle, 1);
  EXPECT_EQ(Fetch(server.Url("/slow")).body.size(), 100000u);
  EXPECT_EQ(Fetch(server.Url("/none")).status, 404);
  // Stop comes before the count is read, since a client can have its whole answer before the
  // server has reported it.
  server.Stop();
  std::lock_guard<std::mutex> guard(lock);
  // The client may have its last byte before the server reports: the two can come in either order.
  ASSERT_EQ(served.size(), 2u);
  const bool slowFirst = served[0].path == "/slow";
  const Served& slow = served[slowFirst ? 0 : 1];
  EXPECT_EQ(slow.path, "/slow");
  EXPECT_GE(slow.span, std::chrono::milliseconds(280));  // 3 pauses while writing
  EXPECT_EQ(served[slowFirst ? 1 : 0].path, "/none");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
