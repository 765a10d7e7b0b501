// What crosses the module's boundary: exceptions of the caller's callbacks, the exports, and the
// module's own log file.
#include <functional>
#include <stdexcept>

#include "tests/ToolKit/WireFetch/Peers.h"
#include "tests/ToolKit/WireFetch/WireFetchFixture.h"

using standin::Reply;
using standin::Request;

namespace {
namespace OLMAR_UNITY_ID {

// Has a message that the log can repeat; ThrowInt has none, so "unknown exception" is expected for
// it.
int ThrowStd(void*, double, double) { throw std::runtime_error("progress view is gone"); }
int ThrowInt(void*, double, double) { throw 7; }

// Returns the lines containing part, in file order and without their newline. A last line without
// a newline counts too: "ab\nc\na" searched for "a" gives "ab" and "a".
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    std::string::size_type end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.find(part) != std::string::npos) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}


// Runs a throwing callback in each direction and expects an aborted transfer, an untouched
// response and a log record, then repeats the request without the callback.
TEST_F(WireFetchTest, ExceptionOfACallersProgressCallbackFailsTheTransferAndIsLogged) {
  REQUIRE_LOGKEEP();
  std::string logDir = testsupport::MakeTempDir("log");
  ASSERT_NO_FATAL_FAILURE(UseOwnLog(logDir, "wirefetch.log"));
  m_server.Route("*", "/api", [](const Request&) { return Reply::Json(200, "{\"ok\":true}"); });
  const std::string url = m_server.Url("/api");

  struct Case {
    const char* what;
    bool upload;  // which of the two callbacks throws
    CurlProgressFunc callback;
    std::function<bool(std::string&)> call;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"download callback throws a standard exception during a GET", false, &ThrowStd,
       [&](std::string& r) { return m_curl->Get(url, r, "", nullptr, nullptr); }, "progress view is gone"},
      {"upload callback throws a non-standard value during a POST", true, &ThrowInt,
       [&](std::string& r) { return m_curl->Post(url, std::string(4096, 'b'), r, ""); }, "unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.upload)
      m_curl->SetUploadFunc(c.callback, nullptr);
    else
      m_curl->SetDownloadFunc(c.callback, nullptr);
    // A marker value: finding it unchanged after the failure shows that the failed call wrote
    // nothing to the caller's string.
    std::string response = "keep";
    EXPECT_FALSE(c.call(response));
    EXPECT_EQ(ErrorCode(), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(response, "keep");
    // By the second case the file also holds the first one's record; the differing exception texts
    // keep the two apart.
    std::string log = testsupport::ReadFile(logDir + "/wirefetch.log");
    auto lines = LinesWith(log, std::string("ProgressCallback failed: exception: ") + c.logged);
    ASSERT_FALSE(lines.empty()) << log;
    EXPECT_NE(lines.front().find("[ProgressCallback]"), std::string::npos) << lines.front();

    // The object is left whole: the same request goes through once the callback is gone.
    m_curl->SetUploadFunc(nullptr, nullptr);
    m_curl->SetDownloadFunc(nullptr, nullptr);
    EXPECT_TRUE(c.call(response));
    EXPECT_EQ(response, "{\"ok\":true}");
  }
}

// Provokes one failed transfer and checks that its record lands in the file named by UseOwnLog.
TEST_F(WireFetchTest, ModuleSetUpForItsOwnFileWritesItsRecordsThere) {
  REQUIRE_LOGKEEP();
  std::string logDir = testsupport::MakeTempDir("log");
  ASSERT_NO_FATAL_FAILURE(UseOwnLog(logDir, "wirefetch.log"));
  std::string response;
  // FreePort has released the port again, so nothing is expected to listen there and the
  // connection is refused.
  const std::string closed = "http://127.0.0.1:" + std::to_string(wirefetchtest::FreePort()) + "/x";
  EXPECT_FALSE(m_curl->Get(closed, response, "", nullptr, nullptr));
  EXPECT_EQ(ErrorCode(), CURLE_COULDNT_CONNECT);

  std::string log = testsupport::ReadFile(logDir + "/wirefetch.log");
  auto lines = LinesWith(log, "RetCode[7]");
  // CURLE_COULDNT_CONNECT is 7, hence RetCode[7]. Exactly one line is required, so a failure
  // logged twice also fails the test.
  ASSERT_EQ(lines.size(), 1u) << log;
  // [time][pid][tid][level][system][module][file][line][function][message]
  // The end-of-transfer checks live in the transfer context; the record names that file.
  EXPECT_NE(lines[0].find("[CURL][TransferContext.cpp]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("[Get][RetCode[7] ErrorMessage["), std::string::npos) << lines[0];
}

// Uses the library's exported functions directly, next to the object the fixture already holds.
TEST_F(WireFetchTest, ExportsMakeWorkingObjectsAndDestroyNullQuietly) {
  using Create = ILibCurl* (*)();
  using Destroy = void (*)(ILibCurl*);
  // Symbols are found by exact spelling, so both strings must match the names the library exports.
  auto create = reinterpret_cast<Create>(m_loader->m_dllLoader->GetSymbol("CreateModule"));
  auto destroy = reinterpret_cast<Destroy>(m_loader->m_dllLoader->GetSymbol("DestoryModule"));
  ASSERT_NE(create, nullptr);
  ASSERT_NE(destroy, nullptr);
  // Passes simply by returning; a crash here would end the test program.
  destroy(nullptr);
  ILibCurl* second = create();
  ASSERT_NE(second, nullptr);
  // A distinct address rules out one shared instance, which the destroy below would take away from
  // the fixture.
  EXPECT_NE(second, m_curl);
  EXPECT_NE(second->GetCurVersion().find("libcurl"), std::string::npos);
  // This object was created outside the fixture's loader, so the test hands it back itself, while
  // the library is still loaded.
  destroy(second);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
