// What a document pass tells the window: the phase messages with their guids, one progress
// message per finished document, and the pass's result; every form checked with jq.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Common/Model/ElementFactory.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocToFrame.h"
#include "Plugins/MemoWeave/Doc/DocSyncParam.h"
#include "tests/Plugins/MemoWeave/support/DocFixture.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using SyncService::Doc_Sync_Param;
using SyncService::DocToFrame;
using DocPtr = std::shared_ptr<SyncService::Document>;

// The value differs from the default of 5 that Doc gives each document, so the number in a message
// tells its source: progress carries the document's 5, the end of a phase the account's 7.
constexpr long long kAccountUsn = 7;

// Status and dispatch action get the same value, so a result is filed under the action the
// document was requested with. The file object is attached because a result also reads the file's
// error code.
DocPtr Doc(const std::string& guid, int action, int64_t usn = 5) {
  DocPtr d = SyncService::ElementFactory::MakeDocument(1);
  d->file = SyncService::ElementFactory::MakeNoteFile(1);
  d->guid = guid;
  d->localDataStatus = action;
  d->dispatchAction = action;
  d->updateSequenceNum = usn;
  return d;
}

using testsupport::Jq;

// A pass is played by hand in the order the engine needs: SyncStart, then for each direction the
// progress totals, the begin message, one SetResult per document and the end message, and last
// SyncFinish. The controller collects what was sent, and Sent turns it into lines that can be
// compared.
class DocToFramePass : public notetest::DocFixture {
 protected:
  void SetUp() override {
    DocFixture::SetUp();
    SyncService::DocAccountHelper::instance().m_localUser->documentUSN = kAccountUsn;
    // Clearing comes last, so the first recorded message is the test's own.
    controller.Clear();
  }

  // Each window message as "cmd|exdata", progress as "cmd|type|total|finish|exdata".
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& m : controller.Messages()) {
      const Json::Value v = Parse(m.text);
      const Json::Value& msg = v["msg"];
      std::string line = msg["cmd"].asString() + "|";
      // Only progress messages have a type, so its presence picks the longer form. exdata is
      // compared as raw text, which makes the order of its keys part of the expectation: they come
      // alphabetically.
      if (msg.isMember("type"))
        line += msg["type"].asString() + "|" + std::to_string(msg["total"].asInt()) + "|" +
                std::to_string(msg["finish"].asInt()) + "|";
      out.push_back(line + msg["exdata"].asString());
    }
    return out;
  }
};

TEST_F(DocToFramePass, EveryFormAsTheWindowReadsIt) {
  REQUIRE_PROGRAM("jq");
  DocToFrame frame;
  Doc_Sync_Param param(SyncService::DOC_POLL_SYNC);
  // Two documents are requested but only "a" gets a result, so progress reads 1 of 2 and the end
  // message names "a" alone.
  param.request.cloudList = {Doc("a", 32), Doc("b", 33)};
  frame.SyncStart(param);
  frame.InitCloudProgress(param.request.cloudList, true);
  frame.SendDownloadBeginMsg(true);
  frame.SetResult(param.request.cloudList.front(), true, param);
  frame.SendDownloadEndMsg(true);
  // The quote in the guid has to survive two layers of escaping, because exdata is JSON text
  // stored as a string inside the JSON message.
  frame.SendRefreshGuidUIMsg("w\"1");
  const auto messages = controller.Messages();
  // Start, one progress, success and refresh make four; SyncStart and InitCloudProgress send
  // nothing themselves.
  ASSERT_EQ(messages.size(), 4u);
  // The task id of the start message is checked only for being a number, while progress must carry
  // 0.
  EXPECT_TRUE(Jq(messages[0].text,
                 R"(.moduleId==2 and .msg.cmd=="DOWNLOAD_DOCUMENT_START" and .msg.exdata==" " and .msg.resMsg==" " )"
                 R"(and .msg.resCode==0 and .msg.recordIdTable==[] and (.msg.taskId|type)=="number")"))
      << messages[0].text;
  EXPECT_TRUE(Jq(messages[1].text,
                 R"(.moduleId==2 and .msg.cmd=="DOCUMENT_SYNC_PROGRESS" and .msg.moduleId==2 and .msg.type=="download" )"
                 R"(and .msg.total==2 and .msg.finish==1 and .msg.resCode==0 and .msg.resMsg=="success" )"
                 R"(and .msg.taskId==0 and (.msg.exdata|fromjson)=={"documents":["a"],"lastUpdateCount":5})"))
      << messages[1].text;
  // lastUpdateCount is 7 here but 5 in the progress message above, the account's number against
  // the document's.
  EXPECT_TRUE(Jq(messages[2].text,
                 R"(.msg.cmd=="DOWNLOAD_DOCUMENT_SUCCESS" and .msg.resMsg==" " and .msg.recordIdTable==[] )"
                 R"(and (.msg.exdata|fromjson)=={"documents":["a"],"lastUpdateCount":7})"))
      << messages[2].text;
  EXPECT_TRUE(Jq(messages[3].text,
                 R"(.msg.cmd=="LOCAL_DOCUMENT_MODIFY" and (.msg.exdata|fromjson)=={"documents":["w\"1"],"lastUpdateCount":7})"))
      << messages[3].text;
  for (const auto& m : messages) {
    EXPECT_FALSE(m.flag1);
    EXPECT_FALSE(m.flag2);
  }
  // The frame keeps the last refresh text and the last progress text apart, so sending one does
  // not overwrite the other.
  EXPECT_EQ(frame.m_lastRefreshText, messages[3].text);
  EXPECT_EQ(frame.m_lastProgressText, messages[1].text);
}

TEST_F(DocToFramePass, PhasesAsOneTable) {
  const std::string u = std::to_string(kAccountUsn);
  // The action decides where a guid is listed: 33 and 23 under "remove", 34 and 24 under "delete",
  // the other actions in this table directly under "documents".
  struct Result {
    const char* guid;
    int action;
    bool ok;
  };
  // Within an end message guids are grouped by ascending action, not by arrival. In the first case
  // "a" fails with 32 and then "b" with 31, so the message lists b, a while failedDownloads keeps
  // a, b.
  struct Case {
    const char* name;
    SyncService::NOTE_DOC_MSG pass;
    std::vector<Result> cloud;  // the pass's cloud list; its results in this order
    // Goes to the progress, begin and end calls alike; false selects the recycle-bin message
    // names. In a poll the ordinary start and end messages are sent as well, in a first sync they
    // are not.
    bool live;
    std::vector<Result> local;  // uploads after the cloud phase
    // The complete list in exact order, so an extra or missing message fails the case as much as a
    // wrong one.
    std::vector<std::string> sent;
    std::vector<std::string> failedDownloads;
    std::vector<std::string> failedUploads;
  } cases[] = {
      {"a phase with only failures", SyncService::DOC_POLL_SYNC, {{"a", 32, false}, {"b", 31, false}}, true, {},
       {"DOWNLOAD_DOCUMENT_START| ", "DOCUMENT_SYNC_PROGRESS|download|2|1|{\"documents\":[\"a\"],\"lastUpdateCount\":5}",
        "DOCUMENT_SYNC_PROGRESS|download|2|2|{\"documents\":[\"b\"],\"lastUpdateCount\":5}",
        "DOWNLOAD_DOCUMENT_FAILED|{\"documents\":[\"b\",\"a\"],\"lastUpdateCount\":" + u + "}"},
       {"a", "b"}, {}},
      {"a phase without results", SyncService::DOC_POLL_SYNC, {}, true, {}, {"DOWNLOAD_DOCUMENT_SUCCESS| "}, {}, {}},
      {"recycle bin in a first sync", SyncService::DOC_FIRST_SYNC, {{"r", 33, true}, {"s", 33, false}}, false, {},
       {"DOWNLOAD_DOCUMENT_RECYCLE_BIN_START| ",
        "DOWNLOAD_DOCUMENT_RECYCLE_BIN_PROGRESS|download|2|1|{\"lastUpdateCount\":5,\"remove\":{\"documents\":[\"r\"]}}",
        "DOWNLOAD_DOCUMENT_RECYCLE_BIN_PROGRESS|download|2|2|{\"lastUpdateCount\":5,\"remove\":{\"documents\":[\"s\"]}}",
        "DOWNLOAD_DOCUMENT_RECYCLE_BIN_SUCCESS|{\"lastUpdateCount\":" + u + ",\"remove\":{\"documents\":[\"r\"]}}",
        "DOWNLOAD_DOCUMENT_RECYCLE_BIN_SUCCESS|{\"lastUpdateCount\":" + u + ",\"remove\":{\"documents\":[\"s\"]}}"},
       {"s"}, {}},
      {"recycle bin in a poll: announced under both names", SyncService::DOC_POLL_SYNC, {{"r", 33, true}, {"s", 33, false}},
       false, {},
       {"DOWNLOAD_DOCUMENT_RECYCLE_BIN_START| ", "DOWNLOAD_DOCUMENT_START| ",
        "DOWNLOAD_DOCUMENT_RECYCLE_BIN_PROGRESS|download|2|1|{\"lastUpdateCount\":5,\"remove\":{\"documents\":[\"r\"]}}",
        "DOWNLOAD_DOCUMENT_RECYCLE_BIN_PROGRESS|download|2|2|{\"lastUpdateCount\":5,\"remove\":{\"documents\":[\"s\"]}}",
        "DOWNLOAD_DOCUMENT_RECYCLE_BIN_SUCCESS|{\"lastUpdateCount\":" + u + ",\"remove\":{\"documents\":[\"r\"]}}",
        "DOWNLOAD_DOCUMENT_RECYCLE_BIN_SUCCESS|{\"lastUpdateCount\":" + u + ",\"remove\":{\"documents\":[\"s\"]}}",
        "DOWNLOAD_DOCUMENT_SUCCESS|{\"lastUpdateCount\":" + u + ",\"remove\":{\"documents\":[\"r\"]}}",
        "DOWNLOAD_DOCUMENT_FAILED|{\"lastUpdateCount\":" + u + ",\"remove\":{\"documents\":[\"s\"]}}"},
       {"s"}, {}},
      {"totals leave out 34, which reports no progress", SyncService::DOC_POLL_SYNC,
       {{"c", 34, true}, {"b", 32, true}, {"a", 31, true}}, true,
       // Uploads of a pass with cloud changes report no progress either.
       {{"g1", 21, true}, {"g2", 23, true}, {"g3", 24, true}, {"g4", 22, false}},
       {"DOWNLOAD_DOCUMENT_START| ", "DOCUMENT_SYNC_PROGRESS|download|2|1|{\"documents\":[\"b\"],\"lastUpdateCount\":5}",
        "DOCUMENT_SYNC_PROGRESS|download|2|2|{\"documents\":[\"a\"],\"lastUpdateCount\":5}",
        "DOWNLOAD_DOCUMENT_SUCCESS|{\"delete\":{\"documents\":[\"c\"]},\"documents\":[\"a\",\"b\"],\"lastUpdateCount\":" + u + "}",
        "UPLOAD_DOCUMENT_START| ",
        "UPLOAD_DOCUMENT_SUCCESS|{\"delete\":{\"documents\":[\"g3\"]},\"documents\":[\"g1\"],\"lastUpdateCount\":" + u +
            ",\"remove\":{\"documents\":[\"g2\"]}}",
        "UPLOAD_DOCUMENT_FAILED|{\"documents\":[\"g4\"],\"lastUpdateCount\":" + u + "}"},
       {}, {"g4"}},
      {"uploads report progress only without cloud changes", SyncService::DOC_POLL_SYNC, {}, true,
       {{"u1", 21, true}, {"u2", 24, true}, {"u3", 36, false}},
       {"DOWNLOAD_DOCUMENT_SUCCESS| ", "UPLOAD_DOCUMENT_START| ",
        "DOCUMENT_SYNC_PROGRESS|upload|2|1|{\"documents\":[\"u1\"],\"lastUpdateCount\":5}",
        "DOCUMENT_SYNC_PROGRESS|upload|2|2|{\"documents\":[\"u3\"],\"lastUpdateCount\":5}",
        "UPLOAD_DOCUMENT_SUCCESS|{\"delete\":{\"documents\":[\"u2\"]},\"documents\":[\"u1\"],\"lastUpdateCount\":" + u + "}",
        "UPLOAD_DOCUMENT_FAILED|{\"documents\":[\"u3\"],\"lastUpdateCount\":" + u + "}"},
       {}, {"u3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller.Clear();
    DocToFrame frame;
    Doc_Sync_Param param(c.pass);
    for (const Result& r : c.cloud) param.request.cloudList.push_back(Doc(r.guid, r.action));
    for (const Result& r : c.local) param.request.localList.push_back(Doc(r.guid, r.action));
    frame.SyncStart(param);
    // Without cloud documents the phase is neither counted nor begun, yet its end is still
    // announced below. That is where the lone DOWNLOAD_DOCUMENT_SUCCESS with a blank exdata comes
    // from.
    if (!c.cloud.empty()) {
      frame.InitCloudProgress(param.request.cloudList, c.live);
      frame.SendDownloadBeginMsg(c.live);
      // The iterator walks the request list in step with the table, so each result is given for
      // the very object that was requested.
      auto it = param.request.cloudList.begin();
      for (const Result& r : c.cloud) frame.SetResult(*it++, r.ok, param);
    }
    frame.SendDownloadEndMsg(c.live);
    if (!c.local.empty()) {
      // Deletions are left out of the total: u1 (21), u2 (24) and u3 (36) count as 2, and u2 sends
      // no progress of its own.
      frame.InitLocalProgress(param.request.localList);
      frame.SendUploadBeginMsg();
      auto it = param.request.localList.begin();
      for (const Result& r : c.local) frame.SetResult(*it++, r.ok, param);
      frame.SendUploadEndMsg();
    }
    // SyncFinish adds no window message; each expected list ends with the end message of the last
    // phase.
    frame.SyncFinish(param);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(std::vector<std::string>(param.response.failedDownloads.begin(), param.response.failedDownloads.end()),
              c.failedDownloads);
    EXPECT_EQ(std::vector<std::string>(param.response.failedUploads.begin(), param.response.failedUploads.end()),
              c.failedUploads);
    // One failure in either direction is enough to make the whole pass a failure.
    EXPECT_EQ(param.response.result, c.failedDownloads.empty() && c.failedUploads.empty());
    // The collected guids must be gone after the pass, or a frame used again would announce them a
    // second time.
    EXPECT_TRUE(frame.m_downloadsDone.empty() && frame.m_downloadsFailed.empty());
    EXPECT_TRUE(frame.m_uploadsDone.empty() && frame.m_uploadsFailed.empty());
  }
}

TEST_F(DocToFramePass, ResultsReportTheirCodesAndThePassItsWholeSeconds) {
  DocToFrame frame;
  Doc_Sync_Param param(SyncService::DOC_POLL_SYNC);
  param.request.cloudList = {Doc("a", 32)};
  frame.SyncStart(param);
  DocPtr d = param.request.cloudList.front();
  // The document and its file carry different codes, and both are reported: 401 gives the window
  // notice and the first event, 2301 the second event with its fixed text.
  d->errorCode = 401;
  d->file->errorCode = 2301;
  frame.SetResult(d, false, param);
  EXPECT_EQ(WindowMessages("TOKEN_EXPIRE").size(), 1u);
  const auto events = UsageEvents("W688|10259");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["value"]["fail_info"].asString(), "download file md5 check failed");
  // The pass's seconds are truncated; no event can stand in for the time passing.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  frame.SyncFinish(param);
  // At least 2.5 seconds have passed, which rounding would turn into 3. The check holds as long as
  // the rest of the pass adds less than half a second.
  EXPECT_EQ(param.response.elapsedSeconds, 2);
  EXPECT_FALSE(param.response.result);
}

TEST_F(DocToFramePass, TwoPoolThreadsFileResultsAtOnce) {
  constexpr int kEach = 200;
  DocToFrame frame;
  Doc_Sync_Param param(SyncService::DOC_POLL_SYNC);
  // Each thread has its own documents; what they share is the frame and the param, so those are
  // what the frame must protect.
  std::vector<DocPtr> docs[2];
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < kEach; ++i) {
      docs[t].push_back(Doc("t" + std::to_string(t) + "-" + std::to_string(i), 32));
      param.request.cloudList.push_back(docs[t].back());
    }
  frame.SyncStart(param);
  // The total is set before the threads start, since every progress message carries it.
  frame.InitCloudProgress(param.request.cloudList, true);
  std::thread threads[2];
  for (int t = 0; t < 2; ++t)
    threads[t] = std::thread([&, t] {
      // Even indexes succeed and odd ones fail, so each thread adds 100 failures and the two
      // together 200, which equals kEach.
      for (int i = 0; i < kEach; ++i) frame.SetResult(docs[t][i], i % 2 == 0, param);
    });
  for (auto& th : threads) th.join();
  // Both threads are joined by now, so the members can be read without a lock. A lost insert would
  // bring the sum below 400.
  EXPECT_EQ(frame.m_downloadsDone[32].size() + frame.m_downloadsFailed[32].size(), 2u * kEach);
  EXPECT_EQ(param.response.failedDownloads.size(), static_cast<std::size_t>(kEach));
  EXPECT_EQ(frame.m_finish.value(), 2 * kEach);
  // Every finish count from 1 to the total was sent once.
  std::set<int> finishes;
  // No begin or end message was sent, so all the recorded messages are progress. A set folds
  // repeats: had both threads sent the same count, fewer than 400 values would remain.
  for (const auto& m : controller.Messages()) finishes.insert(Parse(m.text)["msg"]["finish"].asInt());
  EXPECT_EQ(finishes.size(), static_cast<std::size_t>(2 * kEach));
  EXPECT_EQ(*finishes.rbegin(), 2 * kEach);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
