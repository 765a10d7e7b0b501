// The user's single download over the stand-in cloud: the window's messages for each outcome, a
// cancel, the progress throttle and a stop in the middle.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Doc/DocRecover/DocRecover.h"
#include "outside/cloud/CloudPaths.h"
#include "tests/Plugins/MemoWeave/support/DocPassFixture.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
using SyncService::DocMgr_Msg;
using SyncService::DocRecover;

class DocRecoverTest : public notetest::DocPassFixture {
 public:
  void SetUp() override {
    DocPassFixture::SetUp();
    controller.SetPrinter([this](const std::string& line) {
      if (line.find("SendMsg") == std::string::npos || line.find("\"progress\"") == std::string::npos) return;
      std::lock_guard<std::mutex> lock(m_mutex);
      m_progressAt.emplace_back(std::chrono::steady_clock::now(), line);
    });
    bytes.assign(48 * 1024, 'd');
    for (std::size_t i = 0; i < bytes.size(); i += 97) bytes[i] = static_cast<char>('a' + i % 23);
    CloudDoc("g1", "report.pdf", bytes);
    ASSERT_TRUE(Poll());
    path = documents + "g1/report.pdf";
    ASSERT_EQ(testsupport::ReadFile(path), bytes);
    fs::remove(path);  // the download must fetch it again
    controller.Clear();
  }
  void TearDown() override {
    controller.SetPrinter(nullptr);
    DocPassFixture::TearDown();
  }

  static DocMgr_Msg Request(const std::string& exdataJson, SyncService::NOTE_DOC_MSG id = SyncService::ACTIVE_DOWNLOAD) {
    return DocMgr_Msg(id, R"({"cmd":"ACTIVE_DOWNLOAD_DOCUMENT","taskId":7,"exdata":)" + exdataJson + "}");
  }
  // The "msg" members of each message this request sent, in order.
  std::vector<Json::Value> Sent() {
    std::vector<Json::Value> out;
    for (const auto& m : WindowMessages("ACTIVE_DOWNLOAD_DOCUMENT")) {
      Json::Value v;
      Json::Reader().parse(m.text, v);
      EXPECT_EQ(v["moduleId"].asInt(), 2);
      EXPECT_EQ(v["msg"]["taskId"].asInt(), 7);  // the request's members are echoed
      out.push_back(v["msg"]);
    }
    return out;
  }
  // Waits for the result message: the first with a progress of 100, or one with a code.
  bool WaitForResult(int timeoutMs = 20000) {
    return WaitUntil([&] {
      for (const auto& m : Sent())
        if (m["resCode"].asInt() != 0 || m["progress"].asInt() == 100) return true;
      return false;
    }, timeoutMs);
  }
  std::vector<std::chrono::steady_clock::time_point> ProgressTimes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::chrono::steady_clock::time_point> out;
    for (const auto& p : m_progressAt) {
      const std::size_t at = p.second.find("\"progress\":");
      const int value = std::atoi(p.second.c_str() + at + 11);
      if (value > 0 && value < 100) out.push_back(p.first);
    }
    return out;
  }
  void ClearProgress() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progressAt.clear();
  }
  void Trickle() {
    standin::cloud::CloudFault slow;
    slow.transport.trickleBytes = 1024;
    slow.transport.trickleIntervalMs = 25;
    cloud.SetFault(standin::cloud::paths::kDownload, slow);
  }

  std::string bytes;
  std::string path;

 private:
  std::mutex m_mutex;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> m_progressAt;
};

// Each outcome of a request: the first start message, then the result with its code and text.
TEST_F(DocRecoverTest, ResultCodesOfEachOutcome) {
  const std::string key = Rows("select documentKey from Document where guid = 'g1';").at(0).at(0);
  struct Case {
    const char* what;
    std::string exdata;
    std::function<void(DocRecoverTest&)> before;
    int code;
    const char* text;
  } cases[] = {
      {"downloaded", R"("g1")", [](DocRecoverTest&) {}, 0, "success"},
      {"exdata missing", "", [](DocRecoverTest&) {}, 4, "request param error"},
      {"exdata not a text", "12", [](DocRecoverTest&) {}, 4, "request param error"},
      {"exdata empty", R"("")", [](DocRecoverTest&) {}, 4, "request param error"},
      {"no such row", R"("nosuch")", [](DocRecoverTest&) {}, 5, "local db record error"},
      {"file gone from the cloud", R"("g1")",
       [key](DocRecoverTest& t) { t.cloud.DropFile(key); },
       3, "unknown reason"},
      {"token refused", R"("g1")",
       [](DocRecoverTest& t) {
         standin::cloud::CloudFault refused;
         refused.replaceEnvelope = true;
         refused.envelopeCode = 401;
         refused.envelopeMsg = "token expired";
         t.cloud.SetFault(standin::cloud::paths::kFileInfo, refused);
       },
       2, "auth error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    c.before(*this);
    controller.Clear();
    DocRecover recover;
    ASSERT_TRUE(recover.Init(nullptr));
    const std::string text = c.exdata.empty() ? R"({"cmd":"ACTIVE_DOWNLOAD_DOCUMENT","taskId":7})"
                                              : Request(c.exdata).content;
    EXPECT_TRUE(recover.Start(DocMgr_Msg(SyncService::ACTIVE_DOWNLOAD, text)));
    ASSERT_TRUE(WaitForResult());
    recover.Stop(DocMgr_Msg(SyncService::DOC_MSG_UNKNOWN, ""));  // lets the destructor wait for the end
    const auto sent = Sent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.front()["resCode"].asInt(), 0);
    EXPECT_EQ(sent.front()["progress"].asInt(), 0);
    const Json::Value& result = sent.back().isMember("progress") ? sent.back() : sent[sent.size() - 2];
    EXPECT_EQ(result["resCode"].asInt(), c.code);
    EXPECT_EQ(result["resMsg"].asString(), c.text);
    EXPECT_EQ(result["progress"].asInt(), c.code == 0 ? 100 : 0);
    EXPECT_EQ(fs::exists(path), c.code == 0);
    if (c.code == 0) {
      EXPECT_EQ(testsupport::ReadFile(path), bytes);
    }
    // The event follows the result message.
    ASSERT_TRUE(WaitUntil([&] { return !UsageEvents("W688|10085").empty(); }, 10000));
    EXPECT_EQ(UsageEvents("W688|10085").size(), 1u);
    EXPECT_EQ(UsageEvents("W688|10085").back()["value"]["result"].asInt(), c.code == 0 ? 1 : 0);
  }
}

// A cancel while the body arrives: the cancel message (no progress member), no result, and the
// good local copy never replaced by a partial one.
TEST_F(DocRecoverTest, CancelMidTransferSendsNoResult) {
  Trickle();
  DocRecover recover;
  recover.Init(nullptr);
  recover.Start(Request(R"("g1")"));
  ASSERT_TRUE(WaitUntil([&] { return !ProgressTimes().empty(); }, 20000));
  recover.Stop(Request(R"("g1")", SyncService::ACTIVE_DOWNLOAD_CANCEL));
  EXPECT_TRUE(notetest::LogHas("Active Download Doc End ,guid :g1 ,ret:0", 20000));
  for (const auto& m : Sent()) EXPECT_FALSE(m["progress"].asInt() == 100 || m["resCode"].asInt() != 0);
  bool cancel = false;
  for (const auto& m : Sent()) cancel = cancel || !m.isMember("progress");
  EXPECT_TRUE(cancel);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(UsageEvents("W688|10085").empty());
}

// Cancel returns once the aborted download is over, so the next request gets a download of its
// own and its own result, not the aborted one's.
TEST_F(DocRecoverTest, ARequestAfterACancelGetsItsOwnDownload) {
  Trickle();
  const std::size_t logFrom = notetest::LogText().size();  // the log holds the earlier tests' lines
  const auto logNow = [logFrom] { return notetest::LogText().substr(logFrom); };
  DocRecover recover;
  recover.Init(nullptr);
  recover.Start(Request(R"("g1")"));
  ASSERT_TRUE(WaitUntil([&] { return !ProgressTimes().empty(); }, 20000));
  recover.Stop(Request(R"("g1")", SyncService::ACTIVE_DOWNLOAD_CANCEL));
  controller.Clear();
  recover.Start(Request(R"("g1")"));
  ASSERT_TRUE(WaitForResult());
  const auto sent = Sent();
  ASSERT_GE(sent.size(), 2u);
  const Json::Value& result = sent.back().isMember("progress") ? sent.back() : sent[sent.size() - 2];
  EXPECT_EQ(result["resCode"].asInt(), 0);
  EXPECT_EQ(result["progress"].asInt(), 100);
  EXPECT_EQ(testsupport::ReadFile(path), bytes);
  ASSERT_TRUE(WaitUntil([&] { return !UsageEvents("W688|10085").empty(); }, 10000));
  EXPECT_EQ(UsageEvents("W688|10085").size(), 1u);
  // The cancelled transfer really aborted (the next request's start did not undo the cancel), and
  // the result came from a second download.
  ASSERT_TRUE(
      WaitUntil([&] { return logNow().find("Active Download Doc End ,guid :g1 ,ret:1") != std::string::npos; }));
  EXPECT_EQ(notetest::Occurrences(logNow(), "Active Download Doc End ,guid :g1 ,ret:0"), 1);
  EXPECT_EQ(notetest::Occurrences(logNow(), "Active Download Doc Start ,guid :g1"), 2);
}

TEST_F(DocRecoverTest, CancelWithNothingRunningSendsNothing) {
  DocRecover recover;
  recover.Init(nullptr);
  EXPECT_TRUE(recover.Stop(Request(R"("g1")", SyncService::ACTIVE_DOWNLOAD_CANCEL)));
  EXPECT_TRUE(notetest::LogHas("no task is running"));
  EXPECT_TRUE(Sent().empty());
}

// A slow body: progress at most every 200 ms, below 100, and a second download reports its own.
TEST_F(DocRecoverTest, ProgressIsThrottledAndComesForEachDownload) {
  Trickle();
  DocRecover recover;
  recover.Init(nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    fs::remove(path);
    ClearProgress();
    controller.Clear();
    recover.Start(Request(R"("g1")"));
    ASSERT_TRUE(WaitForResult());
    const auto times = ProgressTimes();
    EXPECT_GE(times.size(), 2u);
    for (std::size_t i = 1; i < times.size(); ++i)
      EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(199));
    EXPECT_EQ(testsupport::ReadFile(path), bytes);
    // The download's last steps follow its result message; a Start before they end starts
    // nothing. Stop waits for them.
    recover.Stop(DocMgr_Msg(SyncService::DOC_MSG_UNKNOWN, ""));
  }
}

// The plug-in stops during a download: the stop's own message, then nothing more.
TEST_F(DocRecoverTest, StopMidDownloadEndsWithoutResult) {
  Trickle();
  auto recover = std::make_unique<DocRecover>();
  recover->Init(nullptr);
  recover->Start(Request(R"("g1")"));
  ASSERT_TRUE(WaitUntil([&] { return !ProgressTimes().empty(); }, 20000));
  controller.Clear();
  recover->Stop(DocMgr_Msg(SyncService::DOC_MSG_UNKNOWN, ""));
  recover.reset();  // waits for the download to end
  const auto all = controller.Messages();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().text, R"({"moduleId":2,"msg":{"resCode":0,"resMsg":"success"}})");
  for (const auto& m : all) EXPECT_EQ(m.text.find("\"progress\":100"), std::string::npos);
  EXPECT_TRUE(UsageEvents("W688|10085").empty());
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
