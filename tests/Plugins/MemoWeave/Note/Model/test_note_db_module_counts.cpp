// The usage counts of the note store on a real NoteSync.db: the nine count queries and the walk
// over the first three levels of the notebook tree; without libTableKit every count is 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "tests/Plugins/MemoWeave/support/NoteTablesStore.h"
#include "tests/support/TestEnv.h"

using namespace notetest;

using namespace SyncService;
namespace fs = std::filesystem;

namespace {
namespace OLMAR_UNITY_ID {

// The nine numbers are compared as a whole. Values are given by position, so the order of the
// fields, of CountsOf and of the expected lists must stay the same.
struct Counts {
  int all, top, ide, imp, cus, back, ai, meeting, bin;
  bool operator==(const Counts& o) const {
    return all == o.all && top == o.top && ide == o.ide && imp == o.imp && cus == o.cus && back == o.back &&
           ai == o.ai && meeting == o.meeting && bin == o.bin;
  }
};

// GoogleTest finds this operator and prints the named numbers when a comparison fails, instead of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "all " << c.all << " top " << c.top << " ide " << c.ide << " imp " << c.imp << " cus " << c.cus
            << " back " << c.back << " AI " << c.ai << " meeting " << c.meeting << " bin " << c.bin;
}

// The calls stand in field order. A call moved here would silently fill the wrong count, since all
// fields are int.
Counts CountsOf(NoteDBModule& s) {
  return {s.GetAllNumW688_10074(), s.GetTopNumW688_10074(),  s.GetIdeNumW688_10074(),
          s.GetImpNumW688_10074(), s.GetCusNumW688_10074(),  s.GetBackNumW688_10074(),
          s.GetAINumW688_10074(),  s.GetMeetingNumW688_10074(), s.GetNoteNumW688_10076()};
}

struct Levels {
  int one, two, three;
  bool operator==(const Levels& o) const { return one == o.one && two == o.two && three == o.three; }
};

std::ostream& operator<<(std::ostream& os, const Levels& l) {
  return os << l.one << ", " << l.two << ", " << l.three;
}

Levels LevelsOf(NoteDBModule& s) {
  // The values start at -1, which no count can give, so a level the walk leaves unwritten shows up
  // as different from 0.
  Levels l{-1, -1, -1};
  s.GetNotebookLevelNum(l.one, l.two, l.three);
  return l;
}

class NoteCounts : public NoteTablesStore {
 protected:
  // The cases of a test share one database, so rows left by one would add to the counts of the
  // next.
  void Clear() {
    ASSERT_TRUE(store->ClearNoteBookTable() && store->ClearNoteTable() && store->ClearTagTable());
  }
};

TEST_F(NoteCounts, EachCountTakesItsRows) {
  // A note of each kind in each deleted state: live (1), recycle bin (0), physically deleted (-1).
  auto kinds = [](NoteCounts& t, int deleted) {
    // The state becomes part of every guid, as in "plain1" or "plain-1", and ties the three tags
    // to the plain note of the same state.
    const std::string d = std::to_string(deleted);
    // A colour of "#" alone does not count as a background; "#f" on the coloured note does. That
    // is why back is 1 and not 2.
    t.PutNote("plain" + d, 1, deleted, [](Note4& n) { n.bgColor = "#"; });
    t.PutNote("pinned" + d, 1, deleted, [](Note4& n) { n.stickTop = 1; });
    t.PutNote("important" + d, 1, deleted, [](Note4& n) { n.importantLevel = 2; });
    t.PutNote("coloured" + d, 1, deleted, [](Note4& n) { n.bgColor = "#f"; });
    t.PutNote("ai" + d, 1, deleted, [](Note4& n) { n.isAiNote = 1; });
    t.PutNote("meeting" + d, 1, deleted, [](Note4& n) { n.type = 7; });
    // Three tags on a single note give an ide of 3, so that number counts tags rather than notes
    // that have them.
    for (int i = 0; i < 3; ++i) t.PutTag("tag" + d + "-" + std::to_string(i), "plain" + d);
  };
  struct Case {
    const char* name;
    std::function<void(NoteCounts&)> fill;
    Counts counts;
  };
  // Six live notes give all 6 and one each for top, imp, back, ai and meeting. In the recycle bin
  // the same six keep those numbers except top, which drops to 0, and bin becomes 6. Tags count
  // only when their note exists and is not physically deleted. Of the four notebooks, the two live
  // ones make cus 2, the default one included.
  const std::vector<Case> cases = {
      {"empty store", [](NoteCounts&) {}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"live notes", [&](NoteCounts& t) { kinds(t, 1); }, {6, 1, 3, 1, 0, 1, 1, 1, 0}},
      {"recycle bin: counted except top", [&](NoteCounts& t) { kinds(t, 0); }, {6, 0, 3, 1, 0, 1, 1, 1, 6}},
      {"physically deleted: nothing, its tags neither", [&](NoteCounts& t) { kinds(t, -1); },
       {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"tags of no note", [](NoteCounts& t) { t.PutTag("lonely", "no-such-note"); }, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"live notebooks only",
       [](NoteCounts& t) {
         t.PutNotebook("nb-live");
         t.PutNotebook("nb-default", "-1", 1, 1, [](Notebook2& nb) { nb.defaultNoteBook = true; });
         t.PutNotebook("nb-bin", "-1", 0);
         t.PutNotebook("nb-gone", "-1", -1);
       },
       {0, 0, 0, 0, 2, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Clear();
    c.fill(*this);
    EXPECT_EQ(CountsOf(*store), c.counts) << c.name;
  }
}

TEST_F(NoteCounts, LevelWalkCountsTheFirstThreeLevels) {
  struct Node {
    const char* guid;
    const char* parent;
    int deleted;
  };
  struct Case {
    const char* name;
    std::vector<Node> notebooks;
    Levels levels;
  };
  // In the four-deep chain a-4 lies below the third level and is not counted. Under the deleted
  // notebook the walk stops, so its live descendants are not reached and the result is 1, 0, 0. Of
  // the five parents tried for the top level only "abc" is too long, which leaves 4. Two rows with
  // the guid root-1 count twice on level one, yet their child counts once.
  const std::vector<Case> cases = {
      {"empty", {}, {0, 0, 0}},
      {"two roots, a child each, a grandchild under the first",
       {{"root-1", "-1", 1}, {"root-2", "-1", 1}, {"child-1", "root-1", 1}, {"child-2", "root-2", 1},
        {"grand-1", "child-1", 1}},
       {2, 2, 1}},
      {"a four-deep chain", {{"a-1", "-1", 1}, {"a-2", "a-1", 1}, {"a-3", "a-2", 1}, {"a-4", "a-3", 1}}, {1, 1, 1}},
      {"a deleted parent hides its children",
       {{"root-1", "-1", 1}, {"gone", "root-1", 0}, {"under-gone", "gone", 1}, {"under-under", "under-gone", 1}},
       {1, 0, 0}},
      {"top is any parent of at most two characters",
       {{"t-minus", "-1", 1}, {"t-empty", "", 1}, {"t-blank", " ", 1}, {"t-two", "ab", 1}, {"t-three", "abc", 1}},
       {4, 0, 0}},
      {"a child counted once however many parents match",
       {{"root-1", "-1", 1}, {"root-1", "-1", 1}, {"child", "root-1", 1}},
       {2, 1, 0}},
  };
  for (const auto& c : cases) {
    Clear();
    for (const auto& n : c.notebooks) {
      // Rows of one guid twice go in through the sqlite3 program.
      if (RowOf("NoteBook", n.guid).empty()) {
        PutNotebook(n.guid, n.parent, n.deleted);
      } else {
        // The sqlite3 program adds a true second row, where a write keyed on the guid would have
        // to update the first.
        Cli(std::string("insert into NoteBook(guid, deleted, name, iconColor, parentGuid, nameNew) values('") + n.guid +
            "', " + std::to_string(n.deleted) + ", 'n', 'red', '" + n.parent + "', 'n');");
      }
    }
    EXPECT_EQ(LevelsOf(*store), c.levels) << c.name;
  }
}

TEST_F(NoteCounts, FailedQueriesGiveZero) {
  PutNote("note-00001");
  PutNotebook("nb-1");
  // Rows are put in before the tables are dropped, so the zeros come from the failed queries and
  // not from an empty store.
  Cli("drop table Note; drop table NoteBook;");
  EXPECT_EQ(CountsOf(*store), (Counts{0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(LevelsOf(*store), (Levels{0, 0, 0}));
}

// Runs in a copy of this program in a folder without libTableKit.
TEST(NoteCountsNoDatabase, DISABLED_WithoutTableKitBody) {
  // This assertion comes before the helper is registered, so stopping here leaves no pointer
  // behind.
  ASSERT_FALSE(fs::exists(testsupport::BinDir() + "libTableKit.dylib")) << "runs only in the copied program";
  const std::string folder = testsupport::MakeTempDir("nomod");
  DatabaseHelper helper;
  EXPECT_FALSE(helper.ConfigDBPath(folder.c_str()));
  // The helper is registered although ConfigDBPath failed, so every store call below has to cope
  // with a helper that has no database.
  NoteControlInfo::GetInstance()->SetDatabaseHelper(&helper);
  {
    NoteDBModule store;
    EXPECT_EQ(CountsOf(store), (Counts{0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(LevelsOf(store), (Levels{0, 0, 0}));
    EXPECT_FALSE(store.CheckNoteBookDirtyDataExists());
    EXPECT_FALSE(store.CheckNoteDirtyDataExists());
    std::list<std::shared_ptr<Note>> notes;
    EXPECT_FALSE(store.GetAllNote(notes));
    std::list<std::shared_ptr<Notebook2>> tree;
    EXPECT_FALSE(store.GetAllNormalNotebook(tree));
    EXPECT_FALSE(store.ExistsNotebook("n", "-1"));
    EXPECT_EQ(store.GetResourceVol("n"), 0);
    EXPECT_FALSE(store.DeleteDefaultNote());
    EXPECT_FALSE(store.NoteSetPhysicallyDelete("n"));
    EXPECT_FALSE(store.RekeyNote("old-guid", "new-guid", {}, {}));
  }
  // The helper is a local variable, so its pointer is withdrawn before it goes out of scope and
  // after the store in the inner block is gone. The checks in between are all EXPECT, so none can
  // return early and skip this.
  NoteControlInfo::GetInstance()->SetDatabaseHelper(nullptr);
}

// The running program copies itself alone into a new folder and runs the disabled test there,
// where no library lies beside it.
TEST(NoteCountsNoDatabase, MissingTableKitGivesFalseAndZero) {
  char self[4096];
  // readlink does not terminate the text, so one byte is kept back for the zero written below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string copy = testsupport::MakeTempDir("alone") + "/note_counts_alone";
  fs::copy_file(self, copy);
  fs::permissions(copy, fs::perms::owner_all);
  std::string out;
  // The filter names that one test, so the child does not run this test and copy itself again. The
  // name is a plain string and must follow any renaming.
  const int rc = testsupport::RunProgram(
      {copy, "--gtest_also_run_disabled_tests", "--gtest_filter=NoteCountsNoDatabase.DISABLED_WithoutTableKitBody"},
      &out);
  EXPECT_EQ(rc, 0) << out;
  // An exit code of 0 is not enough, because a filter that matches nothing can also end that way.
  // The summary line proves that one test really ran.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
