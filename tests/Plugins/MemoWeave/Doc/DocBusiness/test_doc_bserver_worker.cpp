// What every document request shares: the URLs, the envelope check, the cloud's document counter
// and the diagnosis of a transport failure, against the stand-in cloud.
#include <gtest/gtest.h>

#include "Plugins/MemoWeave/Doc/DocBusiness/DocBServerWorker.h"
#include "Plugins/MemoWeave/Doc/DocBusiness/DocURL.h"
#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/SyncStore.h"
#include "tests/Plugins/MemoWeave/support/DocFixture.h"
#include "tests/Plugins/MemoWeave/support/NotePassCloud.h"

using namespace SyncService;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

// A helper that returns a value cannot use ASSERT, so text that does not parse is reported with
// its content and a null value is handed on.
Json::Value Parsed(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(Json::Reader().parse(text, v)) << text;
  return v;
}

class DocBServerWorkerTest : public notetest::DocFixture {
 protected:
  void SetUp() override {
    DocFixture::SetUp();
    ASSERT_TRUE(server.Init());
  }
  void TearDown() override {
    // The day source is shared by all workers, and one test sets a lambda that refers to its own
    // local variable. Clearing it here keeps later tests from calling it.
    DocBServerWorker::SetDiagnosisDay(nullptr);
    DocFixture::TearDown();
  }
  DocBServerWorker server;
};

TEST(DocURLTest, EveryPathJoinsTheHostAsGiven) {
  DocURL& u = DocURL::instance();
  const char* const suffixes[] = {"/tbusiness/sync/getSyncState", "/tbusiness/sync/getSyncChunk",
                                  "/tbusiness/sync/createSync",   "/tbusiness/sync/updateSync",
                                  "/tbusiness/sync/deleteSync",   "/tbusiness/document/get",
                                  "/tbusiness/document/getBatch", "/tbusiness/document/getList"};
  for (const std::string host : {"https://h.example", "https://h.example/", ""}) {
    // Setting another host first shows that each URL is built anew and not appended to or kept
    // from the last call.
    u.SetHost("stale");
    u.SetHost(host);
    const std::string* urls[] = {&u.m_getSyncStateUrl, &u.m_getSyncChunkUrl, &u.m_createSyncUrl,
                                 &u.m_updateSyncUrl,   &u.m_deleteSyncUrl,   &u.m_documentGetUrl,
                                 &u.m_documentGetBatchUrl, &u.m_documentGetListUrl};
    EXPECT_EQ(u.m_host, host);
    // Host and path are joined without any tidying: a host ending in a slash gives two slashes in
    // a row, and an empty host leaves the bare path. Both arrays must list the URLs in the same
    // order.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(*urls[i], host + suffixes[i]);
  }
}

TEST(DocCheckResCode, TheEnvelopeAsThePartReadsIt) {
  // What counts is the value, not how it is written: 0.0 passes as 0, while 1.5 is refused and so
  // is 4294967296, which is 2 to the power 32 and too large for an int. A code of -1 means that
  // none could be read; otherwise the reply's own code is passed on, with msg as the text only
  // when the code is not 0 and msg is a string.
  struct Case {
    const char* reply;
    bool ok;
    int code;
    const char* text;
  } cases[] = {
      {R"({"msg":"x"})", false, -1, "json has not code"},
      {R"({"code":"0"})", false, -1, "json.code not an integer"},
      {R"({"code":true})", false, -1, "json.code not an integer"},
      {R"({"code":1.5})", false, -1, "json.code not an integer"},
      {R"({"code":4294967296})", false, -1, "json.code not an integer"},
      {R"({"code":null})", false, -1, "json.code not an integer"},
      {R"({"code":0.0})", true, 0, ""},
      {R"({"code":0,"msg":"ignored"})", true, 0, ""},
      {R"({"code":23000,"msg":"x"})", false, 23000, "x"},
      {R"({"code":23000,"msg":5})", false, 23000, ""},
      {R"([{"code":0}])", false, -1, "json has not code"},
      {R"(7)", false, -1, "json has not code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // Both outputs start with values that no case expects, so a path that forgets to write one is
    // caught, including success, which must empty the text.
    int code = 99;
    std::string text = "stale";
    EXPECT_EQ(DocBServerWorker::CheckResCode(Parsed(c.reply), code, text), c.ok);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(text, c.text);
    // The form without outputs has to come to the same verdict as the one above.
    EXPECT_EQ(DocBServerWorker::CheckResCode(Parsed(c.reply), std::string("u")), c.ok);
  }
}

TEST_F(DocBServerWorkerTest, SyncStateReadsTheDocumentCounterOrLeavesItAlone) {
  for (int i = 0; i < 3; ++i)
    cloud.SeedElement(notetest::kOpenId, standin::cloud::kSyncDocuments, "documents",
                      Parsed("{\"guid\":\"d" + std::to_string(i) + "\",\"name\":\"a.pdf\"}"));
  // A counter cannot be negative, so finding -5 later shows that the call did not write to it.
  long long count = -5;
  ASSERT_TRUE(server.GetSyncState(count));
  EXPECT_EQ(count, 3);
  const auto requests = cloud.RequestsTo(paths::kSyncState);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "{\"type\":2}");
  EXPECT_EQ(requests[0].Header("openId"), notetest::kOpenId);
  EXPECT_EQ(requests[0].Header("token"), notetest::kToken);
  EXPECT_EQ(requests[0].Header("source"), "4");
  EXPECT_EQ(requests[0].Header("version"), "3006000.20240321171112");
  // Only a part is looked for, since the header may also name a character set.
  EXPECT_NE(requests[0].Header("Content-Type").find("application/json"), std::string::npos);

  // An object as data is enough for success, even with no usable counter: for "12" as text the
  // call returns true and count stays at -5. A caller must therefore give count a sensible value
  // beforehand. Data of another type, a non-zero code or an unreadable reply fails.
  struct Reply {
    const char* name;
    standin::cloud::CloudFault fault;
    bool ok;
    long long count;
  } replies[] = {
      {"a counter", notetest::Answer(0, Parsed(R"({"updateCount":12})")), true, 12},
      {"an empty data", notetest::Answer(0, Json::Value(Json::objectValue)), true, -5},
      {"a counter as text", notetest::Answer(0, Parsed(R"({"updateCount":"12"})")), true, -5},
      {"data null", notetest::Answer(0, Json::Value()), false, -5},
      {"data an array", notetest::Answer(0, Parsed("[1]")), false, -5},
      {"code 401", notetest::Answer(401, Parsed(R"({"updateCount":12})")), false, -5},
      {"a non-object reply", [] {
         standin::cloud::CloudFault f = notetest::Answer(0, Parsed(R"({"updateCount":12})"));
         f.nonObjectRoot = true;
         return f;
       }(), false, -5},
      {"no JSON", [] {
         standin::cloud::CloudFault f;
         f.transport.malformedBody = true;
         return f;
       }(), false, -5},
  };
  for (const auto& r : replies) {
    SCOPED_TRACE(r.name);
    cloud.ClearFaults();
    // The fault applies to one request, and the faults are cleared before each row so that none
    // carries over.
    cloud.SetFault(paths::kSyncState, r.fault, 1);
    count = -5;
    EXPECT_EQ(server.GetSyncState(count), r.ok);
    EXPECT_EQ(count, r.count);
  }
  // An envelope's 401 is only logged: the window hears of an expired token from the HTTP status.
  EXPECT_TRUE(WindowMessages("TOKEN_EXPIRE").empty());
  EXPECT_TRUE(UsageEvents("W688|10259").empty());
  EXPECT_TRUE(notetest::LogHas("check result ["));
}

TEST_F(DocBServerWorkerTest, AnHttp401TellsTheWindowAndReportsTheFailure) {
  cloud.SetFault(paths::kSyncState, notetest::Status(401), 1);
  long long count = 0;
  EXPECT_FALSE(server.GetSyncState(count));
  EXPECT_EQ(WindowMessages("TOKEN_EXPIRE").size(), 1u);
  const auto events = UsageEvents("W688|10259");
  // The index on the next line needs this to stop the test when no event was reported.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["value"]["fail_reason"].asInt(), 401);
  EXPECT_TRUE(notetest::LogHas("fail ,http code:401"));
  // No transport failure: nothing to diagnose.
  EXPECT_EQ(cloud.RequestsTo(paths::kSyncState).size(), 1u);
}

TEST_F(DocBServerWorkerTest, AWorkerWithoutItsModuleSendsNothing) {
  // Init is not called, so there is no module to send through. The call must fail before any
  // request and leave count alone.
  DocBServerWorker empty;
  long long count = 4;
  EXPECT_FALSE(empty.GetSyncState(count));
  EXPECT_EQ(count, 4);
  // True comes back here although nothing could be sent, so the result does not prove that a
  // diagnosis reached the network.
  EXPECT_TRUE(empty.DiagnosticLibcurl(7 + 1000));
  EXPECT_TRUE(cloud.Requests().empty());
}

TEST_F(DocBServerWorkerTest, ATransportFailureIsDiagnosedOncePerCodeAndDayWithoutSecretsInTheTrace) {
  std::string day = "2031-05-01";
  // The lambda refers to the local variable, so assigning to day later moves the worker to another
  // date without waiting.
  DocBServerWorker::SetDiagnosisDay([&day] { return day; });
  // The map is shared by all workers and outlives a test; an entry left by an earlier one could
  // suppress the diagnosis expected here.
  DocBServerWorker::m_errcodeMap.clear();
  // Code 0 is no transport failure, so nothing is sent.
  EXPECT_FALSE(server.DiagnosticLibcurl(0));
  EXPECT_TRUE(cloud.Requests().empty());

  cloud.SetFault(paths::kSyncState, notetest::Cut(), -1);
  long long count = 0;
  // The first failure sends one more request to the same path as its diagnosis and notes the day
  // under its code. The second and third find that entry and send only their own request, which
  // makes 3 + 1 = 4.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(server.GetSyncState(count));
  EXPECT_EQ(cloud.RequestsTo(paths::kSyncState).size(), 4u);  // three passes and one diagnosis
  ASSERT_EQ(DocBServerWorker::m_errcodeMap.size(), 1u);
  EXPECT_EQ(DocBServerWorker::m_errcodeMap.begin()->second, day);
  day = "2031-05-02";
  EXPECT_FALSE(server.GetSyncState(count));
  // The noted day no longer matches, so this pass is diagnosed again: 4 + 1 + 1 = 6 requests.
  EXPECT_EQ(cloud.RequestsTo(paths::kSyncState).size(), 6u);
  // Another code on the same day has a diagnosis of its own.
  cloud.Stop();
  // With the cloud stopped the connection itself fails, which gives a different code from a reply
  // that was cut, and so a second entry in the map.
  EXPECT_FALSE(server.GetSyncState(count));
  EXPECT_EQ(DocBServerWorker::m_errcodeMap.size(), 2u);

  EXPECT_TRUE(notetest::LogHas("fail ,libcurl code:"));
  EXPECT_TRUE(notetest::LogHas("openId: ***"));
  const std::string log = notetest::LogText();
  // The trace of the diagnosis shows the headers, so the token must not appear anywhere in the log
  // and the id only in its masked form.
  EXPECT_EQ(log.find(notetest::kToken), std::string::npos);
  EXPECT_EQ(log.find(std::string("openId: ") + notetest::kOpenId), std::string::npos);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
