// The bound of an answer held in memory: each request form fails with the module's own code once
// the answer passes the cap, leaves the caller's text alone, and a file download is not bound.
#include <memory>
#include <string>

#include "ToolKit/WireFetch/Src/ResultCodes.h"
#include "tests/ToolKit/WireFetch/WireFetchFixture.h"

using standin::Reply;
using standin::Request;

namespace {
namespace OLMAR_UNITY_ID {

constexpr long long kSmallCap = 64 * 1024;

TEST_F(WireFetchTest, ReplyCapDefaultsTo16MiBAndZeroRestoresIt) {
  EXPECT_EQ(m_curl->GetReplyCap(), 16LL * 1024 * 1024);
  m_curl->SetReplyCap(kSmallCap);
  EXPECT_EQ(m_curl->GetReplyCap(), kSmallCap);
  m_curl->SetReplyCap(0);
  EXPECT_EQ(m_curl->GetReplyCap(), ILibCurl::kDefaultReplyCap);
  m_curl->SetReplyCap(-5);
  EXPECT_EQ(m_curl->GetReplyCap(), ILibCurl::kDefaultReplyCap);
}

TEST_F(WireFetchTest, AnAnswerPastTheCapFailsEveryRequestFormWithItsOwnCode) {
  auto body = std::make_shared<const std::string>(kSmallCap + 1, 'x');
  auto exact = std::make_shared<const std::string>(kSmallCap, 'y');
  m_server.Route("*", "/big", [body](const Request&) {
    Reply r;
    r.sharedBody = body;
    return r;
  });
  m_server.Route("*", "/exact", [exact](const Request&) {
    Reply r;
    r.sharedBody = exact;
    return r;
  });
  m_curl->SetReplyCap(kSmallCap);
  using Call = std::function<bool(const std::string& url, std::string& response)>;
  const struct {
    const char* name;
    Call call;
  } forms[] = {
      {"Get", [this](const std::string& url, std::string& r) { return m_curl->Get(url, r, "", nullptr, nullptr); }},
      {"Post body", [this](const std::string& url, std::string& r) { return m_curl->Post(url, "b", r, "", nullptr); }},
      {"Post form",
       [this](const std::string& url, std::string& r) { return m_curl->Post(url, r, "", nullptr, nullptr); }},
      {"CustomRequest",
       [this](const std::string& url, std::string& r) {
         return m_curl->CustomRequest(url, "REPORT", "<r/>", r, "", nullptr);
       }},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    std::string response = "keep";
    EXPECT_FALSE(form.call(m_server.Url("/big"), response));
    EXPECT_EQ(ErrorCode(), WireFetch::kCodeReplyTooLarge);
    EXPECT_EQ(ErrorText(), "Reply larger than " + std::to_string(kSmallCap) + " bytes");
    EXPECT_EQ(response, "keep");
    // An answer of exactly the cap is whole.
    EXPECT_TRUE(form.call(m_server.Url("/exact"), response));
    EXPECT_EQ(response, *exact);
  }
}

TEST_F(WireFetchTest, AnEndlessAnswerEndsAtTheDefaultCapLongBeforeTheTimeOut) {
  // Four times the default cap: the transfer stops at the cap, not at the end of the body.
  auto body = std::make_shared<const std::string>(64LL * 1024 * 1024, 'z');
  m_server.Route("GET", "/endless", [body](const Request&) {
    Reply r;
    r.sharedBody = body;
    return r;
  });
  std::string response = "keep";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(m_curl->Get(m_server.Url("/endless"), response, "", nullptr, nullptr));
  EXPECT_EQ(ErrorCode(), WireFetch::kCodeReplyTooLarge);
  EXPECT_EQ(response, "keep");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(WireFetchTest, AFileDownloadIsNotBoundByTheReplyCap) {
  auto body = std::make_shared<const std::string>(kSmallCap * 4, 'f');
  m_server.Route("GET", "/file", [body](const Request&) {
    Reply r;
    r.sharedBody = body;
    return r;
  });
  m_curl->SetReplyCap(kSmallCap);
  const std::string path = testsupport::MakeTempDir() + "/f.bin";
  EXPECT_TRUE(m_curl->DownloadFileByGet(m_server.Url("/file"), path, "", nullptr, nullptr));
  EXPECT_EQ(testsupport::ReadFile(path).size(), body->size());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
