// Resource files fetched again on the window's request: messages in request order, the last
// step of the progress, cancels, a request during a pass, a stop during a slow transfer, and
// failures that leave the rows and the local copy as they were.
#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <thread>
#include <utility>

#include "Plugins/MemoWeave/Note/Model/ResourceObject.h"
#include "base/SqlText.h"
#include "tests/Plugins/MemoWeave/support/RetryCloud.h"

using namespace notetest;
using SyncService::DownLoadCallback;
using SyncService::ResourceObject;

namespace {
namespace OLMAR_UNITY_ID {

// Content laid down at the file's path before a retry that must fail; reading the same text back
// afterwards proves that the failed download did not touch the local file.
const char* const kOldCopy = "the old local copy";

// Expected value is the whole percent less one, held between 0 and 99: 50 of 200 is 25, so 24; 1
// of 3 is 33, so 32; 250 of 100 is capped at 99. A total that is zero, tiny or not a number gives
// 0 whatever was received, so 0.05 of 0.05 is 0 and not 99.
TEST(RetryProgressCallback, PercentOfTheTransferLessOne) {
  struct Case {
    double total;
    double done;
    int progress;
  };
  const std::vector<Case> cases = {
      {0.05, 0.05, 0}, {0.05, 50, 0},  {200, 0.1, 0}, {0, 0, 0},      {200, 50, 24},
      {200, 200, 99},  {100, 1, 0},    {100, 2, 1},   {3, 1, 32},     {100, 250, 99},
      {100, std::numeric_limits<double>::infinity(), 99}, {std::numeric_limits<double>::quiet_NaN(), 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total));
    ResourceObject item;
    // Start from a value that no case expects, so that a callback which leaves the progress alone
    // fails the cases expecting 0 as well.
    item.SetProgress(77);
    EXPECT_EQ(DownLoadCallback(&item, c.total, c.done), 0);
    EXPECT_EQ(item.GetProgress(), c.progress);
  }
  // While frozen nothing moves; no object, no harm.
  ResourceObject frozen;
  frozen.SetProgress(99);
  // Without the freeze, 10 of 100 would pull the progress back from 99 to 9.
  frozen.progressFrozen = true;
  DownLoadCallback(&frozen, 100, 10);
  EXPECT_EQ(frozen.GetProgress(), 99);
  EXPECT_EQ(DownLoadCallback(nullptr, 100, 50), 0);
}

// One guid has no row at all and the other is complete. The first must end as failed without
// stopping the second, and both must appear in each progress message in the order of the request.
TEST_F(RetryCloud, AResourceWithoutRowFailsAloneAndMessagesKeepTheRequestOrder) {
  const std::string bytes = Bytes(30000, 1);
  auto file = PutFailedResource("r2", "txt", bytes);
  const auto resourceBefore = RowOf("Resource", "r2");
  // Elements without a text guid are skipped, other members ignored.
  helper->RetryDownloadingResource(
      R"({"resources":[{"guid":"missing"},{"name":"x"},{"guid":5},{"guid":"r2","extra":1}],"more":2})");
  WindowMsg last;
  ASSERT_TRUE(WaitSettled(&last));
  // Stop joins the helper's threads, so the messages, rows and requests read below can no longer
  // change.
  helper->Stop();

  const auto all = Sent(kProgressCmd);
  ASSERT_FALSE(all.empty());
  for (const auto& m : all) {
    const auto shown = ResourcesOf(m);
    ASSERT_EQ(shown.size(), 2u) << m.exdataText;
    EXPECT_EQ(shown[0].guid, "missing");
    EXPECT_EQ(shown[1].guid, "r2");
    // Code 12 marks a failed resource. The failure of its neighbour must not show on r2, not even
    // in a message sent on the way.
    EXPECT_NE(shown[1].resCode, 12) << m.exdataText;
  }
  // Compared as raw text, so the order of the members and the absence of spaces count too. A
  // failed resource goes back to progress 0, a finished one stands at 100.
  const std::string settled =
      R"({"resources":[{"guid":"missing","progress":0,"resCode":12},{"guid":"r2","progress":100,"resCode":3}]})";
  EXPECT_EQ(last.exdataText, settled);
  // The settled message is also the last one: nothing follows once both resources have reached a
  // final code.
  EXPECT_EQ(all.back().exdataText, settled);
  const Json::Value& msg = last.root["msg"];
  EXPECT_EQ(last.root["moduleId"].asInt(), 2);
  EXPECT_EQ(msg["resMsg"].asString(), " ");
  EXPECT_EQ(msg["resCode"].asInt(), 0);
  EXPECT_EQ(msg["recordIdTable"], Json::Value(Json::arrayValue));

  EXPECT_EQ(testsupport::ReadFile(file->path), bytes);
  // The file is there: its row says so; the resource row is untouched.
  EXPECT_EQ(RowOf("File", file->guid)["status"], "3");
  EXPECT_EQ(RowOf("Resource", "r2"), resourceBefore);
  // One download for two guids: the one without a row fails before the cloud disk is asked.
  EXPECT_EQ(cloud.RequestsTo(paths::kDownload).size(), 1u);
  EXPECT_TRUE(notetest::LogHas("Description Failed to query the local database. resource"));
  EXPECT_TRUE(notetest::LogHas("ResourceRetry quit"));
}

TEST_F(RetryCloud, ProgressStaysBelowAHundredUntilTheResourceIsDone) {
  const std::string text = Bytes(200000, 2);
  auto textFile = PutFailedResource("t1", "txt", text);
  auto pictureFile = PutFailedResource("p1", "jpg", Bytes(20000, 3), "thumb of p1");
  // The fault holds for one download and t1 leads the request, so the slowed body is the text
  // file's. It has to be slow for a progress between start and end to be seen.
  cloud.SetFault(paths::kDownload, Trickle(text.size(), 1500), 1);
  // The picture's thumbnail keeps it working for a second after its body has arrived.
  CloudFault slowThumb;
  slowThumb.transport.delayMs = 1000;
  cloud.SetFault(paths::kThumbPrefix, slowThumb, 1);
  helper->RetryDownloadingResource(Request({"t1", "p1"}).c_str());
  ASSERT_TRUE(WaitSettled(nullptr));
  helper->Stop();

  // For each guid, the pairs of code and progress in the order they were sent. The codes met here
  // are 0 for waiting, 1 for working and 3 for done.
  std::map<std::string, std::vector<std::pair<int, int>>> seen;
  for (const auto& m : Sent(kProgressCmd))
    for (const auto& r : ResourcesOf(m)) seen[r.guid].emplace_back(r.resCode, r.progress);
  for (const auto& guid : {"t1", "p1"}) {
    SCOPED_TRACE(guid);
    const auto& steps = seen[guid];
    ASSERT_FALSE(steps.empty());
    for (const auto& step : steps) {
      if (step.first == 0) {
        EXPECT_EQ(step.second, 0);
      }
      if (step.first == 1) {
        EXPECT_LT(step.second, 100);
      }
      if (step.first == 3) {
        EXPECT_EQ(step.second, 100);
      }
      EXPECT_NE(step.first, 12);
    }
    EXPECT_EQ(steps.back(), std::make_pair(3, 100));
  }
  // The bounds above would also hold for a jump from 0 straight to 99, so at least one working
  // step strictly between them is required.
  bool midway = false;
  for (const auto& step : seen["t1"]) midway = midway || (step.first == 1 && step.second > 0 && step.second < 99);
  EXPECT_TRUE(midway) << "the trickled body showed no progress on its way";
  // Before it was done the picture stood at 99 the whole time its thumbnail came, although the
  // thumbnail transfer reported through the same callback.
  const auto& picture = seen["p1"];
  // Counts from the end: first the closing (3, 100) pairs are skipped, then the unbroken run of
  // (1, 99) before them is counted. A history of (1, 40), (1, 99), (1, 99), (1, 99), (3, 100)
  // gives 3. A thumbnail transfer that moved the progress would break the run.
  std::size_t at99 = 0;
  auto it = picture.rbegin();
  while (it != picture.rend() && *it == std::make_pair(3, 100)) ++it;
  for (; it != picture.rend() && *it == std::make_pair(1, 99); ++it) ++at99;
  EXPECT_GE(at99, 3u);
  EXPECT_EQ(testsupport::ReadFile(pictureFile->thumbPath), "thumb of p1");
  EXPECT_EQ(testsupport::ReadFile(textFile->path), text);
  EXPECT_EQ(RowOf("File", textFile->guid)["status"], "3");
  EXPECT_EQ(RowOf("File", pictureFile->guid)["status"], "3");
}

// A cancel answers with the state each resource had at that moment and empties the list. It
// silences the window but does not break off a transfer that has begun.
TEST_F(RetryCloud, CancelAnswersWithThePreviousStatesAndSilencesProgress) {
  // Nothing pending: the reply's exdata is the JSON text null.
  helper->RetryCancelResource("");
  // Read without waiting: the reply has been sent by the time the cancel call returns.
  auto replies = Sent(kCancelCmd);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].exdataText, "null");
  EXPECT_EQ(replies[0].root["msg"]["resMsg"].asString(), " ");
  EXPECT_EQ(replies[0].root["msg"]["resCode"].asInt(), 0);

  const std::string slow = Bytes(200000, 4);
  auto working = PutFailedResource("r1", "txt", slow);
  auto queued = PutFailedResource("r2", "txt", Bytes(1000, 5));
  cloud.SetFault(paths::kDownload, Trickle(slow.size(), 1500), 1);
  helper->RetryDownloadingResource(Request({"r1", "r2"}).c_str());
  // The cancel has to land while r1 is being transferred and r2 still waits; otherwise the codes 1
  // and 0 in the reply below would depend on timing.
  ASSERT_TRUE(WaitWorking("r1"));
  helper->RetryCancelResource("{}");
  replies = Sent(kCancelCmd);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].exdataText, R"({"resources":[{"guid":"r1","resCode":1},{"guid":"r2","resCode":0}]})");

  // The transfer under way runs to its end, without a word to the window; the queued resource
  // is never asked for.
  ASSERT_TRUE(WaitUntil([&] { return RowOf("File", working->guid)["status"] == "3"; }, 10000));
  helper->Stop();
  EXPECT_EQ(testsupport::ReadFile(working->path), slow);
  EXPECT_EQ(RowOf("File", working->guid)["status"], "3");
  // The queued file's row still carries 11; a fetch would have set it to 3, as it did for r1.
  EXPECT_EQ(RowOf("File", queued->guid)["status"], "11");
  EXPECT_EQ(cloud.RequestsTo(paths::kDownload).size(), 1u);
  // Only messages after the cancel reply count here, since r1 did report progress before it.
  EXPECT_TRUE(Sent(kProgressCmd, replies[1].index).empty());
}

// The second request comes from another thread while r1 is still trickling in. The call has to
// hold its caller until the first pass is over, so the two lists are not mixed in one message.
TEST_F(RetryCloud, ARequestDuringAPassStartsOnceThatPassHasEnded) {
  const std::string slow = Bytes(200000, 6);
  const std::string quick = Bytes(3000, 7);
  auto first = PutFailedResource("r1", "txt", slow);
  auto second = PutFailedResource("r2", "txt", quick);
  cloud.SetFault(paths::kDownload, Trickle(slow.size(), 1500), 1);
  helper->RetryDownloadingResource(Request({"r1"}).c_str());
  ASSERT_TRUE(WaitWorking("r1"));

  // Set by the calling thread as soon as its request returns, from the messages sent up to then.
  // True means that r1 was already reported as done at that point.
  std::atomic<bool> firstDoneAtReturn{false};
  std::thread caller([&] {
    helper->RetryDownloadingResource(Request({"r2"}).c_str());
    for (const auto& m : Sent(kProgressCmd)) {
      const auto shown = ResourcesOf(m);
      if (shown.size() == 1 && shown[0].guid == "r1" && shown[0].resCode == 3) firstDoneAtReturn = true;
    }
  });
  caller.join();
  EXPECT_TRUE(firstDoneAtReturn.load()) << "the second request started before the first pass had ended";
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& m : Sent(kProgressCmd))
          if (m.exdataText.find("\"r2\"") != std::string::npos && Settled(m)) return true;
        return false;
      },
      10000));
  helper->Stop();

  // Every message belongs to one pass, and all of the first come before any of the second.
  std::size_t lastFirst = 0;
  // Starts at the largest value so that the first r2 message replaces it and later ones, with
  // higher indexes, do not. The comparison then sets the last r1 message against the earliest r2
  // message.
  std::size_t firstSecond = std::numeric_limits<std::size_t>::max();
  for (const auto& m : Sent(kProgressCmd)) {
    const auto shown = ResourcesOf(m);
    ASSERT_EQ(shown.size(), 1u) << m.exdataText;
    if (shown[0].guid == "r1")
      lastFirst = m.index;
    else
      firstSecond = std::min(firstSecond, m.index);
  }
  EXPECT_LT(lastFirst, firstSecond);
  EXPECT_EQ(testsupport::ReadFile(first->path), slow);
  EXPECT_EQ(testsupport::ReadFile(second->path), quick);
  EXPECT_EQ(RowOf("File", first->guid)["status"], "3");
  EXPECT_EQ(RowOf("File", second->guid)["status"], "3");
}

// Both ways of ending the helper must wait for the running transfer, drop the queued resource and
// leave no thread behind. Each round uses its own guids, such as ws and qs, so the rows of the
// first do not disturb the second.
TEST_F(RetryCloud, StopAndDestructionLetTheTransferEndAndJoinTheThreads) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destruction" : "Stop");
    const std::string tag = destroy ? "d" : "s";
    const std::string slow = Bytes(200000, destroy ? 8 : 9);
    auto working = PutFailedResource("w" + tag, "txt", slow);
    auto queued = PutFailedResource("q" + tag, "txt", Bytes(500, 10));
    cloud.ClearRequests();
    cloud.SetFault(paths::kDownload, Trickle(slow.size(), 1500), 1);
    // Messages of the earlier round stay in the controller, so the wait below looks only from this
    // position on.
    const std::size_t from = controller.MessageCount();
    helper->RetryDownloadingResource(Request({"w" + tag, "q" + tag}).c_str());
    ASSERT_TRUE(WaitWorking("w" + tag, from));
    if (destroy)
      helper.reset();
    else
      helper->Stop();
    // Taken right after the helper has ended; a thread that outlived it would raise the count
    // during the pause below.
    const std::size_t count = controller.MessageCount();

    // The transfer under way was not cut short: the whole file is there and its row says so.
    EXPECT_EQ(testsupport::ReadFile(working->path), slow);
    EXPECT_EQ(RowOf("File", working->guid)["status"], "3");
    EXPECT_EQ(RowOf("File", queued->guid)["status"], "11");
    EXPECT_EQ(cloud.RequestsTo(paths::kDownload).size(), 1u);
    // Both threads are gone: nothing more is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(controller.MessageCount(), count);

    if (!destroy) {
      // A stopped helper takes no request until it is set up again.
      helper->RetryDownloadingResource(Request({"q" + tag}).c_str());
      helper->Stop();
      EXPECT_EQ(controller.MessageCount(), count);
      EXPECT_EQ(cloud.RequestsTo(paths::kDownload).size(), 1u);
      EXPECT_TRUE(notetest::LogHas("resource retry stopped, request dropped"));
      // Init makes a stopped helper take requests again, which the next round depends on.
      ASSERT_TRUE(helper->Init());
    } else {
      helper = std::make_unique<SyncService::RetryHelper>();
      ASSERT_TRUE(helper->Init());
    }
  }
}

// Each case breaks one thing, retries, and expects code 12 with both rows, the old file and the
// missing thumbnail unchanged. The first two end at the local database, the other three in the
// exchange with the cloud.
TEST_F(RetryCloud, FailuresLeaveTheRowsAndTheLocalCopyAsTheyWere) {
  struct Case {
    const char* name;
    // Called after the resource, its file and its cloud copy have been set up, so it only has to
    // spoil one part of a working arrangement.
    std::function<void(const std::string& guid)> arrange;
    std::string log;
  };
  // The order matters: guids are numbered by position, and the log text of the second case names
  // f2. A case inserted before it must adjust that text.
  const std::vector<Case> cases = {
      {"no File row",
       [&](const std::string& g) { Cli("update Resource set fileID = 'nofile' where guid = " + SystemTool::SqlText::Literal(g) + ";"); },
       "Description Failed to query the local database. file"},
      {"deleted for good",
       [&](const std::string& g) { Cli("update Resource set deleted = -1 where guid = " + SystemTool::SqlText::Literal(g) + ";"); },
       "resource(f2).deleted = -1"},
      {"not on the cloud disk",
       [&](const std::string& g) {
         Cli("update File set metaid = '0123456789abcdef01234567' where guid = (select fileID from Resource where "
             "guid = " +
             SystemTool::SqlText::Literal(g) + ");");
       },
       "Download fail"},
      {"body cut",
       [&](const std::string&) {
         CloudFault cut;
         // The connection closes after 1000 of the 20000 bytes, so part of a body has arrived when
         // the download fails. That part must not end up in place of the old copy.
         cut.transport.closeAfterBytes = 1000;
         cloud.SetFault(paths::kDownload, cut, 1);
       },
       "Download fail"},
      {"token refused",
       [&](const std::string&) {
         cloud.SetFault(paths::kStsToken, notetest::Status(500));
       },
       "Download fail"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string guid = "f" + std::to_string(++n);
    auto file = PutFailedResource(guid, "jpg", Bytes(20000, n), "thumb", kOldCopy);
    c.arrange(guid);
    // Taken after the case has made its own changes to the rows, so that only what the retry does
    // can make a difference.
    const auto resourceBefore = RowOf("Resource", guid);
    const auto fileBefore = RowOf("File", file->guid);
    const std::size_t from = controller.MessageCount();
    helper->RetryDownloadingResource(Request({guid}).c_str());
    WindowMsg last;
    ASSERT_TRUE(WaitSettled(&last, from));
    helper->Stop();
    // Clears what a case has left, as the token fault is set without a count and could otherwise
    // spoil the next one.
    cloud.ClearFaults();
    ASSERT_TRUE(helper->Init());

    const auto shown = ResourcesOf(last);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].resCode, 12);
    EXPECT_EQ(shown[0].progress, 0);
    EXPECT_EQ(RowOf("Resource", guid), resourceBefore);
    EXPECT_EQ(RowOf("File", file->guid), fileBefore);
    EXPECT_EQ(testsupport::ReadFile(file->path), kOldCopy);
    EXPECT_FALSE(std::filesystem::exists(file->thumbPath));
    EXPECT_TRUE(notetest::LogHas(c.log));
  }
}

// Text that is not JSON starts no pass, while JSON without a usable list starts one that ends at
// once. Neither sends a message to the window or a request to the cloud, and null is accepted like
// empty text.
TEST_F(RetryCloud, RequestsWithNothingToFetchSendNothing) {
  // Not JSON: nothing starts.
  helper->RetryDownloadingResource("not json");
  helper->RetryDownloadingResource("");
  helper->RetryDownloadingResource(nullptr);
  // JSON without a usable list: the pass ends at once.
  for (const char* text : {"{}", R"({"resources":[]})", R"({"resources":{"guid":"a"}})", "[1,2]", "null"})
    helper->RetryDownloadingResource(text);
  // Waits for the passes that did start, so the zero counts below are final and the log holds
  // their closing line.
  helper->Stop();
  EXPECT_EQ(controller.MessageCount(), 0u);
  EXPECT_TRUE(cloud.Requests().empty());
  EXPECT_TRUE(notetest::LogHas("formatting failed"));
  EXPECT_TRUE(notetest::LogHas("ResourceRetry quit"));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
