/*
 * Drives the download message processor against the bench's cloud and checks three results
 * together: the bytes of the stored file, the records logged, and the retry messages put on the
 * queue. The bench sets up the folder and the cloud, a fault or document shapes the reply, and
 * RunCycle plays the message through and returns the retries it saw as text. Failures are told
 * apart by whether trying again is worth it: a failed transfer, unreadable body or bad code is
 * retried, a good code without usable data is not. The last test calls the retry policy directly,
 * without a download.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Plugins/ParamDepot/Module/MsgCenter/DownLoadConfigMsgProc.h"
#include "outside/cloud/CloudJson.h"
#include "tests/Plugins/ParamDepot/support/CfgLog.h"
#include "tests/Plugins/ParamDepot/support/DownloadBench.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using standin::cloud::PollingFault;
using standin::cloud::PollingRoutes;

const std::string kDownload = ServiceConfigNS::MSG_DEF_DOWNLOAD_CONFIG_SERVICECONFIG;
// What a good earlier download left; every failure must leave it byte for byte.
const std::string kPrevious = R"({"generalSets":[{"status":1,"cycle":9,"unit":1}],"chileModelSets":[]})";
constexpr int kTries = 4;  // the first and three retries

// The two members beside the sets, one of them with non-ASCII text, are there to show that storing
// keeps the whole document in UTF-8, not just the part the parser reads.
Json::Value ServedDocument() {
  Json::Value doc;
  standin::cloud::ParseJson(
      R"({"pollingStatus":1,"note":"Grüße","generalSets":[{"status":1,"cycle":12,"unit":1}],"chileModelSets":[]})",
      doc);
  return doc;
}

// Builds the expected notices as command, priority and failure count. Retried(2) gives the
// download command followed by "1 1" and then by "1 2"; the count starts at 1 because a message is
// queued again only after its first failure.
std::vector<std::string> Retried(int count) {
  std::vector<std::string> out;
  for (int failTimes = 1; failTimes <= count; ++failTimes) out.push_back(kDownload + " 1 " + std::to_string(failTimes));
  return out;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The transfers of a try back to back (a failed transfer is made twice), the tries a retry delay
// apart.
void ExpectTrySpacing(const std::vector<standin::cloud::ServedSpan>& spans, int kTransfersPerTry) {
  // Guards the indexing below. With two transfers a try there must be 8 spans, and try 1 then owns
  // spans 2 and 3 while span 1 ends the try before it.
  ASSERT_EQ(spans.size(), static_cast<std::size_t>(kTries * kTransfersPerTry));
  for (int t = 0; t < kTries; ++t) {
    const auto& first = spans[static_cast<std::size_t>(t * kTransfersPerTry)];
    const auto& last = spans[static_cast<std::size_t>(t * kTransfersPerTry + kTransfersPerTry - 1)];
    // With one transfer a try, first and last are the same span, so the difference is not positive
    // and the check holds by itself; it only bites where a failed transfer is repeated.
    EXPECT_LT(Seconds(last.start - first.end), 0.5) << "try " << t << ": the second transfer waited";
    // Try 0 has nothing before it, and the index below would be -1.
    if (t == 0) continue;
    const auto& before = spans[static_cast<std::size_t>(t * kTransfersPerTry - 1)];
    const double gap = Seconds(first.start - before.end);
    // The delay is measured from the end of the previous try's last transfer. The lower bound
    // gives 0.05 s for clock differences, the upper one 2 s for a slow machine.
    EXPECT_GE(gap, cfgtest::kShortRetrySeconds - 0.05) << "try " << t;
    EXPECT_LT(gap, cfgtest::kShortRetrySeconds + 2.0) << "try " << t;
  }
}

// One faulty reply and what must follow from it. The flag retried picks the branch of checks, and
// transfersPerTry counts only there: a reply that is not retried is checked for a single request
// instead.
struct ReplyCase {
  const char* name;
  bool faulted;
  PollingFault fault;
  bool retried;
  int transfersPerTry;
  std::vector<std::string> records;  // error records the cycle writes, each as a piece
};

TEST(DownloadTest, RepliesOfTheConfigurationService) {
  const std::vector<ReplyCase> cases{
      {"HTTP 500 with a JSON body", true, PollingFault::Http500Json, true, 2,
       {"Req failed", "Req failed respond:{\"code\":500"}},
      {"a body that is not JSON", true, PollingFault::NotJson, true, 1,
       {"Parse requested data error:[", "Req failed for invalid Respond"}},
      {"\"code\" as text", true, PollingFault::CodeAsText, true, 1,
       {"unexpected code : 0", "Req failed for invalid Respond"}},
      {"\"code\" 500", true, PollingFault::Code500, true, 1, {"unexpected code : 500"}},
      {"no \"code\"", true, PollingFault::NoCode, true, 1, {"Code does not exist"}},
      {"no answer", true, PollingFault::NoAnswer, true, 2, {"Req failed", "Req failed respond:"}},
      {"no \"data\"", true, PollingFault::NoData, false, 1, {"data does not exist", "GetConfigData faild"}},
      {"a null \"data\"", true, PollingFault::NullData, false, 1, {"Data is empty", "GetConfigData faild"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own bench and processor, so requests and failure counts of one case
    // cannot leak into the next.
    cfgtest::DownloadBench bench;
    ASSERT_TRUE(bench.started);
    testsupport::WriteFile(bench.folder.stored, kPrevious);
    bench.cloud.SetPollingFault(c.fault);
    cfgtest::LogWindow log;
    ServiceConfigNS::DownLoadConfigMsgProc proc(testsupport::BinDir());
    const std::vector<std::string> taken = bench.RunCycle(proc);

    EXPECT_EQ(testsupport::ReadFile(bench.folder.stored), kPrevious);
    for (const auto& piece : c.records) EXPECT_TRUE(log.Has(cfgtest::kError, piece)) << piece;
    // What separates the branches is whether the service gave a good code. Without one the message
    // goes round again; with one, missing or null data is taken as the service's answer and ends
    // the cycle.
    if (c.retried) {
      // Three retries carry the counts 1 to 3. The fourth failure raises the count to 4, which is
      // over the limit of 3, so it leaves the abort record and no message.
      EXPECT_EQ(taken, Retried(3));
      EXPECT_TRUE(log.Has(cfgtest::kError, "Retry abort times over 3 for failTimes:4"));
      ExpectTrySpacing(bench.cloud.ServedSpans(), c.transfersPerTry);
    } else {
      EXPECT_TRUE(taken.empty());
      // An empty queue alone would not rule out a second transfer within the same try, so the
      // requests are counted as well.
      EXPECT_EQ(bench.cloud.RequestsTo(PollingRoutes::kPollingDetail).size(), 1u);
      // The whole reply goes to the level-0 record, never to an error.
      EXPECT_TRUE(log.Has(cfgtest::kTrace, "[ERROR][resp:{")) << "level-0 record";
      EXPECT_FALSE(log.Has(cfgtest::kError, "Retry"));
    }
  }
}

// An empty object counts as data and replaces the earlier file with "{}", unlike missing or null
// data, which leaves that file alone.
TEST(DownloadTest, TheDocumentIsStoredCompact) {
  struct Case {
    const char* name;
    bool emptyData;
    std::string stored;
  };
  const std::vector<Case> cases{
      {"the served document", false, standin::cloud::WriteJson(ServedDocument())},
      {"an empty object as data", true, "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfgtest::DownloadBench bench;
    ASSERT_TRUE(bench.started);
    testsupport::WriteFile(bench.folder.stored, kPrevious);
    bench.cloud.SetPollingDocument(ServedDocument());
    if (c.emptyData) bench.cloud.SetPollingFault(PollingFault::EmptyData);
    ServiceConfigNS::DownLoadConfigMsgProc proc(testsupport::BinDir());
    EXPECT_TRUE(bench.RunCycle(proc).empty());
    const std::string stored = testsupport::ReadFile(bench.folder.stored);
    EXPECT_EQ(stored, c.stored);
    // The served document has no space or line break inside its strings, so one found here could
    // only come from formatting. Adding such text to ServedDocument would break this check.
    EXPECT_EQ(stored.find_first_of(" \n"), std::string::npos) << stored;

    const auto requests = bench.cloud.RequestsTo(PollingRoutes::kPollingDetail);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json;charset=UTF-8");
  }
}

TEST(DownloadTest, NoTransferModuleBesideTheProgram) {
  cfgtest::DownloadBench bench;
  ASSERT_TRUE(bench.started);
  testsupport::WriteFile(bench.folder.stored, kPrevious);
  cfgtest::LogWindow log;
  // A fresh directory holds no module, so loading fails before a request can be made; the tries
  // still have to run through the same retry count.
  ServiceConfigNS::DownLoadConfigMsgProc proc(testsupport::MakeTempDir("nomodule") + "/");
  EXPECT_EQ(bench.RunCycle(proc), Retried(3));

  // Counted rather than merely looked for, because the two failures differ in number: one load for
  // the processor, but one failed request for each of the four tries.
  int loadFailures = 0;
  int requestFailures = 0;
  for (const auto& text : log.At(cfgtest::kError)) {
    if (testsupport::Has(text, "GetModule Curl failed for m_pCurl nullptr from path")) ++loadFailures;
    if (testsupport::Has(text, "Req failed for m_pCurl == nullptr")) ++requestFailures;
  }
  EXPECT_EQ(loadFailures, 1) << "the module is loaded once, not again at the retries";
  EXPECT_EQ(requestFailures, kTries);
  EXPECT_TRUE(log.Has(cfgtest::kError, "Retry abort times over 3 for failTimes:4"));
  EXPECT_TRUE(bench.cloud.RequestsTo(PollingRoutes::kPollingDetail).empty());
  EXPECT_EQ(testsupport::ReadFile(bench.folder.stored), kPrevious);
}

// The count in the message is the one before the present failure. SendRetryMsg adds one and then
// compares: 3 becomes 4 and is dropped, 2 becomes 3 and is still queued.
TEST(DownloadTest, RetryPolicyOnTheMessageCount) {
  struct Case {
    const char* name;
    std::int64_t failTimes;
    std::vector<std::string> taken;
    std::string record;
  };
  const std::vector<Case> cases{
      {"a message that failed three times before is not retried", 3, {}, "Retry abort times over 3 for failTimes:4"},
      {"one that failed twice gets its last retry", 2, {kDownload + " 1 3"}, "Retry abort times over 3 for failTimes:4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfgtest::DownloadBench bench;
    ASSERT_TRUE(bench.started);
    bench.cloud.SetPollingFault(PollingFault::Code500);
    cfgtest::LogWindow log;
    ServiceConfigNS::DownLoadConfigMsgProc proc(testsupport::BinDir());
    ServiceConfigNS::tagServiceConfigMsg_ msg;
    msg.cmd = kDownload;
    msg.failTimes = c.failTimes;
    proc.SendRetryMsg(msg);
    std::vector<std::string> taken;
    // The first wait has to outlast the retry delay; the later ones only make sure nothing
    // follows. Messages taken here are not handed back to the processor, so a retry cannot cause
    // another one.
    for (std::string next = cfgtest::TakeWithin(3500); next != "none"; next = cfgtest::TakeWithin(800))
      taken.push_back(next);
    EXPECT_EQ(taken, c.taken);
    if (c.taken.empty()) { EXPECT_TRUE(log.Has(cfgtest::kError, c.record)); }
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
