// Uploads of libWireFetch, checked byte-exact against what the stand-in received.
#include <sys/stat.h>

#include <cstdlib>

#include "tests/ToolKit/WireFetch/Peers.h"
#include "tests/ToolKit/WireFetch/WireFetchFixture.h"

using standin::Reply;
using standin::Request;

namespace {
namespace OLMAR_UNITY_ID {

// Frees the bytes first, because their address is kept in the record that is freed next. Works for
// a plan that was never made, for one whose record has a null pData (std::free accepts null), and
// when called twice, since the pointer is reset.
void FreePlan(stFileUploadInfo& plan) {
  if (!plan.pSendBuf) return;
  std::free(plan.pSendBuf->pData);
  std::free(plan.pSendBuf);
  plan.pSendBuf = nullptr;
}

// Takes the length from the two pointers, with pEnd one past the last byte, so zero bytes in the
// data are kept. It reads pSendBuf without a check, so the plan must already have a record.
std::string PlanBytes(const stFileUploadInfo& plan) {
  return std::string(plan.pSendBuf->pData, static_cast<std::size_t>(plan.pSendBuf->pEnd - plan.pSendBuf->pData));
}

// The user pointer must be the address of a pair of doubles, as the cast is unchecked. Keeping the
// maximum of each value means a later report with smaller numbers, such as zeros, cannot hide the
// peak the test looks for.
int UploadProgress(void* user, double total, double now) {
  auto* seen = static_cast<std::pair<double, double>*>(user);
  seen->first = std::max(seen->first, total);
  seen->second = std::max(seen->second, now);
  return 0;
}


class UploadTest : public WireFetchTest {
 protected:
  void SetUp() override {
    WireFetchTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // routes would be added to a fixture that is not ready.
    if (HasFatalFailure()) return;
    // Echoes the size of the body received, so the response text itself shows how many bytes
    // arrived.
    m_server.Route("PUT", "/put", [](const Request& r) { return Reply::Json(200, "{\"size\":" + std::to_string(r.body.size()) + "}"); });
    m_server.Route("POST", "/form", [](const Request&) { return Reply::Json(200, "{\"ok\":true}"); });
    m_dir = testsupport::MakeTempDir("up");
  }
  std::string m_dir;
};

TEST_F(UploadTest, WholeFilePlanIsPutByteExact) {
  std::string path = m_dir + "/whole.bin";
  wirefetchtest::WritePatternFile(path, 300001);
  stFileUploadInfo plan;
  ASSERT_TRUE(m_curl->CreateUploadInfo(path, &plan));
  EXPECT_EQ(plan.nSendSize, 300001);
  EXPECT_EQ(plan.pSendBuf->pEnd - plan.pSendBuf->pData, 300001);
  // Handed over by address, so it has to outlive the PutFile call below.
  std::pair<double, double> seen{0, 0};
  m_curl->SetUploadFunc(&UploadProgress, &seen);
  std::string response = "before:";
  ASSERT_TRUE(m_curl->PutFile(m_server.Url("/put"), path, response, &plan));
  EXPECT_EQ(response, "before:{\"size\":300001}");  // appended, not replaced
  EXPECT_EQ(m_curl->GetResponseCode(), 200);
  auto reqs = m_server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].Header("Content-Length"), "300001");
  EXPECT_EQ(reqs[0].body, testsupport::ReadFile(path));
  EXPECT_EQ(seen.first, 300001.0);
  EXPECT_EQ(seen.second, 300001.0);
  FreePlan(plan);
}

// Twelve bytes in parts of four give offsets 0, 4 and 8. Index 3 starts at 12, exactly the end of
// the file, and still counts as a valid plan of zero bytes.
TEST_F(UploadTest, PartPlansCoverTheFileAndARetriedPartCarriesTheSameBytes) {
  std::string path = m_dir + "/twelve.bin";
  testsupport::WriteFile(path, "0123456789ab");
  stFileUploadInfo plan;
  plan.bPart = true;
  plan.llPartSize = 4;
  struct Case {
    int index;
    bool ok;
    long long size;
    std::string bytes;
  };
  for (const Case& c : std::vector<Case>{{0, true, 4, "0123"}, {1, true, 4, "4567"}, {2, true, 4, "89ab"},
                                         {3, true, 0, ""}}) {
    SCOPED_TRACE(c.index);
    plan.nPartIndex = c.index;
    ASSERT_EQ(m_curl->CreateUploadInfo(path, &plan), c.ok);
    EXPECT_EQ(plan.nSendSize, c.size);
    EXPECT_EQ(PlanBytes(plan), c.bytes);
    std::string response;
    // Cleared for each case, so that the count of two below covers only this part's pair of sends.
    m_server.ClearRequests();
    // The notes plug-in repeats a failed part with the same plan: each try sends the whole part.
    ASSERT_TRUE(m_curl->PutFile(m_server.Url("/put"), path, response, &plan));
    ASSERT_TRUE(m_curl->PutFile(m_server.Url("/put"), path, response, &plan));
    auto reqs = m_server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].body, c.bytes);
    // Equal bodies show that the first send did not use up the plan's buffer.
    EXPECT_EQ(reqs[1].body, c.bytes);
  }
  // A part that starts past the end cannot be planned, and its plan is refused rather than sent empty.
  plan.nPartIndex = 4;
  // Index 4 would start at offset 16, beyond the 12 bytes, unlike index 3, which starts right at
  // the end.
  EXPECT_FALSE(m_curl->CreateUploadInfo(path, &plan));
  std::string response;
  m_server.ClearRequests();
  EXPECT_FALSE(m_curl->PutFile(m_server.Url("/put"), path, response, &plan));
  EXPECT_EQ(ErrorCode(), 2);
  EXPECT_EQ(ErrorText(), "Send Buffer is empty !");
  EXPECT_TRUE(m_server.Requests().empty());
  FreePlan(plan);
}

TEST_F(UploadTest, LargerFileInPartsReassemblesOnTheServer) {
  std::string path = m_dir + "/big.bin";
  const long long size = 1048576 + 12345;
  wirefetchtest::WritePatternFile(path, size);
  const long long part = 262144;
  stFileUploadInfo plan;
  plan.bPart = true;
  plan.llPartSize = part;
  // Rounds up: 1060921 bytes hold four full parts of 262144, and the remaining 12345 bytes make a
  // fifth.
  long long parts = size / part + (size % part ? 1 : 0);
  std::string response;
  // The plan's own index is the loop counter, so each pass plans the next part on the same object.
  for (plan.nPartIndex = 0; plan.nPartIndex < parts; ++plan.nPartIndex) {
    ASSERT_TRUE(m_curl->CreateUploadInfo(path, &plan));
    std::map<std::string, std::string> extra{{"X-Part", std::to_string(plan.nPartIndex)}};
    // Set again before each put, because the X-Part value changes with the part.
    m_curl->SetRequestHead(CONTENT_TYPE_OCTET_STREAM, CONTENT_CHARSET_UTF8, &extra);
    ASSERT_TRUE(m_curl->PutFile(m_server.Url("/put"), path, response, &plan));
  }
  FreePlan(plan);
  std::string joined;
  auto reqs = m_server.Requests();
  ASSERT_EQ(static_cast<long long>(reqs.size()), parts);
  // The puts run one after another, so the order of arrival is the part order and plain joining
  // rebuilds the file.
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].Header("X-Part"), std::to_string(i));
    EXPECT_EQ(reqs[i].Header("Content-Type"), "application/octet-stream;charset=UTF-8");
    joined += reqs[i].body;
  }
  EXPECT_EQ(joined, testsupport::ReadFile(path));
}

// Each call shows which check wins. With an empty plan throughout, an empty path is reported
// before the missing buffer, and so is an empty URL. The order between URL and path is not
// exercised.
TEST_F(UploadTest, RefusalsComeInTheirOrder) {
  std::string path = m_dir + "/f.bin";
  testsupport::WriteFile(path, "abc");
  stFileUploadInfo empty;
  std::string response;
  EXPECT_FALSE(m_curl->PutFile(m_server.Url("/put"), "", response, &empty));
  EXPECT_EQ(ErrorText(), "Input file table is empty !");
  EXPECT_FALSE(m_curl->PutFile(m_server.Url("/put"), path, response, &empty));
  EXPECT_EQ(ErrorText(), "Send Buffer is empty !");
  EXPECT_FALSE(m_curl->PutFile("", path, response, &empty));
  EXPECT_EQ(ErrorText(), "Input url is empty !");

  // A missing file leaves an empty record in the plan, which PutFile refuses.
  stFileUploadInfo missing;
  EXPECT_FALSE(m_curl->CreateUploadInfo(m_dir + "/nope.bin", &missing));
  // The record exists even though planning failed, so the plan still owns memory that has to be
  // released.
  ASSERT_NE(missing.pSendBuf, nullptr);
  EXPECT_EQ(missing.pSendBuf->pData, nullptr);
  EXPECT_FALSE(m_curl->PutFile(m_server.Url("/put"), path, response, &missing));
  EXPECT_EQ(ErrorCode(), 2);
  EXPECT_EQ(ErrorText(), "Send Buffer is empty !");
  // Planning again on the same plan replaces the record.
  EXPECT_TRUE(m_curl->CreateUploadInfo(path, &missing));
  EXPECT_EQ(PlanBytes(missing), "abc");
  FreePlan(missing);

  EXPECT_FALSE(m_curl->UploadFile(m_server.Url("/form"), {}, response));
  EXPECT_EQ(ErrorText(), "Input file table is empty !");
  // Covers all the refusals above: each was decided before anything reached the server.
  EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(UploadTest, StopFlagAbortsAPut) {
  std::string path = m_dir + "/f.bin";
  testsupport::WriteFile(path, "abc");
  stFileUploadInfo plan;
  ASSERT_TRUE(m_curl->CreateUploadInfo(path, &plan));
  // Raised before the transfer starts, so the test also requires that PutFile does not clear the
  // flag on entry.
  m_curl->SetStopDownload(true);
  std::string response;
  EXPECT_FALSE(m_curl->PutFile(m_server.Url("/put"), path, response, &plan));
  // The code libcurl gives when a callback asks it to stop.
  EXPECT_EQ(ErrorCode(), CURLE_ABORTED_BY_CALLBACK);
  FreePlan(plan);
}

TEST_F(UploadTest, MultipartFormCarriesEveryFileUnderOneFieldName) {
  testsupport::WriteFile(m_dir + "/a.txt", "first file");
  ::mkdir((m_dir + "/sub").c_str(), 0755);
  // The length is explicit because a plain C string would end at the zero byte: 6 + 1 + 4 = 11.
  testsupport::WriteFile(m_dir + "/sub/b.bin", std::string("second\0file", 11));
  std::string response = "keep|";
  // The second path uses backslashes, yet the file has to be found under sub and sent with the
  // bare name b.bin.
  ASSERT_TRUE(m_curl->UploadFile(m_server.Url("/form"), {m_dir + "/a.txt", m_dir + "\\sub\\b.bin"}, response));
  // The response text holds the status line and headers, then the body, after what it held.
  EXPECT_EQ(response.compare(0, 5, "keep|"), 0);
  EXPECT_NE(response.find("HTTP/1.1 200"), std::string::npos);
  // The JSON body is 11 characters long, so this compares the tail of the response.
  EXPECT_EQ(response.substr(response.size() - 11), "{\"ok\":true}");
  auto reqs = m_server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  // Compares only the fixed 30-character prefix, as the boundary after it is generated.
  EXPECT_EQ(reqs[0].Header("Content-Type").compare(0, 30, "multipart/form-data; boundary="), 0);
  const std::string& body = reqs[0].body;
  std::size_t a = body.find("Content-Disposition: form-data; name=\"uploading\"; filename=\"a.txt\"");
  std::size_t b = body.find("Content-Disposition: form-data; name=\"uploading\"; filename=\"b.bin\"");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  // The parts follow the order of the path list.
  EXPECT_LT(a, b);
  EXPECT_NE(body.find("Content-Type: application/octet-stream\r\n\r\nfirst file\r\n"), std::string::npos);
  EXPECT_NE(body.find(std::string("Content-Type: application/octet-stream\r\n\r\nsecond\0file\r\n", 54)),
            std::string::npos);

  // A form file that cannot be read fails in libcurl.
  EXPECT_FALSE(m_curl->UploadFile(m_server.Url("/form"), {m_dir + "/missing.txt"}, response));
  EXPECT_NE(ErrorCode(), 0);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
