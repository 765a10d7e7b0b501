// A batch edit whose cloud job is still being polled when the weavehost child is killed (SIGKILL),
// the kill placed at a poll the stand-in holds and found from its request log: the job never ran,
// the window's marks are still in the store, and the host run again carries the edit out: each
// item changed once in the stand-in, the store holding its model (live AlbumFront rows,
// AlbumFolder, the originals' digests) with nothing left waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>

#include "tests/Plugins/GalleryWeave/support/EditFaults.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::albumpaths;

// The job stays unfinished for this many polls; the child dies at the second.
constexpr int kUnfinishedPolls = 3;
constexpr int kKillAtPoll = 2;

struct BatchCase {
  const char* name;
  const char* start;  // the request that starts the job
};
// Test names stay the same from build to build.
void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class EditRerun : public albumtest::EditFaultFixture, public ::testing::WithParamInterface<BatchCase> {
 protected:
  // The window's rows and command for the three items 0, 2 and 4 of the camera album.
  std::string WindowEdit(const albumtest::EditSide& s) {
    const std::string ids = std::to_string(FrontId(s, 0)) + ", " + std::to_string(FrontId(s, 2)) + ", " +
                            std::to_string(FrontId(s, 4));
    if (std::string(GetParam().start) == paths::kRemoveMetas) {
      Sql(s, "update AlbumFront set user_status=4 where _id in (" + ids + ");");
      return Command("DELETE_PIC", 51, {FrontId(s, 0), FrontId(s, 2), FrontId(s, 4)}, "0");
    }
    // One move per item: the window sends each as its own record of one command.
    Sql(s, "update AlbumFront set folderId='" + std::string(kTrips) + "', user_action=2 where _id in (" + ids + ");");
    return Command("MOVE_PIC", 52, {FrontId(s, 0), FrontId(s, 2), FrontId(s, 4)}, "");
  }
  bool Applied(const albumtest::EditSide& s) const {
    for (int item : {0, 2, 4}) {
      const Json::Value c = CloudItem(s, item);
      if (std::string(GetParam().start) == paths::kRemoveMetas ? c["status"].asInt() != 4
                                                                : c["folderId"].asString() != kTrips)
        return false;
    }
    return true;
  }
  // Requests that changed one of the three items in the stand-in.
  std::size_t ItemChanges() const {
    std::size_t n = 0;
    for (const char* path : {paths::kMoveToTrash, paths::kUpdate, paths::kRemovePermanent})
      n += cloud.RequestsTo(path).size();
    return n;
  }
};

TEST_P(EditRerun, KilledWhileTheJobIsPolledThenRunAgain) {
  const albumtest::EditSide s = NewSide("rerun");
  ASSERT_NO_FATAL_FAILURE(StartSynced(s, "first.out"));
  const std::string command = WindowEdit(s);

  // Every job started from now on needs several polls, each suggesting no wait.
  standin::cloud::CloudFault slowJob;
  slowJob.jobPolls = kUnfinishedPolls;
  slowJob.jobWaitMs = 0;
  cloud.SetFault(GetParam().start, slowJob, -1);
  std::atomic<int> polls{0};
  std::atomic<bool> fired{false};
  const pid_t victim = child->pid;
  // The request log runs before the answer leaves: the child dies waiting for this poll.
  cloud.SetRequestLog([&](const std::string& line) {
    if (line.find(std::string(paths::kProgress) + " ") == std::string::npos || ++polls != kKillAtPoll) return;
    fired = true;
    kill(victim, SIGKILL);
  });
  ASSERT_TRUE(Send(command));
  const int status = child->Wait(kChildMs);
  cloud.SetRequestLog(nullptr);
  cloud.ClearFaults();
  child.reset();
  ASSERT_TRUE(fired.load());
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The job did not run, and the window's marks stay.
  EXPECT_FALSE(Applied(s));
  const std::size_t starts = cloud.RequestsTo(GetParam().start).size();
  EXPECT_GE(starts, 1u);
  const std::size_t changesBefore = ItemChanges();

  ASSERT_NO_FATAL_FAILURE(StartChild(s, "again.out"));
  ASSERT_TRUE(RetryUntil([&] { return Applied(s) && Converged(s); })) << Output();
  ExpectConverged(s);
  // One change per item, whichever request carried it.
  EXPECT_EQ(ItemChanges() - changesBefore + (cloud.RequestsTo(GetParam().start).size() - starts), 3u);
  StopChild();

  // A new start sends nothing again.
  const std::size_t sent = ItemChanges() + cloud.RequestsTo(GetParam().start).size();
  ASSERT_NO_FATAL_FAILURE(StartSynced(s, "last.out"));
  EXPECT_EQ(ItemChanges() + cloud.RequestsTo(GetParam().start).size(), sent);
  ExpectConverged(s);
  StopChild();
}

INSTANTIATE_TEST_SUITE_P(Jobs, EditRerun,
                         ::testing::Values(BatchCase{"removeMetas", paths::kRemoveMetas},
                                           BatchCase{"moveMetas", paths::kMoveMetas}),
                         [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

}  // namespace OLMAR_UNITY_ID
}  // namespace
