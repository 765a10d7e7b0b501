// The note conflict rules inside a real pass: a local row in NoteSync.db, a cloud copy in the
// stand-in cloud, and the outcome read back from the rows written and the requests recorded.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/SqlText.h"
#include "tests/Plugins/MemoWeave/support/NotePassEngine.h"

using namespace SyncService;
using namespace notetest;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

// The SQL and JSON strings below spell this guid out as 'note-conflict', and Arrange seeds the tag
// as "tg", so changing either constant means changing those strings too.
const char* const kGuid = "note-conflict";
const char* const kTagGuid = "tg";
// Base time in milliseconds. The cases write their times as kT plus an offset, so the gaps between
// the two sides can be read straight off the table.
constexpr std::int64_t kT = 1700000000000;
constexpr std::int64_t kFar = 300001;   // just above the five-minute interval
constexpr std::int64_t kNear = 300000;  // exactly the interval: still near
// A marker and not a stored value: the cloud note's USN is known only after seeding, so Arrange
// swaps -99 for it then.
constexpr std::int64_t kEqualUsn = -99;  // the local USN takes the cloud copy's

enum class Outcome {
  None,        // nothing written or sent: the row stays the user's, still dirty
  Upload,      // LocaltoCloud: the row goes up and comes back clean, the cloud's tag is not merged
  LocalCover,  // LocalCoverCloud: as Upload, with the cloud's tag merged in
  Cloud,       // CloudtoLocal or CloudCoverLocal: the row becomes the cloud copy, clean
  Double,      // both kept: the cloud copy under the old guid, the local copy up under a new one
};

// The defaults describe a live, dirty row whose three times are equal. A case changes just what
// its rule looks at, and two default sides would tie on every time.
struct Local {
  bool present = true;
  bool dirty = true;
  int deleted = 1;
  std::int64_t usn = 7;  // seen by the cloud; never the cloud copy's
  // Content, attribute and update time, in the order LocalAt takes them.
  std::int64_t lc = kT, la = kT, lu = kT;
  // The content time last written, stored in ex2 as text. It is a string so that a case can also
  // store an empty value or one with blanks and trailing letters.
  std::string last = "0";
};

// Mirrors Local: cc, ca and cu line up with lc, la and lu, and deleted uses the same values, 1 for
// a live copy and -1 for one deleted for good.
struct Cloud {
  bool present = true;
  bool inDownload = true;  // false: the change is older than the local USN
  int deleted = 1;
  std::int64_t cc = kT, ca = kT, cu = kT;
};

// One row of the table: the two sides, the helper's two settings, and what Judge has to find
// afterwards.
struct Case {
  const char* name;
  Local local;
  Cloud cloud;
  bool restore;
  int blacklistCount;  // 0: not listed
  Outcome outcome;
  // How many requests the pass must make for content and items. A 0 shows that the outcome was
  // reached without fetching the cloud copy that way.
  std::size_t contentAndItemRequests;
};

// The row stays dirty and live with USN 7. The default last of "0" differs from every nonzero
// content time, so the local content counts as changed since the last write.
Local LocalAt(std::int64_t lc, std::int64_t la, std::int64_t lu, const std::string& last = "0") {
  Local l;
  l.lc = lc;
  l.la = la;
  l.lu = lu;
  l.last = last;
  return l;
}

Cloud CloudAt(std::int64_t cc, std::int64_t ca, std::int64_t cu) {
  Cloud c;
  c.cc = cc;
  c.ca = ca;
  c.cu = cu;
  return c;
}

// Passing dirty as false gives the clean row of the A2 cases, where the restore flag alone decides
// whether the row goes up or is overwritten.
Local LocalDeleted(int deleted, bool dirty = true) {
  Local l;
  l.deleted = deleted;
  l.dirty = dirty;
  return l;
}

// With inDownload false the note exists in the cloud but the pass is not told of it; B1 has to ask
// for it by guid.
Cloud CloudDeleted(int deleted, bool inDownload = true) {
  Cloud c;
  c.deleted = deleted;
  c.inDownload = inDownload;
  return c;
}

Cloud NoCloud() {
  Cloud c;
  c.present = false;
  return c;
}

// Each case runs in three steps: Arrange builds both sides, the base class's Pass runs a real
// pass, and Judge reads back what is left. The steps share the fixture's cloud, database and
// helper, so Arrange has to reset whatever Judge counts.
class NoteConflict : public NotePassEngine {
 public:
  // Each round takes an account name of its own, so the cloud side starts empty. The local tables
  // are emptied by hand because Judge counts every row in Note.
  void Arrange(const Case& c, int round) {
    UseAccount("conflict" + std::to_string(round));
    Cli("delete from Note; delete from Tag; delete from Resource;");
    // Judge compares the number of recorded requests, so those of the previous round must go
    // first.
    cloud.ClearRequests();
    controller.Clear();
    {
      // The helper's black list is guarded by its own mutex; the inner block releases it before
      // the rest of the setup runs.
      std::lock_guard<std::mutex> lock(D().blacklistMutex);
      D().blacklist.clear();
      // A count of 0 leaves the guid out of the map instead of storing an entry of 0.
      if (c.blacklistCount) D().blacklist[kGuid] = c.blacklistCount;
    }
    // Set in every round, false included, so that no case depends on the flag of the one before.
    helper->SetNeedRestorePhysicallyDeleted(c.restore);
    std::int64_t cloudUsn = 0;
    if (c.cloud.present) {
      Json::Value note(Json::objectValue);
      note["guid"] = kGuid;
      note["title"] = "cloud";
      note["noteBookGuid"] = "nb";
      note["content"] = "<p>cloud</p>";
      note["deleted"] = c.cloud.deleted;
      note["contentUpdateTime"] = static_cast<Json::Int64>(c.cloud.cc);
      note["attrUpdateTime"] = static_cast<Json::Int64>(c.cloud.ca);
      note["updateTime"] = static_cast<Json::Int64>(c.cloud.cu);
      // Seed returns the USN the cloud gave the note. The tag is seeded right after it, so
      // cloudUsn + 1 reaches the tag too: a note at 1 and a tag at 2 give a local USN of 2, and
      // neither is downloaded.
      cloudUsn = Seed("notes", Compact(note));
      Seed("tags", R"({"guid":"tg","noteGuid":"note-conflict","name":"cloud tag"})");
    }
    // An older change is already below the local USN: the download brings nothing of it.
    account->SetNoteUSN(c.cloud.present && !c.cloud.inDownload ? cloudUsn + 1 : 0);
    // The return comes after the USN is set, because a case without a local row still needs the
    // download to start at the right place.
    if (!c.local.present) return;
    auto note = CloudNote(kGuid);
    note->title = "local";
    note->contentNote = "<p>local</p>";
    note->deleted = c.local.deleted;
    // Turns the marker into the real USN. The C1 cases need equality here; the others store 7,
    // which differs from the USN of the single seeded note.
    note->updateSequenceNum = c.local.usn == kEqualUsn ? cloudUsn : c.local.usn;
    note->contentUpdateTime = c.local.lc;
    note->attrUpdateTime = c.local.la;
    note->updateTime = c.local.lu;
    // The write comes before the direct updates below, since it sets the columns that they then
    // override.
    ASSERT_TRUE(noteDB->WriteCloudElementLocally(note));
    // A written row takes its content time as the last one seen; the case sets its own.
    Cli("update Note set ex2 = " + SystemTool::SqlText::Literal(c.local.last) + " where guid = 'note-conflict';");
    // A clean case keeps the row as the write left it. The others are marked in SQL, as a user's
    // edit would leave them.
    if (c.local.dirty) Cli("update Note set dirty = 1, localDataStatus = 2 where guid = 'note-conflict';");
  }

  // An empty indentation makes the writer put the whole object on one line. It is static so that
  // the doubled-note test can build its seed the same way.
  static std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
  }

  // Takes its evidence from three places: the local rows, the cloud's stored elements and the
  // recorded requests. A wrong outcome that happens to leave the right title can still show up in
  // one of the others.
  void Judge(const Case& c) {
    const auto row = RowOf("Note", kGuid);
    // The seeded tag exists only in the cloud, so finding it locally shows that the cloud's items
    // were merged. That is what tells LocalCover from Upload, which otherwise leave the same row.
    const bool tagMerged = !RowOf("Tag", kTagGuid).empty();
    const bool sent = c.outcome == Outcome::Upload || c.outcome == Outcome::LocalCover || c.outcome == Outcome::Double;
    // One combined request carries the whole upload, also when a doubled note goes up under its
    // new guid. Outcomes that send nothing must leave the count at 0.
    EXPECT_EQ(cloud.RequestsTo(paths::kCombineSync).size(), sent ? 1u : 0u);
    switch (c.outcome) {
      case Outcome::None:
      case Outcome::Upload:
      case Outcome::LocalCover: {
        EXPECT_EQ(CountRows("Note"), c.local.present ? 1 : 0);
        if (c.local.present) {
          EXPECT_EQ(row.at("title"), "local");
          // The condition groups as (None and dirty) ? "1" : "0". A dirty row stays dirty when
          // nothing was decided, and an uploaded one must come back clean.
          EXPECT_EQ(row.at("dirty"), c.outcome == Outcome::None && c.local.dirty ? "1" : "0");
        }
        EXPECT_EQ(tagMerged, c.outcome == Outcome::LocalCover);
        // Nothing was sent for None, so the cloud has no local copy to compare with.
        if (c.outcome == Outcome::None) break;
        // The cloud holds the local copy under the USN the row was given back.
        const Json::Value held = cloud.Element(seedAccount, kNotes, kGuid);
        EXPECT_EQ(held["deleted"].asInt(), c.local.deleted);
        // For a copy deleted for good only the deletion itself is compared, as in B2 without the
        // flag and D4.
        if (c.local.deleted != -1) {
          EXPECT_EQ(held["title"].asString(), "local");
        }
        // The row was stored with another USN, 7 in most cases, so equality shows that the USN
        // from the upload was written back.
        EXPECT_EQ(row.at("updateSequenceNum"), std::to_string(held["updateSequenceNum"].asInt64()));
        break;
      }
      case Outcome::Cloud:
        // Holds with or without a local row beforehand: the cloud copy replaces the row under the
        // same guid or becomes the first one.
        EXPECT_EQ(CountRows("Note"), 1);
        ASSERT_FALSE(row.empty());
        EXPECT_EQ(row.at("title"), "cloud");
        // The deletion state must come over with the copy: D3 ends with -1 here although the local
        // times are all 300001 ms newer.
        EXPECT_EQ(row.at("deleted"), std::to_string(c.cloud.deleted));
        // A cloud winner leaves nothing to upload.
        EXPECT_EQ(row.at("dirty"), "0");
        // A copy deleted for good comes without content.
        if (c.cloud.deleted != -1) {
          EXPECT_EQ(row.at("contentNote"), "<p>cloud</p>");
        }
        break;
      case Outcome::Double: {
        EXPECT_EQ(CountRows("Note"), 2);
        ASSERT_FALSE(row.empty());
        EXPECT_EQ(row.at("title"), "cloud");
        EXPECT_EQ(row.at("dirty"), "0");
        // The new guid is made during the pass and cannot be known here, so the local copy is
        // found as the one row that does not have the old guid.
        const auto kept =
            Rows("select guid, title, updateSequenceNum, dirty, contentNote from Note where guid != 'note-conflict';");
        ASSERT_EQ(kept.size(), 1u);
        const Json::Value held = cloud.Element(seedAccount, kNotes, kept[0][0]);
        EXPECT_EQ(held["title"].asString(), "local");
        // Compares the row in one go. The guid is matched with itself just to fill its column; the
        // upload under that guid is proved by the title check above.
        EXPECT_EQ(kept[0], (std::vector<std::string>{kept[0][0], "local",
                                                     std::to_string(held["updateSequenceNum"].asInt64()), "0",
                                                     "<p>local</p>"}));
        break;
      }
    }
    EXPECT_EQ(cloud.RequestsTo(paths::kContentAndItem).size(), c.contentAndItemRequests);
    // Every downloaded change was applied or uploaded over: the USN reaches the cloud's count.
    if (c.outcome != Outcome::None) {
      EXPECT_EQ(account->GetNoteUSN(), cloud.UpdateCount(seedAccount, kNotes));
    }
  }
};

// Content times are compared first, attribute times when those are equal. A zero among them moves
// the decision to the update times: in O1 la is 0 and the updates lie 300001 ms apart, so both
// copies stay; in O2 they lie 300000 apart and the newer local copy wins. In N5 the local update
// time is 5 ms newer but is not consulted, and the tie goes to the cloud.
TEST_F(NoteConflict, EachPairingGetsTheOutcomeOfItsRow) {
  // In N2 the contents are at kT and kT + 300001 and last is "0", so both sides changed too far
  // apart and both are kept. With last equal to the local kT, as in N1, only the cloud changed and
  // its copy wins. At a gap of 300000, N3 and N4 keep the newer side alone. The pairs that differ
  // in a single value mark the edges of the rules; keep both halves when changing one.
  const std::vector<Case> cases = {
      // A1: a black-listed note without cloud changes has no side left.
      {"A1 no copy on either side", Local(), NoCloud(), false, 6, Outcome::None, 0},
      {"A2 restore: a clean local copy goes up again", LocalDeleted(1, false), CloudDeleted(-1), true, 0,
       Outcome::LocalCover, 0},
      {"A2 without the flag is A3: the deletion is applied", LocalDeleted(1, false), CloudDeleted(-1), false, 0,
       Outcome::Cloud, 0},
      {"A3 a new cloud note", [] { Local l; l.present = false; return l; }(), Cloud(), false, 0, Outcome::Cloud, 0},
      {"black-listed at 6: the cloud copy is written", LocalAt(kT + 1000, kT, kT), Cloud(), false, 6, Outcome::Cloud,
       0},
      {"black-listed at 5: decided as usual (N3)", LocalAt(kT + 1000, kT, kT), Cloud(), false, 5,
       Outcome::LocalCover, 1},
      {"B1 restore: the cloud copy is fetched by guid", LocalDeleted(-1), CloudDeleted(1, false), true, 0,
       Outcome::Cloud, 1},
      {"B1 with no reply runs no outcome", LocalDeleted(-1), NoCloud(), true, 0, Outcome::None, 1},
      {"B2 without the flag", LocalDeleted(-1), CloudDeleted(1, false), false, 0, Outcome::Upload, 0},
      {"B2 a plain local change", Local(), NoCloud(), false, 0, Outcome::Upload, 0},
      {"B2 with the flag: a live local copy is no restore", Local(), NoCloud(), true, 0, Outcome::Upload, 0},
      {"A3 with the flag: a live cloud copy is no restore", [] { Local l; l.present = false; return l; }(), Cloud(),
       true, 0, Outcome::Cloud, 0},
      {"C1 with the flag", [] { Local l = LocalAt(kT, kT, kT); l.usn = kEqualUsn; return l; }(),
       CloudAt(kT + kFar, kT + kFar, kT + kFar), true, 0, Outcome::Upload, 0},
      {"C1 equal USNs upload whatever the times say",
       [] { Local l = LocalAt(kT, kT, kT); l.usn = kEqualUsn; return l; }(), CloudAt(kT + kFar, kT + kFar, kT + kFar),
       false, 0, Outcome::Upload, 0},
      {"D1 restore, local deleted for good", LocalDeleted(-1), Cloud(), true, 0, Outcome::Cloud, 1},
      {"D2 restore, cloud deleted for good", Local(), CloudDeleted(-1), true, 0, Outcome::LocalCover, 1},
      {"D3 cloud deleted for good wins", LocalAt(kT + kFar, kT + kFar, kT + kFar), CloudDeleted(-1), false, 0,
       Outcome::Cloud, 1},
      {"D4 a local deletion without the flag goes by the times",
       [] { Local l = LocalAt(kT + 1000, kT, kT); l.deleted = -1; return l; }(), Cloud(), false, 0,
       Outcome::LocalCover, 1},
      {"N1 only the cloud content changed", LocalAt(kT, kT, kT, std::to_string(kT)),
       CloudAt(kT + kFar, kT, kT), false, 0, Outcome::Cloud, 1},
      {"N2 both contents changed, far apart", LocalAt(kT, kT, kT), CloudAt(kT + kFar, kT, kT), false, 0,
       Outcome::Double, 1},
      {"N2 with the flag and both copies live", LocalAt(kT, kT, kT), CloudAt(kT + kFar, kT, kT), true, 0,
       Outcome::Double, 1},
      {"N1 the local content is the one last written: the cloud copy, even when older",
       LocalAt(kT + kFar, kT, kT, std::to_string(kT + kFar)), CloudAt(kT, kT, kT), false, 0, Outcome::Cloud, 1},
      {"N4 at exactly the interval the newer cloud wins", LocalAt(kT, kT, kT), CloudAt(kT + kNear, kT, kT), false,
       0, Outcome::Cloud, 1},
      {"N3 at exactly the interval the newer local wins", LocalAt(kT + kNear, kT, kT), CloudAt(kT, kT, kT), false,
       0, Outcome::LocalCover, 1},
      {"extra row: cloud content unchanged since the last write, far apart",
       LocalAt(kT + kFar, kT, kT, std::to_string(kT)), CloudAt(kT, kT, kT + kFar), false, 0, Outcome::LocalCover, 1},
      {"extra row does not apply when near: N4", LocalAt(kT, kT, kT, std::to_string(kT + 1000)),
       CloudAt(kT + 1000, kT, kT), false, 0, Outcome::Cloud, 1},
      {"N5 equal content and attribute times: tie to the cloud", LocalAt(kT, kT, kT + 5), CloudAt(kT, kT, kT), false,
       0, Outcome::Cloud, 1},
      {"N6 newer local attributes", LocalAt(kT, kT + 1, kT), CloudAt(kT, kT, kT), false, 0, Outcome::LocalCover, 1},
      {"N7 newer cloud attributes", LocalAt(kT, kT, kT), CloudAt(kT, kT + 1, kT), false, 0, Outcome::Cloud, 1},
      {"O1 a zero time and updates far apart", LocalAt(kT, 0, kT + kFar), CloudAt(kT, kT, kT), false, 0,
       Outcome::Double, 1},
      {"O2 a zero time and updates exactly the interval apart", LocalAt(kT, 0, kT + kNear), CloudAt(kT, kT, kT),
       false, 0, Outcome::LocalCover, 1},
      {"O3 equal update times: tie to the cloud", LocalAt(0, kT, kT), CloudAt(kT, kT, kT), false, 0, Outcome::Cloud,
       1},
      {"O3 a cloud content time of 0 selects the update-time rule", LocalAt(kT + kFar, kT, kT), CloudAt(0, kT, kT + 1),
       false, 0, Outcome::Cloud, 1},
      {"an empty last content time reads as 0", LocalAt(kT, kT, kT, ""), CloudAt(kT + kFar, kT, kT), false, 0,
       Outcome::Double, 1},
      {"a last content time with blanks and trailing text", LocalAt(kT, kT, kT, "  " + std::to_string(kT) + "ms"),
       CloudAt(kT + kFar, kT, kT), false, 0, Outcome::Cloud, 1},
  };
  int round = 0;
  for (const auto& c : cases) {
    // All cases share Judge, so a failure there would not say which case it belongs to without
    // this name.
    SCOPED_TRACE(c.name);
    Arrange(c, ++round);
    // Starts as the opposite of what is expected, so the check fails if the pass leaves it
    // untouched. Even a case that decides nothing must end in true.
    bool result = false;
    Pass(false, &result);
    EXPECT_TRUE(result);
    Judge(c);
  }
}

// Sets up N2 by hand: content times 300001 ms apart and ex2 of '0', so the pass keeps both copies
// and has to stamp the local one with a conflict time.
TEST_F(NoteConflict, ADoubledNoteIsAnnouncedAndKeepsItsConflictTime) {
  UseAccount("double");
  Json::Value note(Json::objectValue);
  note["guid"] = kGuid;
  note["title"] = "cloud";
  note["content"] = "<p>cloud</p>";
  note["contentUpdateTime"] = static_cast<Json::Int64>(kT + kFar);
  note["attrUpdateTime"] = static_cast<Json::Int64>(kT);
  note["updateTime"] = static_cast<Json::Int64>(kT);
  Seed("notes", NoteConflict::Compact(note));
  auto local = CloudNote(kGuid);
  local->contentUpdateTime = kT;
  local->attrUpdateTime = kT;
  local->updateTime = kT;
  ASSERT_TRUE(noteDB->WriteCloudElementLocally(local));
  Cli("update Note set dirty = 1, localDataStatus = 2, ex2 = '0' where guid = 'note-conflict';");
  // The conflict time is the next whole second in milliseconds: a clock at 1700000000 s gives
  // 1700000001000. Sampling before and after the pass allows for the second ticking over once
  // while it runs.
  const std::int64_t before = (static_cast<std::int64_t>(std::time(nullptr)) + 1) * 1000;
  Pass();
  const std::int64_t after = (static_cast<std::int64_t>(std::time(nullptr)) + 1) * 1000;
  const auto kept = Rows("select guid, ex3, createTime, updateTime from Note where guid != 'note-conflict';");
  ASSERT_EQ(kept.size(), 1u);
  // ex3 holds the conflict time as text. The copy's creation and update times must equal it, so
  // the kept note counts as made at the moment of the conflict.
  const std::int64_t conflict = std::stoll(kept[0][1]);
  EXPECT_TRUE(conflict == before || conflict == after) << conflict;
  EXPECT_EQ(conflict % 1000, 0);
  EXPECT_EQ(kept[0][2], kept[0][1]);
  EXPECT_EQ(kept[0][3], kept[0][1]);
  // The note's message: the old guid gone, the new one, then the cloud copy written.
  const auto msgs = MessagesOf("NOTE_DATA_CHANGE");
  ASSERT_EQ(msgs.size(), 1u);
  // exdata is JSON held as a string inside the message, so it needs a parse of its own. The arrays
  // are compared in order, which makes the new guid coming before the old one part of the check.
  const Json::Value exdata = Parse(msgs[0]["msg"]["exdata"].asString());
  EXPECT_EQ(exdata["delete"]["notes"], Parse(R"(["note-conflict"])"));
  EXPECT_EQ(exdata["notes"], Parse(R"([")" + kept[0][0] + R"(","note-conflict"])"));
}

TEST_F(NoteConflict, SyncSwitchedOffWhileTheThirdOfFiveIsDecided) {
  UseAccount("stop");
  account->SetNoteUSN(0);
  // Every cloud copy is 1000 ms newer in content, well within the interval, so an undisturbed pass
  // would write all five from the cloud by N4.
  for (int i = 0; i < 5; ++i) {
    const std::string guid = "note-stop" + std::to_string(i);
    Seed("notes", R"({"guid":")" + guid + R"(","title":"cloud","content":"<p>cloud</p>","contentUpdateTime":)" +
                      std::to_string(kT + 1000) + R"(,"attrUpdateTime":1,"updateTime":1})");
    auto local = CloudNote(guid);
    local->title = "local";
    local->contentUpdateTime = kT;
    local->attrUpdateTime = kT;
    ASSERT_TRUE(noteDB->WriteCloudElementLocally(local));
    Cli("update Note set dirty = 1, localDataStatus = 2, ex2 = '0' where guid = '" + guid + "';");
  }
  NoteConflict* fixture = this;
  // The callback acts while the pass is running: when the third content request is logged it
  // switches sync off, which puts the stop in the middle of that note's decision.
  cloud.SetRequestLog([fixture](const std::string& line) {
    if (line.find(paths::kContentAndItem) != std::string::npos &&
        fixture->cloud.RequestsTo(paths::kContentAndItem).size() == 3)
      fixture->control->SetControl(NoteControlInfo::SyncOff);
  });
  // Starts as true because this pass has to report false.
  bool result = true;
  EXPECT_EQ(Pass(false, &result), NoteSyncHelper::kCodeNoteDiffFailed);
  EXPECT_FALSE(result);
  cloud.SetRequestLog(nullptr);
  // The first two were written from the cloud; the third finished its own checks and wrote
  // nothing; the last two were never decided.
  EXPECT_EQ(cloud.RequestsTo(paths::kContentAndItem).size(), 3u);
  EXPECT_EQ(Rows("select count(*) from Note where title = 'cloud';")[0][0], "2");
  EXPECT_EQ(Rows("select count(*) from Note where title = 'local' and dirty = 1;")[0][0], "3");
  // The USN stays at 0 although two notes were written, so a later pass is offered all five
  // changes again.
  EXPECT_EQ(account->GetNoteUSN(), 0);
  EXPECT_EQ(MessagesOf("NOTE_DATA_CHANGE").size(), 2u);
}

// A cloud copy whose content did not arrive never overwrites a local row; the next pass, with the
// USN where it was, brings it and clears the mark.
TEST_F(NoteConflict, ACopyWithoutItsContentNeverOverwritesALocalRow) {
  struct Case {
    const char* name;
    // The request that is made to fail. It depends on the local row: a changed one is fetched
    // through the content-and-item path, the other two cases through the plain content path.
    const char* faultPath;
    bool localRow;
    bool dirty;
  };
  const std::vector<Case> cases = {
      {"no local row: written with the mark", paths::kContent, false, false},
      {"a clean local row is kept (A3)", paths::kContent, true, false},
      {"a changed local row is kept when D0 fails", paths::kContentAndItem, true, true},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseAccount("unfetched" + std::to_string(++round));
    account->SetNoteUSN(0);
    Cli("delete from Note; delete from Tag; delete from Resource;");
    cloud.ClearFaults();
    Seed("notes", R"({"guid":"note-conflict","title":"cloud","content":"<p>cloud</p>","contentUpdateTime":)" +
                      std::to_string(kT + 1000) + R"(,"attrUpdateTime":1,"updateTime":1})");
    if (c.localRow) {
      auto local = CloudNote(kGuid);
      local->title = "local";
      local->contentUpdateTime = kT;
      local->attrUpdateTime = kT;
      ASSERT_TRUE(noteDB->WriteCloudElementLocally(local));
      // The dirty part is added only for the third case. ex2 is reset in both, so the row does not
      // keep the content time that the write put there.
      Cli(std::string("update Note set ex2 = '0'") + (c.dirty ? ", dirty = 1, localDataStatus = 2" : "") +
          " where guid = 'note-conflict';");
    }
    standin::cloud::CloudFault fault;
    fault.transport.status = 500;
    // The count of -1 keeps the fault up for the whole first pass, retries included, until
    // ClearFaults below.
    cloud.SetFault(c.faultPath, fault, -1);
    Pass();
    auto row = RowOf("Note", kGuid);
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row.at("title"), c.localRow ? "local" : "cloud");
    if (!c.localRow) {
      // The row was written without its content, and -1 in ex1 is the mark for that. After the
      // second pass it must read 1.
      EXPECT_EQ(row.at("ex1"), "-1");
    }
    // Had the USN moved on, the second pass would not be offered this change again and the content
    // would stay missing.
    EXPECT_EQ(account->GetNoteUSN(), 0);

    cloud.ClearFaults();
    Pass();
    // The row is a snapshot and has to be read again after the second pass. In the changed case
    // the cloud content is 1000 ms newer, so N4 lets it replace the local row once it can be
    // fetched.
    row = RowOf("Note", kGuid);
    EXPECT_EQ(row.at("title"), "cloud");
    EXPECT_EQ(row.at("contentNote"), "<p>cloud</p>");
    EXPECT_EQ(row.at("ex1"), "1");
  }
}

TEST_F(NoteConflict, ALockedNoteIsNotDecided) {
  UseAccount("locked");
  account->SetNoteUSN(0);
  Seed("notes", R"({"guid":"note-locked","title":"cloud","content":"<p>cloud</p>"})");
  // The helper titles the row "title of note-locked", which the check below uses to see that the
  // cloud's title did not get in.
  PutDirtyNote("note-locked", 1);
  Seed("notes", R"({"guid":"note-free","title":"cloud","content":"<p>cloud</p>"})");
  // A locked note does not fail the pass. The second note has no local row and is there to show
  // that the others are still decided, with a single message for it.
  EXPECT_EQ(Pass(), NoteSyncHelper::kCodeExchanged);
  EXPECT_EQ(RowOf("Note", "note-locked").at("title"), "title of note-locked");
  EXPECT_EQ(RowOf("Note", "note-locked").at("dirty"), "1");
  EXPECT_EQ(RowOf("Note", "note-free").at("title"), "cloud");
  EXPECT_TRUE(LogHas("eliminate note-locked"));
  EXPECT_EQ(MessagesOf("NOTE_DATA_CHANGE").size(), 1u);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
