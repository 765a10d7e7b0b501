// File downloads of libWireFetch against nginx and the stand-in server.
#include <fstream>

#include "tests/ToolKit/WireFetch/Peers.h"
#include "tests/ToolKit/WireFetch/WireFetchFixture.h"

using standin::Reply;
using standin::Request;
using wirefetchtest::Md5Sum;
using wirefetchtest::WritePatternFile;

namespace {
namespace OLMAR_UNITY_ID {

const long long kFileSize = 3 * 1048576 + 12345;

// The stream opens at its end, so tellg gives the size; -1 tells a file that cannot be opened from
// an empty one.
long long SizeOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<long long>(in.tellg()) : -1;
}

// The first n bytes of src written to dst.
void CopyPrefix(const std::string& src, const std::string& dst, long long n) {
  // substr stops at the end of the data, so n equal to the file size copies it whole. A negative n
  // would become a huge size_t and do the same, so a caller using -1 for "no file" must skip the
  // call.
  std::string data = testsupport::ReadFile(src).substr(0, static_cast<std::size_t>(n));
  testsupport::WriteFile(dst, data);
}


// nginx serves the data file directly, with ranges off under /norange/, and relays /relay/ to the
// stand-in, which serves the same file and can cut its body.
class NginxDownloadTest : public WireFetchTest {
 protected:
  void SetUp() override {
    WireFetchTest::SetUp();
    // A fatal failure inside the base SetUp only returns from that function; without this check
    // the set-up would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    REQUIRE_PROGRAM("nginx");
    REQUIRE_PROGRAM("md5sum");
    m_dir = testsupport::MakeTempDir("nginx");
    ASSERT_TRUE(m_nginx.Start(m_dir, m_server.Port())) << testsupport::ReadFile(m_dir + "/error.log");
    m_source = m_nginx.WwwDir() + "/data.bin";
    WritePatternFile(m_source, kFileSize);
    WritePatternFile(m_nginx.WwwDir() + "/norange/data.bin", kFileSize);
    m_server.ServeFolder("/files/", m_nginx.WwwDir());
    m_md5 = Md5Sum(m_source);
    // Two failed sums could compare equal, so the reference digest is first checked for its 32 hex
    // digits.
    ASSERT_EQ(m_md5.size(), 32u);
    m_out = testsupport::MakeTempDir("out");
  }
  void TearDown() override {
    m_nginx.Stop();
    WireFetchTest::TearDown();
  }

  wirefetchtest::NginxPeer m_nginx;
  std::string m_dir, m_source, m_md5, m_out;
};

TEST_F(NginxDownloadTest, WholeDownloadIntoMissingFoldersIsByteExact) {
  // Neither a/b nor c exists under the fresh output folder, so both kinds of call have to create
  // the folders of their target.
  std::string target = m_out + "/a/b/data.bin";
  ASSERT_TRUE(m_curl->DownloadFile(m_nginx.Url("/data.bin"), target));
  EXPECT_EQ(m_curl->GetResponseCode(), 200);
  EXPECT_EQ(Md5Sum(target), m_md5);
  std::string byGet = m_out + "/c/data.bin";
  ASSERT_TRUE(m_curl->DownloadFileByGet(m_nginx.Url("/data.bin"), byGet, "", nullptr, nullptr));
  EXPECT_EQ(Md5Sum(byGet), m_md5);
}

TEST_F(NginxDownloadTest, ResumeFromPartialFileIsByteExact) {
  // nginx applies the range to the HEAD probe too and answers it with 206: the download must
  // go on rather than end with the partial file.
  std::string target = m_out + "/data.bin";
  CopyPrefix(m_source, target, 1000);
  m_curl->SetTryCount(3);
  ASSERT_TRUE(m_curl->DownloadFile(m_nginx.Url("/data.bin"), target));
  EXPECT_EQ(m_curl->GetResponseCode(), 206);
  // A full body appended to the 1000 bytes would make 3159073; the exact size shows that just the
  // missing 3157073 were added.
  EXPECT_EQ(SizeOf(target), kFileSize);
  EXPECT_EQ(Md5Sum(target), m_md5);
}

TEST_F(NginxDownloadTest, CompleteFileIsAnsweredWith416AndLeftAlone) {
  std::string target = m_out + "/data.bin";
  // With all 3158073 bytes present the resume would start at offset 3158073, one past the last
  // byte, which no server can satisfy. The call returns false although the file is complete, so a
  // caller has to look at the 416 to tell this from a real failure.
  CopyPrefix(m_source, target, kFileSize);
  EXPECT_FALSE(m_curl->DownloadFile(m_nginx.Url("/data.bin"), target));
  EXPECT_EQ(m_curl->GetResponseCode(), 416);
  EXPECT_EQ(Md5Sum(target), m_md5);
}

TEST_F(NginxDownloadTest, BodyCutTwiceIsCompletedByTheThirdTry) {
  struct Case {
    const char* what;
    long long prefix;  // bytes already in the local file; -1: no file
  };
  for (const Case& c : {Case{"new file", -1}, Case{"partial file", 1000}}) {
    SCOPED_TRACE(c.what);
    // The prefix is part of the name, giving cut-1.bin and cut1000.bin, so the second case does
    // not start from the file the first one completed.
    std::string target = m_out + "/cut" + std::to_string(c.prefix) + ".bin";
    if (c.prefix >= 0) CopyPrefix(m_source, target, c.prefix);
    standin::Faults cut;
    cut.closeAfterBytes = 300000;
    // The fault is limited to two GETs, so a HEAD probe neither gets cut nor uses one up, and the
    // third GET passes whole.
    m_server.SetFaults("/files/data.bin", cut, 2, "GET");
    m_server.ClearRequests();
    m_curl->SetTryCount(3);
    ASSERT_TRUE(m_curl->DownloadFile(m_nginx.Url("/relay/files/data.bin"), target));
    EXPECT_EQ(Md5Sum(target), m_md5);
    int gets = 0;
    for (const auto& r : m_server.RequestsTo("/files/data.bin")) {
      if (r.method != "GET") continue;
      ++gets;
      if (c.prefix > 0) {
        // Each retry asks again from the original 1000 bytes and not from where the cut try ended.
        // This holds only if the bytes of a failed try are taken off the file before the next one;
        // otherwise they would appear twice.
        EXPECT_EQ(r.Header("Range"), "bytes=" + std::to_string(c.prefix) + "-");
      }
    }
    EXPECT_EQ(gets, 3);
  }
}

TEST_F(NginxDownloadTest, BodyCutMoreOftenThanTheTryCountFails) {
  std::string target = m_out + "/data.bin";
  CopyPrefix(m_source, target, 1000);
  standin::Faults cut;
  cut.closeAfterBytes = 300000;
  m_server.SetFaults("/files/data.bin", cut, 2, "GET");
  // Both permitted tries meet the cut, so no clean one is left.
  m_curl->SetTryCount(2);
  EXPECT_FALSE(m_curl->DownloadFile(m_nginx.Url("/relay/files/data.bin"), target));
  EXPECT_EQ(ErrorCode(), CURLE_PARTIAL_FILE);
  // The file holds what it held, then the last try's bytes; nothing of the first try remains.
  long long size = SizeOf(target);
  // How many bytes nginx passes on before the cut is not fixed, so the size is only bounded. The
  // comparison with the source's beginning does the exact check: leftovers of the first try would
  // be followed by a repeat from offset 1000 and break it.
  EXPECT_GT(size, 1000);
  EXPECT_LT(size, kFileSize);
  EXPECT_EQ(testsupport::ReadFile(target), testsupport::ReadFile(m_source).substr(0, static_cast<std::size_t>(size)));
}

TEST_F(NginxDownloadTest, RangedPartsAssembleTheFileByteExact) {
  std::string target = m_out + "/parts.bin";
  const long long part = 1048576;
  const long long whole = kFileSize / part;
  long long expected = 0;
  for (long long n = 0; n <= whole; ++n) {
    // Here whole is 3, so passes 0 to 2 take 1048576 bytes and pass 3 takes 12345. The file size
    // must not be a multiple of the part: the last size would then be 0, which asks for the whole
    // resource.
    long long size = n < whole ? part : kFileSize - whole * part;
    // Has to be set before each call, because a part download puts the size back to 0 when it
    // ends.
    m_curl->SetPartSize(size);
    ASSERT_TRUE(m_curl->DownloadFileExt(m_nginx.Url("/data.bin"), target)) << "part " << n;
    expected += size;
    EXPECT_EQ(SizeOf(target), expected);
    EXPECT_EQ(m_curl->GetResponseCode(), 206);
    EXPECT_EQ(m_curl->GetPartSize(), 0);
  }
  EXPECT_EQ(Md5Sum(target), m_md5);
}

TEST_F(NginxDownloadTest, PartSizeZeroAppendsTheWholeResource) {
  std::string target = m_out + "/ten.bin";
  testsupport::WriteFile(target, "0123456789");
  // No part size was set, so no range limits the answer: status 200, and the full body goes behind
  // the ten bytes already there.
  ASSERT_TRUE(m_curl->DownloadFileExt(m_nginx.Url("/data.bin"), target));
  EXPECT_EQ(m_curl->GetResponseCode(), 200);
  EXPECT_EQ(testsupport::ReadFile(target), "0123456789" + testsupport::ReadFile(m_source));
}

TEST_F(NginxDownloadTest, ServerIgnoringTheRangeFailsAndLeavesTheFileAsItWas) {
  std::string target = m_out + "/norange.bin";
  CopyPrefix(m_source, target, 1048576);
  m_curl->SetPartSize(1048576);
  // The local file holds the first part and the call asks for the second, but the server answers
  // 200 with the body from byte 0. Appending that would spoil the file, so the call must fail
  // without writing.
  EXPECT_FALSE(m_curl->DownloadFileExt(m_nginx.Url("/norange/data.bin"), target));
  EXPECT_EQ(ErrorCode(), CURLE_RANGE_ERROR);
  EXPECT_EQ(m_curl->GetResponseCode(), 200);
  EXPECT_EQ(SizeOf(target), 1048576);
  // The part size is cleared after a failure too, so a caller that tries again must set it again.
  EXPECT_EQ(m_curl->GetPartSize(), 0);
  // DownloadFile against the same server: the range error is a failed try as well.
  EXPECT_FALSE(m_curl->DownloadFile(m_nginx.Url("/norange/data.bin"), target));
  EXPECT_EQ(ErrorCode(), CURLE_RANGE_ERROR);
  EXPECT_EQ(SizeOf(target), 1048576);
}

// ---------------------------------------------------------------------------------------------
// Against the stand-in: request shapes and header capture.

TEST_F(WireFetchTest, ProbeAnsweredWithAnErrorEndsTheDownloadWithoutAGet) {
  // The route takes any method, so a GET sent after the failed probe would be answered and show up
  // in the request list.
  m_server.Route("*", "/gone", [](const Request&) { return Reply::Text(404, "missing"); });
  std::string dir = testsupport::MakeTempDir();
  std::string target = dir + "/f.bin";
  // The ten bytes make this a resume, which is what brings in the HEAD probe and its "bytes=10-".
  testsupport::WriteFile(target, "0123456789");
  m_curl->SetTryCount(3);
  EXPECT_FALSE(m_curl->DownloadFile(m_server.Url("/gone"), target));
  EXPECT_EQ(m_curl->GetResponseCode(), 404);
  auto reqs = m_server.Requests();
  // One request in spite of three permitted tries: an error status on the probe is final.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "HEAD");
  EXPECT_EQ(reqs[0].Header("Range"), "bytes=10-");
  EXPECT_EQ(testsupport::ReadFile(target), "0123456789");
}

TEST_F(WireFetchTest, NewFileDownloadSendsOneGetWithoutRange) {
  m_server.Route("GET", "/f", [](const Request&) { return Reply::Text(200, "payload"); });
  std::string dir = testsupport::MakeTempDir();
  ASSERT_TRUE(m_curl->DownloadFile(m_server.Url("/f"), dir + "/x/y/f.bin"));
  auto reqs = m_server.Requests();
  // With no local bytes there is nothing to resume, so no HEAD goes ahead of the GET.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_FALSE(reqs[0].HasHeader("Range"));
  EXPECT_EQ(testsupport::ReadFile(dir + "/x/y/f.bin"), "payload");
}

TEST_F(WireFetchTest, DownloadRefusalsRecordCodeAndText) {
  std::string dir = testsupport::MakeTempDir();
  m_server.Route("GET", "/f", [](const Request&) { return Reply::Text(200, "payload"); });
  struct Case {
    const char* what;
    std::function<bool()> call;
    int code;
    std::string text;
  };
  // Two entries fit neither of the permitted counts, 1 and 4.
  std::vector<std::string> twoPaths{"a", "b"};
  std::vector<Case> cases = {
      {"DownloadFile empty url", [&] { return m_curl->DownloadFile("", dir + "/a"); }, 2, "Input url is empty !"},
      {"DownloadFile empty path", [&] { return m_curl->DownloadFile(m_server.Url("/f"), ""); }, 2,
       "Local save file path is empty !"},
      {"DownloadFileExt empty path", [&] { return m_curl->DownloadFileExt(m_server.Url("/f"), ""); }, 2,
       "Local save file path is empty !"},
      {"DownloadFileByGet empty path",
       [&] { return m_curl->DownloadFileByGet(m_server.Url("/f"), std::string(), "", nullptr, nullptr); }, 48,
       "Failed to get directory of the local file!"},
      {"DownloadFileByGet bare name",
       [&] { return m_curl->DownloadFileByGet(m_server.Url("/f"), std::string("bare.bin"), "", nullptr, nullptr); },
       48, "Failed to get directory of the local file!"},
      {"DownloadFileByGet two TLS paths",
       [&] { return m_curl->DownloadFileByGet(m_server.Url("/f"), dir + "/tls.bin", "", nullptr, &twoPaths); }, 77,
       "you must input 1 or 4 capath for verifying the https transfer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.call());
    // All cases share one object, so code and text are read straight after the call, before the
    // next refusal overwrites them.
    EXPECT_EQ(ErrorCode(), c.code);
    EXPECT_EQ(ErrorText(), c.text);
  }
  EXPECT_TRUE(m_server.Requests().empty());
  EXPECT_EQ(testsupport::ReadFile(dir + "/tls.bin"), "");  // created before the TLS check

  // With zero tries no transfer runs at all, and the call must still report a failure of its own.
  m_curl->SetTryCount(0);
  EXPECT_FALSE(m_curl->DownloadFile(m_server.Url("/f"), dir + "/zero.bin"));
  EXPECT_EQ(ErrorCode(), CURLE_GOT_NOTHING);
  EXPECT_EQ(ErrorText(), curl_easy_strerror(CURLE_GOT_NOTHING));
  EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(WireFetchTest, DownloadByGetWritesErrorAnswersAndDoesNotFollowRedirects) {
  m_server.Route("GET", "/gone", [](const Request&) { return Reply::Text(404, "missing"); });
  m_server.Route("GET", "/moved", [](const Request&) {
    Reply r = Reply::Text(302, "moved");
    // The redirect points at a working route, so following it would leave a third request in the
    // list.
    r.headers.emplace_back("Location", "/gone");
    return r;
  });
  std::string dir = testsupport::MakeTempDir();
  std::string target = dir + "/f.bin";
  testsupport::WriteFile(target, "old content");
  std::string response;
  // The refused empty address puts code 2 on record. The check further down then shows that an
  // HTTP error status leaves the record alone.
  ASSERT_FALSE(m_curl->Get("", response, "", nullptr, nullptr));
  EXPECT_FALSE(m_curl->DownloadFileByGet(m_server.Url("/gone"), target, "", nullptr, nullptr));
  // A false result does not mean the target was kept: the error body has replaced the old content.
  EXPECT_EQ(testsupport::ReadFile(target), "missing");
  EXPECT_EQ(m_curl->GetResponseCode(), 404);
  EXPECT_EQ(ErrorCode(), 2);  // unchanged
  EXPECT_FALSE(m_curl->DownloadFileByGet(m_server.Url("/moved"), target, "", nullptr, nullptr));
  EXPECT_EQ(testsupport::ReadFile(target), "moved");
  EXPECT_EQ(m_curl->GetResponseCode(), 302);
  EXPECT_EQ(m_server.Requests().size(), 2u);
}

TEST_F(WireFetchTest, DownloadByGetSendsQueryAndCookieAndTakesWidePaths) {
  m_server.Route("GET", "/f", [](const Request&) { return Reply::Text(200, "payload"); });
  std::map<std::string, std::string> query{{"b", "x y"}, {"a", "1&2"}};
  std::string dir = testsupport::MakeTempDir();
  ASSERT_TRUE(m_curl->DownloadFileByGet(m_server.Url("/f?v=1"), dir + "/n.bin", "sid=1", &query, nullptr));
  auto reqs = m_server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The address already has a query, so the fields are joined with "&" and not "?". The map orders
  // them by key, a before b, and the values are escaped: "1&2" becomes "1%262" and "x y" becomes
  // "x%20y".
  EXPECT_EQ(reqs[0].query, "v=1&a=1%262&b=x%20y");
  EXPECT_EQ(reqs[0].Header("Cookie"), "sid=1");

  // Widening the folder char by char is right only for an ASCII path. The two wide characters
  // added must arrive on disk as the UTF-8 bytes read back below.
  std::wstring wide = std::wstring(dir.begin(), dir.end()) + L"/\u76f8\u518c/sub/w.bin";
  ASSERT_TRUE(m_curl->DownloadFileByGet(m_server.Url("/f"), wide, "", nullptr, nullptr));
  EXPECT_EQ(testsupport::ReadFile(dir + "/\xe7\x9b\xb8\xe5\x86\x8c/sub/w.bin"), "payload");
}

TEST_F(WireFetchTest, DownloadsCaptureTheResultHeaders) {
  m_server.Route("GET", "/h", [](const Request&) {
    Reply r = Reply::Text(200, "payload");
    r.headers = {{"errcode", "5"}, {"code", "10002"}, {"msg", "two words"}, {"x-yun-md5", "d41d8c"}};
    return r;
  });
  m_server.Route("GET", "/h2", [](const Request&) {
    Reply r = Reply::Text(200, "payload");
    r.headers = {{"X-Yun-Md5", "upper"}, {"errcode", "7"}};
    return r;
  });
  std::string dir = testsupport::MakeTempDir();
  ASSERT_TRUE(m_curl->DownloadFile(m_server.Url("/h"), dir + "/h.bin"));
  std::string value;
  EXPECT_TRUE(m_curl->GetContentValue("code", value));
  EXPECT_EQ(value, "10002");
  EXPECT_TRUE(m_curl->GetContentValue("msg", value));
  // The stored value ends at the first space.
  EXPECT_EQ(value, "two");
  EXPECT_TRUE(m_curl->GetContentValue("x-yun-md5", value));
  EXPECT_EQ(value, "d41d8c");

  // The next download starts from an empty table; other letter case and "errcode:" store nothing.
  m_curl->SetPartSize(0);
  ASSERT_TRUE(m_curl->DownloadFileExt(m_server.Url("/h2"), dir + "/h2.bin"));
  // The line "errcode: 7" contains the text "code:", so a plain search within the line would
  // wrongly have stored 7.
  EXPECT_FALSE(m_curl->GetContentValue("code", value));
  EXPECT_FALSE(m_curl->GetContentValue("x-yun-md5", value));
  EXPECT_FALSE(m_curl->GetContentValue("msg", value));
}

TEST_F(WireFetchTest, RangedDownloadSendsTheRangeFromTheFileSize) {
  std::string www = testsupport::MakeTempDir();
  WritePatternFile(www + "/d.bin", 100000);
  m_server.ServeFolder("/files/", www);
  std::string target = testsupport::MakeTempDir() + "/d.bin";
  m_curl->SetPartSize(40000);
  ASSERT_TRUE(m_curl->DownloadFileExt(m_server.Url("/files/d.bin"), target));
  m_curl->SetPartSize(40000);
  ASSERT_TRUE(m_curl->DownloadFileExt(m_server.Url("/files/d.bin"), target));
  m_curl->SetPartSize(40000);
  ASSERT_TRUE(m_curl->DownloadFileExt(m_server.Url("/files/d.bin"), target));
  auto reqs = m_server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].Header("Range"), "bytes=0-39999");
  EXPECT_EQ(reqs[1].Header("Range"), "bytes=40000-79999");
  // The third range runs past the last byte, 99999. The server sends the 20000 bytes that are
  // left, and the call counts that as success.
  EXPECT_EQ(reqs[2].Header("Range"), "bytes=80000-119999");
  EXPECT_EQ(testsupport::ReadFile(target), testsupport::ReadFile(www + "/d.bin"));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
