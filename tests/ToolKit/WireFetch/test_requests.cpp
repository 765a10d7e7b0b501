// HTTP requests of libWireFetch against the stand-in server.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "tests/ToolKit/WireFetch/Peers.h"
#include "tests/ToolKit/WireFetch/WireFetchFixture.h"
#include "tests/support/StandinTls.h"

using standin::Reply;
using standin::Request;

namespace {
namespace OLMAR_UNITY_ID {

Reply Echo(const Request&) { return Reply::Json(200, "{\"ok\":true}"); }

struct ProgressLog {
  std::vector<std::pair<double, double>> calls;
  static int Record(void* user, double total, double now) {
    static_cast<ProgressLog*>(user)->calls.emplace_back(total, now);
    return 0;
  }
  double MaxNow() const {
    double m = 0;
    for (const auto& c : calls) m = std::max(m, c.second);
    return m;
  }
  double MaxTotal() const {
    double m = 0;
    for (const auto& c : calls) m = std::max(m, c.first);
    return m;
  }
};


TEST_F(WireFetchTest, NewObjectHasDefaultsAndNoRecord) {
  std::string value = "unchanged";
  EXPECT_EQ(ErrorCode(), 0);
  EXPECT_EQ(ErrorText(), "");
  EXPECT_EQ(m_curl->GetResponseCode(), 0);
  EXPECT_FALSE(m_curl->GetContentValue("code", value));
  EXPECT_EQ(value, "unchanged");
  EXPECT_EQ(m_curl->GetPartSize(), 0);
  EXPECT_FALSE(m_curl->IsStopDownload());
  EXPECT_NE(m_curl->GetCurVersion().find("libcurl"), std::string::npos);
}

TEST_F(WireFetchTest, EachRequestFormSendsMethodHeadersCookieQueryAndBody) {
  m_server.Route("*", "/api", Echo);
  std::map<std::string, std::string> extra{{"X-Client", "memo"}, {"X-Trace", "7"}};
  m_curl->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, &extra);
  std::map<std::string, std::string> query{{"b", "x y"}, {"a", "1&2"}};
  std::map<std::string, std::string> fields{{"name", "a b"}, {"id", "7"}};
  std::map<std::string, std::string> noFields;
  const std::string url = m_server.Url("/api");

  struct Case {
    const char* what;
    std::function<bool(std::string&)> call;
    std::string method, query, body, cookie;
  };
  std::vector<Case> cases = {
      {"Get with query", [&](std::string& r) { return m_curl->Get(url, r, "sid=abc", &query, nullptr); }, "GET",
       "a=1%262&b=x%20y", "", "sid=abc"},
      {"Get without query or cookie", [&](std::string& r) { return m_curl->Get(url, r, "", &noFields, nullptr); },
       "GET", "", "", ""},
      {"Get on a URL with a query",
       [&](std::string& r) { return m_curl->Get(url + "?v=1", r, "", &query, nullptr); }, "GET",
       "v=1&a=1%262&b=x%20y", "", ""},
      {"Post body", [&](std::string& r) { return m_curl->Post(url, std::string("{\"k\":1}"), r, "sid=abc"); },
       "POST", "", "{\"k\":1}", "sid=abc"},
      {"Post empty body", [&](std::string& r) { return m_curl->Post(url, std::string(), r, ""); }, "POST", "", "",
       ""},
      {"Post form", [&](std::string& r) { return m_curl->Post(url, r, "sid=abc", &fields); }, "POST", "",
       "id=7&name=a%20b", "sid=abc"},
      {"Post form without fields", [&](std::string& r) { return m_curl->Post(url, r, "", nullptr); }, "POST", "",
       "", ""},
      {"Custom with body", [&](std::string& r) { return m_curl->CustomRequest(url, "PROPFIND", "<x/>", r, "c=1"); },
       "PROPFIND", "", "<x/>", "c=1"},
      {"Custom with empty body keeps its method",
       [&](std::string& r) { return m_curl->CustomRequest(url, "DELETE", "", r, ""); }, "DELETE", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_server.ClearRequests();
    std::string response;
    ASSERT_TRUE(c.call(response));
    EXPECT_EQ(response, "{\"ok\":true}");
    EXPECT_EQ(m_curl->GetResponseCode(), 200);
    auto reqs = m_server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, c.method);
    EXPECT_EQ(reqs[0].query, c.query);
    EXPECT_EQ(reqs[0].body, c.body);
    EXPECT_EQ(reqs[0].Header("Cookie"), c.cookie);
    EXPECT_EQ(reqs[0].HasHeader("Cookie"), !c.cookie.empty());
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json;charset=UTF-8");
    EXPECT_EQ(reqs[0].Header("X-Client"), "memo");
    EXPECT_EQ(reqs[0].Header("X-Trace"), "7");
  }
}

TEST_F(WireFetchTest, SecondRequestHeadReplacesTheFirst) {
  m_server.Route("GET", "/api", Echo);
  std::map<std::string, std::string> extra{{"X-Old", "1"}};
  m_curl->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, &extra);
  m_curl->SetRequestHead(CONTENT_TYPE_XML, CONTENT_CHARSET_GBK, nullptr);
  std::string response;
  ASSERT_TRUE(m_curl->Get(m_server.Url("/api"), response, "", nullptr, nullptr));
  auto reqs = m_server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Content-Type"), "text/xml;charset=GBK");
  EXPECT_FALSE(reqs[0].HasHeader("X-Old"));
  int contentTypes = 0;
  for (const auto& h : reqs[0].headers) contentTypes += h.first == "Content-Type";
  EXPECT_EQ(contentTypes, 1);
}

TEST_F(WireFetchTest, ResponseCodesDecideTheResultAndKeepTheBody) {
  for (int code : {200, 206, 404, 500})
    m_server.Route("*", "/code/" + std::to_string(code),
                   [code](const Request&) { return Reply::Text(code, "body-" + std::to_string(code)); });
  m_server.Route("*", "/code/302", [](const Request&) {
    Reply r = Reply::Text(302, "moved");
    r.headers.emplace_back("Location", "/code/200");
    return r;
  });
  // An earlier refusal stays the recorded failure: answers other than 200 record nothing.
  std::string response = "keep";
  ASSERT_FALSE(m_curl->Get("", response, "", nullptr, nullptr));
  EXPECT_EQ(response, "keep");

  struct Case {
    std::string path;
    bool result;
    long code;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{{"/code/200", true, 200, "body-200"},
                                         {"/code/206", true, 206, "body-206"},
                                         {"/code/404", false, 404, "body-404"},
                                         {"/code/500", false, 500, "body-500"},
                                         {"/code/302", true, 200, "body-200"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(m_curl->Get(m_server.Url(c.path), response, "", nullptr, nullptr), c.result);
    EXPECT_EQ(m_curl->GetResponseCode(), c.code);
    EXPECT_EQ(response, c.body);
    EXPECT_EQ(ErrorCode(), 2);
    EXPECT_EQ(ErrorText(), "Input url is empty !");
    EXPECT_EQ(m_curl->CustomRequest(m_server.Url(c.path), "REPORT", "<r/>", response, ""), c.result);
    EXPECT_EQ(response, c.body);
  }
}

TEST_F(WireFetchTest, RedirectLoopIsCutByTheRedirectLimit) {
  m_server.Route("GET", "/loop", [](const Request&) {
    Reply r = Reply::Text(302, "again");
    r.headers.emplace_back("Location", "/loop");
    return r;
  });
  std::string response = "keep";
  EXPECT_FALSE(m_curl->Get(m_server.Url("/loop"), response, "", nullptr, nullptr));
  EXPECT_EQ(ErrorCode(), CURLE_TOO_MANY_REDIRECTS);
  EXPECT_EQ(response, "keep");
  EXPECT_LE(m_server.Requests().size(), 25u);
}

TEST_F(WireFetchTest, RefusalsAndConnectionFailuresAreRecorded) {
  std::string response = "keep";
  EXPECT_FALSE(m_curl->Post("", "x", response, ""));
  EXPECT_EQ(ErrorCode(), 2);
  EXPECT_EQ(ErrorText(), "Input url is empty !");

  unsigned short port = wirefetchtest::FreePort();
  EXPECT_FALSE(m_curl->Get("http://127.0.0.1:" + std::to_string(port) + "/x", response, "", nullptr, nullptr));
  EXPECT_EQ(ErrorCode(), CURLE_COULDNT_CONNECT);
  EXPECT_EQ(ErrorText(), curl_easy_strerror(CURLE_COULDNT_CONNECT));
  EXPECT_EQ(m_curl->GetResponseCode(), 0);
  EXPECT_EQ(response, "keep");

  // A later success does not clear the record.
  m_server.Route("GET", "/ok", Echo);
  EXPECT_TRUE(m_curl->Get(m_server.Url("/ok"), response, "", nullptr, nullptr));
  EXPECT_EQ(ErrorCode(), CURLE_COULDNT_CONNECT);
}

TEST_F(WireFetchTest, WholeRequestTimeOutEndsASlowAnswer) {
  m_server.Route("GET", "/slow", Echo);
  standin::Faults slow;
  slow.delayMs = 3000;
  m_server.SetFaults("/slow", slow);
  m_curl->SetTimeout(1);
  std::string response = "keep";
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(m_curl->Get(m_server.Url("/slow"), response, "", nullptr, nullptr));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ErrorCode(), CURLE_OPERATION_TIMEDOUT);
  EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
  EXPECT_EQ(response, "keep");
}

TEST_F(WireFetchTest, StopFlagAbortsEveryTransferUntilCleared) {
  m_server.Route("*", "/api", Echo);
  std::string response;
  m_curl->SetStopDownload(true);
  EXPECT_TRUE(m_curl->IsStopDownload());
  EXPECT_FALSE(m_curl->Get(m_server.Url("/api"), response, "", nullptr, nullptr));
  EXPECT_EQ(ErrorCode(), CURLE_ABORTED_BY_CALLBACK);
  EXPECT_FALSE(m_curl->Post(m_server.Url("/api"), std::string("x"), response, ""));
  EXPECT_EQ(ErrorCode(), CURLE_ABORTED_BY_CALLBACK);
  std::string dir = testsupport::MakeTempDir();
  EXPECT_FALSE(m_curl->DownloadFile(m_server.Url("/api"), dir + "/f.bin"));
  EXPECT_EQ(ErrorCode(), CURLE_ABORTED_BY_CALLBACK);
  m_curl->SetStopDownload(false);
  EXPECT_TRUE(m_curl->Get(m_server.Url("/api"), response, "", nullptr, nullptr));
}

TEST_F(WireFetchTest, StopFlagSetFromAnotherThreadAbortsARunningDownload) {
  m_server.Route("GET", "/trickle", [](const Request&) {
    Reply r = Reply::Text(200, std::string(200000, 'x'));
    r.faults.trickleBytes = 1000;
    r.faults.trickleIntervalMs = 20;  // about 4 s in all
    return r;
  });
  std::string dir = testsupport::MakeTempDir();
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    m_curl->SetStopDownload(true);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(m_curl->DownloadFileByGet(m_server.Url("/trickle"), dir + "/t.bin", "", nullptr, nullptr));
  stopper.join();
  EXPECT_EQ(ErrorCode(), CURLE_ABORTED_BY_CALLBACK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
}

TEST_F(WireFetchTest, ProgressCallbacksSeeTotalsAndCounts) {
  std::string dir = testsupport::MakeTempDir();
  std::string www = testsupport::MakeTempDir();
  wirefetchtest::WritePatternFile(www + "/half.bin", 524288);
  m_server.ServeFolder("/files/", www);
  m_server.Route("POST", "/up", Echo);
  ProgressLog down;
  ProgressLog up;
  m_curl->SetDownloadFunc(&ProgressLog::Record, &down);
  m_curl->SetUploadFunc(&ProgressLog::Record, &up);
  ASSERT_TRUE(m_curl->DownloadFileByGet(m_server.Url("/files/half.bin"), dir + "/half.bin", "", nullptr, nullptr));
  EXPECT_EQ(down.MaxNow(), 524288.0);
  EXPECT_EQ(down.MaxTotal(), 524288.0);
  EXPECT_EQ(up.MaxNow(), 0.0);  // a download reports zero upload figures

  down.calls.clear();
  up.calls.clear();
  std::string response;
  ASSERT_TRUE(m_curl->Post(m_server.Url("/up"), std::string(300000, 'p'), response, ""));
  EXPECT_EQ(up.MaxNow(), 300000.0);
  EXPECT_EQ(up.MaxTotal(), 300000.0);

  // A null callback switches its report off.
  m_curl->SetDownloadFunc(nullptr, nullptr);
  down.calls.clear();
  ASSERT_TRUE(m_curl->DownloadFileByGet(m_server.Url("/files/half.bin"), dir + "/again.bin", "", nullptr, nullptr));
  EXPECT_TRUE(down.calls.empty());
}

TEST_F(WireFetchTest, PartSizeNeverOutlivesATransfer) {
  m_server.Route("GET", "/api", Echo);
  std::string response;
  m_curl->SetPartSize(1048576);
  EXPECT_FALSE(m_curl->Get("", response, "", nullptr, nullptr));
  EXPECT_EQ(m_curl->GetPartSize(), 1048576);  // refused before a handle was made
  EXPECT_TRUE(m_curl->Get(m_server.Url("/api"), response, "", nullptr, nullptr));
  EXPECT_EQ(m_curl->GetPartSize(), 0);
  m_curl->SetPartSize(5);
  EXPECT_FALSE(m_curl->Get("http://127.0.0.1:" + std::to_string(wirefetchtest::FreePort()) + "/", response, "",
                           nullptr, nullptr));
  EXPECT_EQ(m_curl->GetPartSize(), 0);
}

TEST_F(WireFetchTest, TlsPathListSelectsTheTrustAndChecksItsLength) {
  REQUIRE_PROGRAM("openssl");
  standin::TlsFiles tls;
  standin::StandinServer secure;
  secure.Route("GET", "/api", Echo);
  ASSERT_TRUE(testsupport::StartTlsStandin(secure, tls));
  const std::string url = secure.Url("/api");
  ASSERT_EQ(url.compare(0, 8, "https://"), 0);

  std::string response;
  std::vector<std::string> caOnly{tls.caFile};
  EXPECT_TRUE(m_curl->Get(url, response, "", nullptr, &caOnly));
  EXPECT_EQ(response, "{\"ok\":true}");
  std::vector<std::string> four{tls.caFile, tls.certFile, tls.keyFile, ""};
  EXPECT_TRUE(m_curl->Get(url, response, "", nullptr, &four));
  std::size_t sent = secure.Requests().size();

  // The system trust store does not know the test CA.
  EXPECT_FALSE(m_curl->Get(url, response, "", nullptr, nullptr));
  EXPECT_EQ(ErrorCode(), CURLE_PEER_FAILED_VERIFICATION);

  for (std::size_t n : {0u, 2u, 3u}) {
    std::vector<std::string> paths(n, tls.caFile);
    EXPECT_FALSE(m_curl->Post(url, std::string("x"), response, "", &paths));
    EXPECT_EQ(ErrorCode(), 77);
    EXPECT_EQ(ErrorText(), "you must input 1 or 4 capath for verifying the https transfer");
  }
  EXPECT_EQ(secure.Requests().size(), sent);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
