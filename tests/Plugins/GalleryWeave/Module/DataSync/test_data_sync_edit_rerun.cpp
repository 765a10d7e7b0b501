// Edits whose cloud job is being polled when the weavehost child is killed (SIGKILL), the kill
// placed at a poll the stand-in holds and found from its request log. Killed before the job ran,
// the window's marks are still in the store and the host run again carries the edit out; killed
// at the poll that ran a move job, the host run again takes that move from the feed and sends it
// no more. Either way each item changes once in the stand-in, the store holding its model (live
// AlbumFront rows, AlbumFolder, the originals' digests) with nothing left waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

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

  // Every job started from now on needs several polls, each suggesting no wait; the child dies
  // waiting for one of them.
  ASSERT_NO_FATAL_FAILURE(SendKilledAtPoll(command, GetParam().start, kUnfinishedPolls, kKillAtPoll));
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

// The move jobs of three items, the child killed while the answer to the poll that ran the first
// job is held: the cloud moved that item, the store never heard it. Run again, the engine learns
// the move from the feed and sends only the two moves still missing, whichever journal the store
// keeps.
struct JournalCase {
  const char* name;
  std::vector<std::string> env;
};
void PrintTo(const JournalCase& c, std::ostream* os) { *os << c.name; }

class MoveRanRerun : public albumtest::EditFaultFixture, public ::testing::WithParamInterface<JournalCase> {
 protected:
  static constexpr int kMoved[] = {0, 2, 4};
  std::vector<std::string> MovedToTrips(const albumtest::EditSide& s) const {
    std::vector<std::string> ids;
    for (int item : kMoved)
      if (CloudItem(s, item)["folderId"].asString() == kTrips) ids.push_back(metaIds.at(item));
    return ids;
  }
};

TEST_P(MoveRanRerun, KilledAtThePollThatRanTheMoveThenRunAgain) {
  childEnv = GetParam().env;
  const albumtest::EditSide s = NewSide("moveran");
  ASSERT_NO_FATAL_FAILURE(StartSynced(s, "first.out"));
  EXPECT_EQ(Sql(s, "pragma journal_mode;"), childEnv.empty() ? "wal\n" : "delete\n");

  std::vector<long long> ids;
  for (int item : kMoved) ids.push_back(FrontId(s, item));
  Sql(s, "update AlbumFront set folderId='" + std::string(kTrips) + "', user_action=2 where _id in (" +
             std::to_string(ids[0]) + ", " + std::to_string(ids[1]) + ", " + std::to_string(ids[2]) + ");");
  const int64_t versionBefore = cloud.LastItemVersion(s.openId);

  // Each job runs at its second poll; the child dies after the job ran, while that answer is held.
  ASSERT_NO_FATAL_FAILURE(SendKilledAtPoll(Command("MOVE_PIC", 53, ids, ""), paths::kMoveMetas, 1, 2));
  // One item moved at the cloud, one change.
  const std::vector<std::string> ranFirst = MovedToTrips(s);
  ASSERT_EQ(ranFirst.size(), 1u) << Dump(s);
  EXPECT_EQ(cloud.LastItemVersion(s.openId), versionBefore + 1);
  const Json::Value movedAtKill = cloud.Item(s.openId, ranFirst.front());

  ASSERT_NO_FATAL_FAILURE(StartChild(s, "again.out"));
  ASSERT_TRUE(RetryUntil([&] { return MovedToTrips(s).size() == 3u && Converged(s); })) << Output() << Dump(s);
  ExpectConverged(s);
  // Exactly the three moves the window asked for, the one the cloud had carried out left alone.
  EXPECT_EQ(cloud.LastItemVersion(s.openId), versionBefore + 3) << Dump(s);
  EXPECT_EQ(cloud.Item(s.openId, ranFirst.front()), movedAtKill);
  StopChild();

  const int64_t settled = cloud.LastItemVersion(s.openId);
  ASSERT_NO_FATAL_FAILURE(StartSynced(s, "last.out"));
  EXPECT_EQ(cloud.LastItemVersion(s.openId), settled);
  ExpectConverged(s);
  StopChild();
}

INSTANTIATE_TEST_SUITE_P(Journals, MoveRanRerun,
                         ::testing::Values(JournalCase{"WriteAhead", {}},
                                           JournalCase{"Rollback", {"OLMAR_STORE_WINDOW=off"}}),
                         [](const ::testing::TestParamInfo<JournalCase>& info) { return std::string(info.param.name); });

}  // namespace OLMAR_UNITY_ID
}  // namespace
