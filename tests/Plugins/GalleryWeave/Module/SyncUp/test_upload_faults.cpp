// Faults at every request of an upload: the failed task leaves no corrupt item in the cloud and
// keeps its row's upload mark; once the fault clears, the picture arrives once, byte-exact.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "tests/Plugins/GalleryWeave/support/UploadFixture.h"
#include "tests/support/ShortTimeoutCopy.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::albumpaths;
using standin::cloud::CloudFault;

class UploadFaults : public albumtest::UploadTest {
 protected:
  // A fatal failure in the base set-up only returns from that function, so it has to be asked for
  // here before album is used. The thumbnail demand gives the thumbUpload stage a request to hit.
  void SetUp() override {
    UploadTest::SetUp();
    if (HasFatalFailure()) return;
    album.SetThumbNeeded(true);
  }
};

TEST_F(UploadFaults, EveryRequestEveryFault) {
  struct Stage {
    const char* name;
    const char* path;
    std::size_t size;
    int skip;                // requests of the path that pass first
    bool confirmsHeldBytes;  // the upload answers 25999, so the confirmation is asked
    bool taskFails;          // a thumbnail failure does not fail the task
  };
  // 700 bytes travel whole and 2500 bytes in parts, so the size picks which requests occur at all.
  // The part stage lets one request pass, so the fault meets the second part while the first is
  // already in the cloud.
  const Stage stages[] = {
      {"preUpload", paths::kPreUpload, 700, 0, false, true},
      {"thumbUpload", paths::kThumbUpload, 700, 0, false, false},
      {"upload", paths::kUpload, 700, 0, false, true},
      {"a part", paths::kRangeUpload, 2500, 1, false, true},
      {"confirm", paths::kConfirmUpload, 700, 0, true, true},
      {"confirmRange", paths::kConfirmRangeUpload, 2500, 0, false, true},
  };
  auto code = [](int c) {
    CloudFault f;
    f.replaceEnvelope = true;
    f.envelopeCode = c;
    f.envelopeMsg = "scripted";
    return f;
  };
  CloudFault http500;
  http500.transport.status = 500;
  CloudFault malformed;
  malformed.nonObjectRoot = true;
  CloudFault cut;
  cut.transport.closeAfterBytes = 5;
  const std::pair<const char*, CloudFault> faults[] = {
      {"401", code(401)}, {"20005", code(20005)}, {"HTTP 500", http500}, {"malformed envelope", malformed},
      {"cut body", cut},
  };
  // Runs on through both loops: 6 stages with 5 faults use ids 1 to 30 and seeds 101 to 130. The
  // differing seeds keep the pictures distinct, which CopiesOf needs to count one picture alone.
  std::int64_t id = 1;
  for (const auto& stage : stages) {
    for (const auto& f : faults) {
      SCOPED_TRACE(std::string(stage.name) + ": " + f.first);
      const auto item = AddItem(id, stage.size, static_cast<unsigned>(100 + id));
      // A copy, because the number of requests to let pass belongs to the stage while the fault
      // table is shared by all stages.
      CloudFault fault = f.second;
      fault.skipRequests = stage.skip;
      album.SetFault(stage.path, fault);
      // A confirmation is asked only after the upload answers that the bytes are held. Without
      // this second fault the confirm stage would never reach the request it wants to break.
      if (stage.confirmsHeldBytes) {
        CloudFault held;
        held.storeThenCode = AlbumSpace::SyncUp::kCodeAlreadyHeld;
        album.SetFault(paths::kUpload, held);
      }
      EXPECT_EQ(Upload(id), !stage.taskFails);
      EXPECT_EQ(CorruptItems(), 0);
      if (stage.taskFails) {
        // The mark stays 1, so the row still waits for upload, and one failure has been counted.
        EXPECT_EQ(Local(id, "schedule_task, renew_times"), "1|1\n");
        // As a sync pass with the analysis does.
        album.ClearFaults();
        Sql("update AlbumLocal set renew_times=0 where front_id=" + std::to_string(id) + ";");
        EXPECT_TRUE(Upload(id));
      }
      // Needed for the thumbnail stage, which skips the branch above and would carry its fault
      // into the next round.
      album.ClearFaults();
      EXPECT_EQ(Local(id, "schedule_task, renew_times"), "0|0\n");
      // In the confirm stage the failed attempt had already stored its bytes, so a retry that
      // added a second item would show here.
      EXPECT_EQ(CopiesOf(item), 1);
      EXPECT_TRUE(StoredExactly(item));
      ++id;
    }
  }
  EXPECT_EQ(CorruptItems(), 0);
}

const char* const kTimeOutChild = "ALBUM_UPLOAD_TIMEOUT_CHILD";
// Has to spell the suite and test name of the test below, since the copy is started with it. After
// a rename the copy would not reach the branch that prints the result.
const char* const kTimeOutTest = "UploadFaults.TimeOutAtEveryRequest";

// In the copy whose transfers give up after 1 s: the upload of the parent's prepared rows, then,
// with renew_times reset, once more.
void RunTimeOutChild(const std::string& args) {
  // Reads the server address, the database folder and the row id in the order the parent writes
  // them. Blanks separate them, so none of the three may contain one.
  std::istringstream in(args);
  std::string base;
  std::string folder;
  std::int64_t id = 0;
  in >> base >> folder >> id;
  weavehost::RecordingController host;
  AlbumSpace::SyncDb store;
  store.SetDbDir(folder);
  // Ending without a result line is enough to report this: the parent compares the lines with the
  // expected one and fails.
  if (!store.Load()) return;
  AlbumSpace::AlbumHttpReq client;
  client.m_serverUrl = base;
  client.UpdateUserInfo(albumtest::kToken, albumtest::kOpenId);
  client.Initialize(&host);
  AlbumSpace::SyncUp up;
  up.Initialize(&host, &store);
  AlbumSpace::stQueueItem task;
  task.taskType = AlbumSpace::kTaskUpload;
  task.recordId = id;
  task.exdata = "1";
  task.cloudClient = &client;
  const bool first = up.UploadTaskExec(&task);
  std::vector<AlbumSpace::stAlbumLocalData> rows;
  store.QueryLocal("front_id=" + std::to_string(id), rows, 1, 100);
  // -9 marks a missing row; it matches neither the 0 nor the 1 that the stage table expects.
  const int renew = rows.empty() ? -9 : rows.front().renew_times;
  AlbumSpace::stAlbumLocalData reset;
  reset.front_id = id;
  reset.renew_times = 0;
  store.UpdateLocal(reset);
  // The count lives in two places, the row and the task. The copy takes over whatever the first
  // run left in the task, so its own count is set back too, beside the row's.
  AlbumSpace::stQueueItem again = task;
  again.renewTimes = 0;
  const bool second = up.UploadTaskExec(&again);
  // The bools print as 0 and 1, and the text after the first word must equal a result string of
  // the stage table exactly.
  std::cout << "result first=" << first << " renew=" << renew << " second=" << second << std::endl;
}

TEST_F(UploadFaults, TimeOutAtEveryRequest) {
  // The fixture's set-up has run in the copy as well, but the work is done on the parent's server
  // and database, named in the arguments.
  if (const char* args = std::getenv(kTimeOutChild)) {
    RunTimeOutChild(args);
    return;
  }
  struct Stage {
    const char* name;
    const char* path;
    std::size_t size;
    int skip;
    int times;  // every attempt of the first run meets the slow answer
    bool confirmsHeldBytes;
    const char* result;
  };
  // The parent cannot clear a fault between the copy's two runs, so the count is what ends it.
  // Where the first run fails, its attempts use the count up, 1 for preUpload and 3 for a
  // confirmation, and the second run then gets prompt answers and succeeds.
  const Stage stages[] = {
      {"preUpload", paths::kPreUpload, 700, 0, 1, false, "first=0 renew=1 second=1"},
      {"thumbUpload", paths::kThumbUpload, 700, 0, 2, false, "first=1 renew=0 second=1"},
      // The storage transfers wait out a slow answer: the 1 s bound covers the album API only.
      {"upload", paths::kUpload, 700, 0, 3, false, "first=1 renew=0 second=1"},
      {"a part", paths::kRangeUpload, 2500, 1, 3, false, "first=1 renew=0 second=1"},
      {"confirm", paths::kConfirmUpload, 700, 0, 3, true, "first=0 renew=1 second=1"},
      {"confirmRange", paths::kConfirmRangeUpload, 2500, 0, 3, false, "first=0 renew=1 second=1"},
  };
  const std::string self = testsupport::SelfName();
  shorttimeout::Modules modules;
  modules.cipher = shorttimeout::Cipher::Required;  // the uploads digest the file
  const std::string folder = shorttimeout::CopyBeside(self, modules);
  std::int64_t id = 1;
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.name);
    const auto item = AddItem(id, stage.size, static_cast<unsigned>(300 + id));
    CloudFault slow;
    slow.transport.delayMs = shorttimeout::kSlowAnswerMs;
    slow.skipRequests = stage.skip;
    album.SetFault(stage.path, slow, stage.times);
    if (stage.confirmsHeldBytes) {
      CloudFault held;
      held.storeThenCode = AlbumSpace::SyncUp::kCodeAlreadyHeld;
      album.SetFault(paths::kUpload, held, stage.times);
    }
    // The blanks and the order here are what RunTimeOutChild extracts; change both together.
    const std::string env =
        std::string(kTimeOutChild) + "=" + album.BaseUrl() + " " + db.folder + " " + std::to_string(id);
    std::string out;
    EXPECT_EQ(shorttimeout::RunCopy(folder, self, kTimeOutTest, {env}, &out), 0) << out;
    EXPECT_EQ(shorttimeout::ResultLines(out), std::vector<std::string>{stage.result}) << out;
    album.ClearFaults();
    EXPECT_EQ(CorruptItems(), 0);
    EXPECT_EQ(CopiesOf(item), 1);
    EXPECT_TRUE(StoredExactly(item));
    ++id;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
