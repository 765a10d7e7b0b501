// The notebook pairing object: both matching orders, duplicate local and cloud copies, the cloud
// state of every deleted value, and clearing a clean local notebook in a real NoteSync.db.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Note/Model/NoteBookObject.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "tests/Plugins/MemoWeave/support/NoteLog.h"
#include "tests/Plugins/MemoWeave/support/NoteStoreDb.h"
#include "tests/support/TestHelpers.h"

using notetest::LogText;
using notetest::OpenNoteLog;

using namespace notetest;

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

using Pairings = std::list<std::shared_ptr<NoteBookObject>>;

// The search resumes one character after each hit, so overlapping hits count too. LogText() is
// called anew each time, so repeated calls can see lines that arrive later.
int LogCount(const std::string& piece) {
  const std::string text = LogText();
  int n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The tests count "found!" lines relative to a number taken at their own start, so lines left by
// an earlier test do not disturb them.
class NotebookPairing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp, so with a null pSysLog neither OpenNoteLog nor the test body
    // runs.
    if (!pSysLog) GTEST_SKIP() << "libLogKeep.dylib not built";
    OpenNoteLog();
  }
  // The deleted argument decides the cloud state of a pairing, and status comes back as its local
  // state. The guid is the key on which two copies meet.
  static std::shared_ptr<Notebook> Make(const std::string& guid, int deleted = 1, int status = 0) {
    auto notebook = NoteElementFactory::MakeNotebook(NoteControlInfo::NotebookVersion);
    notebook->guid = guid;
    notebook->name = "name of " + guid;
    notebook->deleted = deleted;
    notebook->localDataStatus = status;
    return notebook;
  }
  // The "found!" lines logged so far reach the file after a short while.
  bool FoundLinesBecome(int n) {
    // Here n is the total in the log, not the increase, so callers pass their starting count plus
    // the lines they expect. The test is for equality: one line too many fails just as one too few
    // does.
    return WaitUntil([&] { return LogCount("found!") == n; }, 3000);
  }
};

// A side that was never matched must read as kStateAbsent with a null notebook, whichever side
// created the pairing.
TEST_F(NotebookPairing, EmptyListGetsOnePairingPerSide) {
  Pairings locals;
  NoteBookObject::MatchingLocal(Make("a", 1, 1), locals);
  ASSERT_EQ(locals.size(), 1u);
  EXPECT_EQ(locals.front()->guid, "a");
  EXPECT_EQ(locals.front()->localState, 1);
  EXPECT_EQ(locals.front()->cloudState, NoteBookObject::kStateAbsent);
  EXPECT_EQ(locals.front()->cloudNotebook, nullptr);

  Pairings clouds;
  NoteBookObject::MatchingCloud(Make("a", 0), clouds);
  ASSERT_EQ(clouds.size(), 1u);
  // The cloud state comes from the deleted value, not from the status: deleted 0 gives 3.
  EXPECT_EQ(clouds.front()->cloudState, 3);
  EXPECT_EQ(clouds.front()->localState, NoteBookObject::kStateAbsent);
  EXPECT_EQ(clouds.front()->localNotebook, nullptr);
}

TEST_F(NotebookPairing, LocalThenCloudMeetInOnePairing) {
  Pairings list;
  auto local = Make("a", 1, 2);
  auto cloud = Make("a", -1);
  // The unrelated pairing goes in first, so matching "a" has to pass over an entry with another
  // guid. New pairings are appended, which is why list.back() below is the one for "a".
  NoteBookObject::MatchingLocal(Make("other", 1, 1), list);
  NoteBookObject::MatchingLocal(local, list);
  NoteBookObject::MatchingCloud(cloud, list);
  ASSERT_EQ(list.size(), 2u);
  const auto& p = list.back();
  EXPECT_EQ(p->localNotebook, local);
  EXPECT_EQ(p->localState, 2);
  EXPECT_EQ(p->cloudNotebook, cloud);
  EXPECT_EQ(p->cloudState, 4);
  EXPECT_EQ(list.front()->cloudState, NoteBookObject::kStateAbsent);  // the other pairing untouched
}

// The order of calls matters: a local copy that meets an existing pairing is refused, even when
// its local side is still empty. Only local first, then cloud, fills both sides. The refusal shows
// up as one "found!" line.
TEST_F(NotebookPairing, CloudThenLocalKeepsOnlyTheCloudCopy) {
  const int before = LogCount("found!");
  Pairings list;
  auto cloud = Make("a", 1);
  NoteBookObject::MatchingCloud(cloud, list);
  NoteBookObject::MatchingLocal(Make("a", 1, 2), list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front()->cloudNotebook, cloud);
  EXPECT_EQ(list.front()->cloudState, 2);
  EXPECT_EQ(list.front()->localNotebook, nullptr);
  EXPECT_EQ(list.front()->localState, NoteBookObject::kStateAbsent);
  EXPECT_TRUE(FoundLinesBecome(before + 1));
}

TEST_F(NotebookPairing, DuplicateCopies) {
  const int before = LogCount("found!");
  // Two cloud copies: the later replaces the earlier, state included, silently.
  Pairings clouds;
  auto first = Make("a", 1);
  auto second = Make("a", 0);
  NoteBookObject::MatchingCloud(first, clouds);
  NoteBookObject::MatchingCloud(second, clouds);
  ASSERT_EQ(clouds.size(), 1u);
  // These are pointer comparisons, so the pairing must hold the second object itself and not the
  // first one with new values.
  EXPECT_EQ(clouds.front()->cloudNotebook, second);
  EXPECT_EQ(clouds.front()->cloudState, 3);
  // A later cloud copy beside a local one leaves the local side alone.
  auto local = Make("a", 1, 1);
  Pairings both;
  NoteBookObject::MatchingLocal(local, both);
  NoteBookObject::MatchingCloud(first, both);
  NoteBookObject::MatchingCloud(second, both);
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both.front()->localNotebook, local);
  EXPECT_EQ(both.front()->localState, 1);
  EXPECT_EQ(both.front()->cloudNotebook, second);
  // None of the calls so far may log: cloud over cloud and cloud beside local are both accepted.
  // The expected total is therefore still the starting count.
  EXPECT_TRUE(FoundLinesBecome(before));

  // Two local copies: the first stays, the second is refused with "found!".
  Pairings locals;
  auto one = Make("b", 1, 1);
  NoteBookObject::MatchingLocal(one, locals);
  NoteBookObject::MatchingLocal(Make("b", 1, 3), locals);
  ASSERT_EQ(locals.size(), 1u);
  EXPECT_EQ(locals.front()->localNotebook, one);
  // The refused copy had status 3, so a state of 1 shows that neither the notebook nor its state
  // was taken over.
  EXPECT_EQ(locals.front()->localState, 1);
  EXPECT_TRUE(FoundLinesBecome(before + 1));
}

TEST_F(NotebookPairing, CloudStateOfEveryDeletedValue) {
  struct Case {
    int deleted;
    int state;
    bool ok;
  };
  // Only 1, 0 and -1 have a state of their own: 2, 3 and 4. Any other value here, the extremes of
  // int included, gives 10 and a false result. The smallest int is written as a subtraction
  // because 2147483648 does not fit an int literal.
  const std::vector<Case> cases = {{1, 2, true},    {0, 3, true},    {-1, 4, true},
                                   {2, 10, false},  {-2, 10, false}, {2147483647, 10, false},
                                   {-2147483647 - 1, 10, false}};
  for (const auto& c : cases) {
    auto cloud = Make("g", c.deleted);
    NoteBookObject pairing;
    // A false result reports an unknown deleted value; it does not undo the pairing. The guid and
    // the notebook are set either way.
    EXPECT_EQ(pairing.InitCloud(cloud), c.ok) << c.deleted;
    EXPECT_EQ(pairing.cloudState, c.state) << c.deleted;
    EXPECT_EQ(pairing.cloudNotebook, cloud) << c.deleted;  // attached all the same
    EXPECT_EQ(pairing.guid, "g");
    // Matching keeps such a pairing too.
    Pairings list;
    NoteBookObject::MatchingCloud(cloud, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front()->cloudState, c.state) << c.deleted;
  }
}

// ------------------------------------------------------------------------------------------
// IfNotDirtyClearIt

class NotebookPairingStore : public NoteStoreDb {
 protected:
  void SetUp() override {
    NoteStoreDb::SetUp();
    // A fatal failure inside a helper only returns from that helper. The wrapper makes SetUp stop
    // as well, before rows are put into tables that may not exist.
    ASSERT_NO_FATAL_FAILURE(InitNoteTables());
    PutNotebook("clean");
    PutNotebook("dirty");
    PutNotebook("other");
    // The flag is set in the row itself, so the pairing has to learn it by reading the notebook
    // back through the store.
    Mark("NoteBook", "dirty", "dirty = 1");
  }
  // A guid that is not in the table yields a pairing without a local notebook, not a null pointer.
  // Callers that depend on the copy must check localNotebook first.
  std::shared_ptr<NoteBookObject> LocalPairing(const std::string& guid) {
    NoteDBModule store;
    std::list<std::shared_ptr<Notebook>> all;
    EXPECT_TRUE(store.GetAllNotebook(all));
    auto pairing = std::make_shared<NoteBookObject>();
    for (const auto& notebook : all)
      if (notebook->guid == guid) pairing->InitLocal(notebook);
    return pairing;
  }
  int Count() { return CountRows("NoteBook"); }
};

// True means that nothing failed, not that a row was deleted: the dirty notebook returns true and
// leaves 3 rows, the clean one returns true and leaves 2.
TEST_F(NotebookPairingStore, CleanNotebookRowGoesDirtyOneStays) {
  NoteDBModule store;
  EXPECT_TRUE(LocalPairing("dirty")->IfNotDirtyClearIt(&store));
  EXPECT_EQ(Count(), 3);
  EXPECT_TRUE(LocalPairing("clean")->IfNotDirtyClearIt(&store));
  EXPECT_EQ(Count(), 2);
  EXPECT_TRUE(RowOf("NoteBook", "clean").empty());
  EXPECT_FALSE(RowOf("NoteBook", "other").empty());
  // No local copy: nothing to clear.
  NoteBookObject cloudOnly;
  cloudOnly.InitCloud(NoteElementFactory::MakeNotebook(NoteControlInfo::NotebookVersion));
  EXPECT_TRUE(cloudOnly.IfNotDirtyClearIt(&store));
  EXPECT_EQ(Count(), 2);
}

TEST_F(NotebookPairingStore, FailedDeleteIsTheResult) {
  // The pairing is loaded before the table is dropped, because loading reads that same table. The
  // delete is then the step that fails.
  auto pairing = LocalPairing("clean");
  ASSERT_NE(pairing->localNotebook, nullptr);
  Cli("drop table NoteBook;");
  NoteDBModule store;
  EXPECT_FALSE(pairing->IfNotDirtyClearIt(&store));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
