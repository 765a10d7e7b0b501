// A settled pass run by the pool against the stand-in: downloads two at a time, the recycle-bin
// batch on its own, uploads in order on the first client, skipped documents, the stop of a pass,
// and the stored USN held below a cloud change that nothing recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Doc/DocPool/DocClient.h"
#include "Plugins/MemoWeave/Doc/DocPool/DocPool.h"
#include "Plugins/MemoWeave/Doc/DocPool/DownloadDoc.h"
#include "Plugins/MemoWeave/Doc/DocPool/UploadDoc.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocToFrame.h"
#include "Plugins/MemoWeave/Doc/DocSyncParam.h"
#include "tests/Plugins/MemoWeave/support/DocServerFixture.h"
#include "tests/support/TestBytes.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
namespace paths = standin::cloud::paths;
using notetest::DocPtr;
using SyncService::Doc_Sync_Param;
using standin::cloud::CloudFault;

// Puts hand-made cloud and local documents into a Doc_Sync_Param, lets pool.Start run the pass to
// its end and then looks at the window's messages, the response's failure lists, the files and
// rows, and the stored USN. Start blocks, so the stop test runs it on a thread of its own. The USN
// begins at 5 and goes to the cloud's 20, or stays below the lowest change that was not recorded.
// Pool and frame live for one test, while the control state, rows and faults carry over between
// the cases of a table and are reset there.
class DocPoolTest : public notetest::DocServerFixture {
 public:
  void SetUp() override {
    DocServerFixture::SetUp();
    ASSERT_TRUE(pool.Init(nullptr, &frame));
    // 5 stored and 20 in the cloud leave a gap, so a pass that moves the USN can be told from one
    // that holds it.
    Local().documentUSN = 5;
    SyncService::DocAccountHelper::instance().m_cloudUser->documentUSN = 20;
    controller.Clear();
  }
  void TearDown() override {
    // The pool stops before the base fixture is torn down, as its clients work with what that
    // fixture provides.
    pool.Stop();
    DocServerFixture::TearDown();
  }

  // A cloud document with its file, as the conflict step leaves it.
  DocPtr CloudDoc(const std::string& guid, int action, int64_t usn, const std::string& bytes = "cloud bytes") {
    DocPtr d = MakeDoc(guid, action == SyncService::DOWNLOAD_LOGIC_DELETE ? 0 : 1, action);
    // Without file details here, the download has to ask the cloud for them, which is the request
    // a later test makes fail.
    d->file = nullptr;
    d->name = guid + ".pdf";
    d->mime = "pdf";
    d->documentKey = cloud.SeedFile(notetest::kOpenId, d->name, bytes, 3, "pdf");
    d->domainAddr = cloud.FileServiceUrl();
    d->updateSequenceNum = usn;
    return d;
  }
  // A new local document with its file, read as the pass reads it.
  DocPtr LocalDoc(const std::string& guid, int action = SyncService::UPLOAD_ADD) {
    const std::string path = documents + guid + "/" + guid + ".pdf";
    fs::create_directories(documents + guid);
    testsupport::WriteFile(path, "local " + guid);
    std::string md5;
    // md5sum prints the digest first, so the first 32 characters are the checkSum stored for the
    // file just written.
    testsupport::RunProgram({"md5sum", path}, &md5);
    Cli("insert into Document (guid, deleted, updateSequenceNum, createTime, updateTime, name, mime, documentSize, "
        "fileID, dirty) values ('" + guid + "', 1, -1, 1, 2, '" + guid + ".pdf', 'pdf', 5, 'f-" + guid + "', 1);"
        "insert into File (guid, status, path, fileSize, checkSum, fileCreateTime, metaType, mimeType) values ('f-" +
        guid + "', 1, '" + path + "', 5, '" + md5.substr(0, 32) + "', 0, 3, 'pdf');");
    // Reading the row back through CheckDocTable gives the object a real pass would have. The list
    // may hold documents left by earlier cases, hence the search by guid.
    std::list<DocPtr> list;
    SyncService::UploadDoc().CheckDocTable(list);
    for (const DocPtr& d : list)
      if (d->guid == guid) {
        // Set after reading, so a case can force an action such as 25 that has no handler.
        d->localDataStatus = action;
        return d;
      }
    ADD_FAILURE() << guid;
    return nullptr;
  }

  // The window's messages in order, progress left out.
  std::vector<std::string> Cmds() {
    std::vector<std::string> out;
    for (const auto& m : controller.Messages()) {
      const std::string cmd = Parse(m.text)["msg"]["cmd"].asString();
      // Only this exact name is left out; DOWNLOAD_DOCUMENT_RECYCLE_BIN_PROGRESS stays in the
      // list.
      if (cmd != "DOCUMENT_SYNC_PROGRESS") out.push_back(cmd);
    }
    return out;
  }

  // Declared before the pool, which is given a pointer to it: members are destroyed in reverse
  // order, so the frame outlives the pool.
  SyncService::DocToFrame frame;
  SyncService::DocPool pool;
};

TEST_F(DocPoolTest, PassesAsTheWindowSeesThem) {
  struct Case {
    const char* name;
    std::function<void(DocPoolTest&, Doc_Sync_Param&)> fill;
    std::vector<std::string> cmds;
    std::vector<std::string> failed;  // downloads and uploads
    bool usnStored;
  } cases[] = {
      {"both lists empty", [](DocPoolTest&, Doc_Sync_Param&) {}, {}, {}, false},
      {"only recycle-bin moves",
       [](DocPoolTest& t, Doc_Sync_Param& p) { p.request.cloudList.push_back(t.CloudDoc("bin", 33, 8)); },
       {"DOWNLOAD_DOCUMENT_RECYCLE_BIN_START", "DOWNLOAD_DOCUMENT_START", "DOWNLOAD_DOCUMENT_RECYCLE_BIN_PROGRESS",
        "DOWNLOAD_DOCUMENT_RECYCLE_BIN_SUCCESS", "DOWNLOAD_DOCUMENT_SUCCESS"},
       {}, true},
      {"uploads only",
       [](DocPoolTest& t, Doc_Sync_Param& p) { p.request.localList.push_back(t.LocalDoc("up")); },
       {"UPLOAD_DOCUMENT_START", "UPLOAD_DOCUMENT_SUCCESS"}, {}, true},
      {"actions without handler are filed as failed",
       [](DocPoolTest& t, Doc_Sync_Param& p) {
         // No handler takes 35 or 25. Both documents are filed as failed, and that is enough for
         // the USN to move on to 20; the download side still ends in success because nothing is
         // filed there.
         p.request.cloudList.push_back(t.CloudDoc("c35", 35, 9));
         p.request.localList.push_back(t.LocalDoc("l25", 25));
       },
       // Neither id is a download's, so both are filed with the uploads.
       {"DOWNLOAD_DOCUMENT_START", "DOWNLOAD_DOCUMENT_SUCCESS", "UPLOAD_DOCUMENT_START", "UPLOAD_DOCUMENT_FAILED"},
       {"c35", "l25"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller.Clear();
    // Both the row and the object in memory go back to 5; otherwise a case would start from the 20
    // stored by the one before.
    Cli("update User set documentUSN = 5;");
    Local().documentUSN = 5;
    Doc_Sync_Param param(SyncService::DOC_POLL_SYNC);
    c.fill(*this, param);
    const std::size_t cloudSize = param.request.cloudList.size(), localSize = param.request.localList.size();
    pool.Start(param);
    EXPECT_EQ(Cmds(), c.cmds);
    std::vector<std::string> failed(param.response.failedDownloads.begin(), param.response.failedDownloads.end());
    failed.insert(failed.end(), param.response.failedUploads.begin(), param.response.failedUploads.end());
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(param.response.result, c.failed.empty());
    EXPECT_EQ(param.request.cloudList.size(), cloudSize);
    EXPECT_EQ(param.request.localList.size(), localSize);
    // Only the case with both lists empty stays at 5: without work, the pass does not store a USN.
    EXPECT_EQ(Local().documentUSN, c.usnStored ? 20 : 5);
  }
  EXPECT_TRUE(notetest::LogHas("can not find msgID :35 ,guid c35"));
  EXPECT_TRUE(notetest::LogHas("can not find msgID :25 ,guid l25"));
}

TEST_F(DocPoolTest, TwoDownloadsRunAtOnceAndTheEndFollowsTheLast) {
  // 120000 bytes at 4096 a step are 30 steps of 10 ms, about 0.3 seconds a download, long enough
  // for two to be seen side by side.
  CloudFault slow;
  slow.transport.trickleBytes = 4096;
  slow.transport.trickleIntervalMs = 10;
  cloud.SetFault(paths::kDownload, slow);
  Doc_Sync_Param param(SyncService::DOC_POLL_SYNC);
  for (int i = 0; i < 4; ++i)
    param.request.cloudList.push_back(CloudDoc("d" + std::to_string(i), 32, 6 + i, testsupport::Pattern(120000, i)));
  cloud.ClearServedSpans();
  pool.Start(param);
  EXPECT_TRUE(param.response.result);
  std::vector<standin::cloud::ServedSpan> spans;
  for (const auto& s : cloud.ServedSpans())
    if (s.path == paths::kDownload) spans.push_back(s);
  ASSERT_EQ(spans.size(), 4u);
  // Two spans overlap when each starts before the other ends: 0 to 300 and 100 to 400 do, as 0 <
  // 400 and 100 < 300. One such pair is enough.
  bool overlap = false;
  for (std::size_t i = 0; i < spans.size(); ++i)
    for (std::size_t j = i + 1; j < spans.size(); ++j)
      overlap = overlap || (spans[i].start < spans[j].end && spans[j].start < spans[i].end);
  EXPECT_TRUE(overlap);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(fs::exists(documents + "d" + std::to_string(i) + "/d" + std::to_string(i) + ".pdf"));
  const auto cmds = Cmds();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.back(), "DOWNLOAD_DOCUMENT_SUCCESS");
  // d3 is the last document of the list, and the closing message has to name it.
  EXPECT_EQ(Parse(controller.Messages().back().text)["msg"]["exdata"].asString().find("d3") != std::string::npos, true);
  EXPECT_TRUE(notetest::LogHas("/4]"));
}

TEST_F(DocPoolTest, SkippedAndUnrecordedChangesHoldTheUsn) {
  struct Case {
    const char* name;
    std::function<void(DocPoolTest&, Doc_Sync_Param&)> fill;
    // The USN expected after the pass; -1 marks the sync-off case, which has its own conditions
    // below.
    long long usn;
  } cases[] = {
      {"recorded failures do not hold it",
       [](DocPoolTest& t, Doc_Sync_Param& p) {
         t.cloud.SetFault(paths::kFileInfo, [] {
           CloudFault f;
           f.transport.status = 500;
           return f;
         }());
         p.request.cloudList.push_back(t.CloudDoc("rec", 32, 9));
       },
       20},
      {"a recycle-bin lookup that fails holds it below its change",
       [](DocPoolTest& t, Doc_Sync_Param& p) {
         // No file and no local row stand behind this guid, so moving it to the recycle bin fails
         // without a record. Its USN is 12, so 11 is stored, although the cloud is at 20 and the
         // list also holds a document at 15.
         DocPtr bare = MakeDoc("unknown", 0, 33);
         bare->file = nullptr;
         bare->updateSequenceNum = 12;
         p.request.cloudList.push_back(t.CloudDoc("fine", 32, 15));
         p.request.cloudList.push_back(bare);
       },
       11},
      {"sync switched off skips and holds",
       [](DocPoolTest& t, Doc_Sync_Param& p) {
         p.request.cloudList.push_back(t.CloudDoc("off", 32, 14));
         p.request.localList.push_back(t.LocalDoc("offup"));
         // Switched off only after both lists are filled, so the documents are skipped in the pass
         // itself.
         t.control->SetControl(SyncService::NoteControlInfo::SyncOff);
       },
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the status 500 set by the first case, which would otherwise make the later downloads
    // fail too.
    cloud.ClearFaults();
    control->SetControl(SyncService::NoteControlInfo::SyncOn);
    Cli("update User set documentUSN = 5;");
    Local().documentUSN = 5;
    SyncService::DocAccountHelper::instance().m_cloudUser->documentUSN = 20;
    Doc_Sync_Param param(SyncService::DOC_POLL_SYNC);
    c.fill(*this, param);
    pool.Start(param);
    if (c.usn >= 0) {
      EXPECT_EQ(Local().documentUSN, c.usn);
    }
    if (c.usn < 0) {
      // Sync off: neither filed nor counted, and no USN moves past them.
      EXPECT_TRUE(param.response.failedDownloads.empty());
      EXPECT_TRUE(param.response.failedUploads.empty());
      // Both documents are still counted as remaining: a skipped one is not ticked off.
      EXPECT_EQ(frame.m_passRemaining.value(), 2);
      // The skipped download has USN 14, so at most 13 may be stored; a higher value would pass
      // over its change.
      EXPECT_LE(Local().documentUSN, 13);
      EXPECT_FALSE(fs::exists(documents + "off/off.pdf"));
    }
  }
  control->SetControl(SyncService::NoteControlInfo::SyncOn);
}

TEST_F(DocPoolTest, ALogoutPassUploadsOnTheFirstClientOnly) {
  // Transfers are stopped beforehand, and the upload of a logout pass has to get through all the
  // same.
  pool.StopCurlTask();
  Doc_Sync_Param param(SyncService::DOC_LOGOUT_SYNC);
  param.request.cloudList.push_back(CloudDoc("skipped", 32, 9));
  param.request.localList.push_back(LocalDoc("sent"));
  pool.Start(param);
  EXPECT_FALSE(fs::exists(documents + "skipped"));
  EXPECT_EQ(cloud.RequestsTo(paths::kDownload).size(), 0u);
  // Both columns at 0 show that the upload was written back to the row.
  EXPECT_EQ(Cli("select dirty, localDataStatus from Document where guid = 'sent';"), "0|0\n");
  EXPECT_TRUE(param.response.failedUploads.empty());
  pool.StartCurlTask();
}

TEST_F(DocPoolTest, AStopDuringASlowBatchLetsThePassReturn) {
  CloudFault slow;
  slow.transport.trickleBytes = 1024;
  slow.transport.trickleIntervalMs = 20;
  cloud.SetFault(paths::kDownload, slow);
  Doc_Sync_Param param(SyncService::DOC_POLL_SYNC);
  // 60000 bytes at 1024 a step are 59 steps of 20 ms, about 1.2 seconds each. Six documents, two
  // at a time, keep the batch busy for some 3.5 seconds, so the stop lands in the middle.
  for (int i = 0; i < 6; ++i)
    param.request.cloudList.push_back(CloudDoc("s" + std::to_string(i), 32, 6 + i, testsupport::Pattern(60000, i)));
  param.request.localList.push_back(LocalDoc("late"));
  std::future<void> pass = std::async(std::launch::async, [&] { pool.Start(param); });
  ASSERT_TRUE(WaitUntil([&] { return !cloud.RequestsTo(paths::kDownload).empty(); }, 10000));
  // Ends the running transfers first, so that the pool's threads are not held up by the slow
  // downloads when Stop is called.
  pool.StopCurlTask();
  pool.Stop();
  ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The upload after the stop found no client and was neither sent nor filed.
  EXPECT_EQ(Cli("select dirty from Document where guid = 'late';"), "1\n");
  // The stopped batch left documents undone, so the USN must not reach the cloud's 20.
  EXPECT_LT(Local().documentUSN, 20);
}

TEST_F(DocPoolTest, AHandlerThatThrowsIsFiledAsFailed) {
  // A client whose handler is missing: dispatching to it throws inside the handler call.
  struct Case {
    const char* name;
    bool upload;
  } cases[] = {{"a download", false}, {"an upload", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Poco::SharedPtr<SyncService::DocClient> client(new SyncService::DocClient());
    ASSERT_TRUE(client->Init(nullptr));
    Doc_Sync_Param param(SyncService::DOC_POLL_SYNC);
    DocPtr d = c.upload ? LocalDoc("thrownup") : CloudDoc("throwndown", 32, 9);
    ASSERT_NE(d, nullptr);
    // Set by hand because Process is called directly, without the steps Start takes before it.
    d->dispatchAction = d->localDataStatus;
    if (c.upload)
      client->m_uploadDoc = nullptr;
    else
      client->m_downloadDoc = nullptr;
    // Process files failures through this pointer. param belongs to one round of the loop, so the
    // pointer is cleared again before param goes.
    pool.m_syncParam = &param;
    EXPECT_FALSE(pool.Process(client, d));
    pool.m_syncParam = nullptr;
    const auto& failed = c.upload ? param.response.failedUploads : param.response.failedDownloads;
    EXPECT_EQ(std::vector<std::string>(failed.begin(), failed.end()), std::vector<std::string>{d->guid});
    EXPECT_TRUE((c.upload ? param.response.failedDownloads : param.response.failedUploads).empty());
  }
  EXPECT_TRUE(notetest::LogHas("Poco exception :"));
  // Neither handler ran: nothing reached the cloud.
  EXPECT_TRUE(cloud.RequestsTo(paths::kFileInfo).empty());
  EXPECT_TRUE(cloud.RequestsTo(paths::kPreUpload).empty());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
