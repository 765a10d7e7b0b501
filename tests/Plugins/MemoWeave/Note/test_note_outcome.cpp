// The outcomes of the conflict rules on hand-made pairings over a real NoteSync.db: resources the
// cloud copy replaces, both copies kept under new guids, and the tag rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/SqlText.h"
#include "tests/Plugins/MemoWeave/support/NotePassEngine.h"

using namespace SyncService;
using namespace notetest;

namespace {
namespace OLMAR_UNITY_ID {

// The guid shared by the local and the cloud copy; Double is the case where the local copy has to
// give it up.
const char* const kNote = "note-outcome";

// The tests call the conflict methods directly on a pairing instead of running a pass. Those
// methods work on both the pairing and the database, so the helpers write a row first and then
// load the object from it, which keeps the two in step.
class NoteOutcome : public NotePassEngine {
 public:
  void SetUp() override {
    NotePassEngine::SetUp();
    UseAccount("outcome");
  }

  // A pairing of the stored local note and a live cloud copy of the same guid.
  std::shared_ptr<NoteObject> Pairing(const std::string& localContent) {
    // The row must be there before the update, which would otherwise change nothing without an
    // error. The content is quoted as an SQL literal because the tests pass markup, and it decides
    // which resources count as referred to.
    PutLocalRow("Note", kNote);
    Cli("update Note set dirty = 1, localDataStatus = 2, contentNote = " + SystemTool::SqlText::Literal(localContent) + " where guid = '" +
        kNote + "';");
    auto pairing = std::make_shared<NoteObject>();
    pairing->guid = kNote;
    pairing->localNote = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
    EXPECT_TRUE(noteDB->GetNoteByNoteGUID(kNote, pairing->localNote));
    // Repeats the localDataStatus 2 written to the row above.
    pairing->localState = 2;
    pairing->cloudNote = CloudNote(kNote);
    // Differs from the stored local title, so the title found afterwards tells which copy won.
    pairing->cloudNote->title = "cloud";
    pairing->cloudState = 2;
    return pairing;
  }
  // The status is written to the row and set on the loaded object as well, so both sides of the
  // method under test see the same value.
  std::shared_ptr<Resource> StoredResource(const std::string& guid, int status = 0) {
    PutLocalRow("Resource", guid, kNote);
    Cli("update Resource set localDataStatus = " + std::to_string(status) + " where guid = '" + guid + "';");
    auto resource = NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion);
    EXPECT_TRUE(noteDB->GetResourceByResourceGUID(guid, resource));
    resource->localDataStatus = status;
    return resource;
  }
  // A usn of 1 stands for a tag the server already knows; the cases that need one never uploaded
  // pass 0.
  void StoredTag(const std::string& guid, std::int64_t created, std::int64_t updated, std::int64_t usn = 1) {
    PutLocalRow("Tag", guid, kNote);
    Cli("update Tag set createTime = " + std::to_string(created) + ", updateTime = " + std::to_string(updated) +
        ", updateSequenceNum = " + std::to_string(usn) + " where guid = '" + guid + "';");
  }
  // Flattens each notice to "type:guid:status", so "4:res-c:-1" is the notice that resource res-c
  // is gone. In these tests type 4 goes with resources and type 2 with notes.
  static std::vector<std::string> Notices(const SocketMsg& msg) {
    std::vector<std::string> out;
    for (const auto& e : msg.elements)
      out.push_back(std::to_string(static_cast<int>(e.type)) + ":" + e.guid + ":" + std::to_string(e.status));
    return out;
  }
};

// Three resources cover the three situations: res-a is on both sides, res-b only in the cloud and
// res-c only in the store. Only the fate of res-c depends on whether the local content mentions
// it.
TEST_F(NoteOutcome, CloudCoverLocalDropsWhatNothingRefersTo) {
  for (const bool referred : {false, true}) {
    SCOPED_TRACE(referred ? "C in the content" : "C not in the content");
    Cli("delete from Note; delete from Tag; delete from Resource;");
    auto pairing = Pairing(referred ? "<img src=\"res-c\">" : "<p>text</p>");
    pairing->localResources = {StoredResource("res-a"), StoredResource("res-c")};
    pairing->cloudResources = {CloudResource("res-a", kNote, "table", "grid"),
                               CloudResource("res-b", kNote, "table", "grid")};
    SocketMsg msg("NOTE_DATA_CHANGE", 0);
    EXPECT_TRUE(D().CloudCoverLocal(pairing, msg));
    // res-a has left the local list because the cloud copy replaced it; res-c stays listed in both
    // runs, even when its row is marked deleted.
    ASSERT_EQ(pairing->localResources.size(), 1u);
    EXPECT_EQ(pairing->localResources.front()->guid, "res-c");
    const auto c = RowOf("Resource", "res-c");
    // Dropping res-c sets deleted to -1 and keeps the row. It ends clean either way, so it is not
    // left waiting for an upload.
    EXPECT_EQ(c.at("deleted"), referred ? "1" : "-1");
    EXPECT_EQ(c.at("dirty"), "0");
    EXPECT_EQ(RowOf("Resource", "res-a").at("deleted"), "1");
    EXPECT_FALSE(RowOf("Resource", "res-b").empty());
    EXPECT_EQ(RowOf("Note", kNote).at("title"), "cloud");
    const auto notices = Notices(msg);
    // Searched for anywhere in the list, since the order of the notices is not the point here.
    const bool reported = std::find(notices.begin(), notices.end(), "4:res-c:-1") != notices.end();
    EXPECT_EQ(reported, !referred);
  }
}

TEST_F(NoteOutcome, LocalCoverCloudMarksCleanResourcesForUpload) {
  auto pairing = Pairing("<p>x</p>");
  // The status picks the section of the request: 0 is sent under updateSync and 1 under
  // createSync.
  pairing->localResources = {StoredResource("res-clean", 0), StoredResource("res-new", 1)};
  SocketMsg msg("NOTE_DATA_CHANGE", 0);
  EXPECT_TRUE(D().LocalCoverCloud(pairing, msg));
  // The clean resource goes up as a change, the new one as new, both with the local note.
  const auto sent = cloud.RequestsTo(standin::cloud::paths::kCombineSync);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json["updateSync"]["resources"][0]["guid"].asString(), "res-clean");
  EXPECT_EQ(sent[0].json["createSync"]["resources"][0]["guid"].asString(), "res-new");
  EXPECT_EQ(sent[0].json["updateSync"]["notes"][0]["guid"].asString(), kNote);
  EXPECT_EQ(RowOf("Note", kNote).at("title"), "title of note-outcome");
  // The server now holds the local title too, so "cloud" is gone from both sides.
  EXPECT_EQ(cloud.Element(seedAccount, kNotes, kNote)["title"].asString(), "title of note-outcome");
}

// Both copies survive: the local note and its resources move to new guids, and the cloud note is
// stored under the old one. The new guids are not known beforehand, so they are read back from the
// pairing after the call.
TEST_F(NoteOutcome, DoubleRekeysTheLocalCopyAndWritesTheCloudOne) {
  auto pairing = Pairing("<img src=\"res-old1\"><img src=\"res-old2\">");
  Cli("update Resource set name = 'x';");
  pairing->localResources = {StoredResource("res-old1", 4), StoredResource("res-old2", 2)};
  // The name contains the guid, so the re-key has to change it as well; it is set in the row and
  // in the object to keep them equal.
  Cli("update Resource set name = 'res-old1.png' where guid = 'res-old1';");
  pairing->localResources.front()->name = "res-old1.png";
  SocketMsg msg("NOTE_DATA_CHANGE", 0);
  EXPECT_TRUE(D().Double(pairing, msg));

  const std::string newNote = pairing->localNote->guid;
  ASSERT_NE(newNote, kNote);
  // The pairing keeps the old guid, now that of the cloud copy alone, while localState goes from 2
  // to 1 because the re-keyed note is new to the server.
  EXPECT_EQ(pairing->guid, kNote);
  EXPECT_EQ(pairing->localState, 1);
  const std::string r1 = pairing->localResources.front()->guid;
  const std::string r2 = pairing->localResources.back()->guid;
  EXPECT_NE(r1, "res-old1");
  // Statuses: a resource on its way out becomes abnormal and stays, an update becomes new and
  // goes up with the re-keyed note.
  EXPECT_EQ(pairing->localResources.front()->localDataStatus, 10);
  const auto sent = cloud.RequestsTo(standin::cloud::paths::kCombineSync);
  ASSERT_EQ(sent.size(), 1u);
  // Only the second resource travels: its status 2 became new, while the first, with status 4,
  // became 10 and was held back.
  EXPECT_EQ(sent[0].json["createSync"]["resources"].size(), 1u);
  EXPECT_EQ(sent[0].json["createSync"]["resources"][0]["guid"].asString(), r2);
  EXPECT_EQ(sent[0].json["createSync"]["notes"][0]["guid"].asString(), newNote);
  const auto notices = Notices(msg);
  // Guards the reads below: begin() + 6 and back() need a list that is long enough.
  ASSERT_GE(notices.size(), 7u);
  // For each resource the old guid is reported gone before the new one appears, then the same for
  // the note. The last notice brings the old note guid back for the cloud copy, so it must follow
  // the one that removed it. Notices in between are not checked.
  EXPECT_EQ(std::vector<std::string>(notices.begin(), notices.begin() + 6),
            (std::vector<std::string>{"4:res-old1:-1", "4:" + r1 + ":1", "4:res-old2:-1", "4:" + r2 + ":1",
                                      std::string("2:") + kNote + ":-1", "2:" + newNote + ":1"}));
  EXPECT_EQ(notices.back(), std::string("2:") + kNote + ":1");

  // The rows: the re-keyed copy came back from its upload clean, the cloud copy holds the old guid.
  const auto kept = RowOf("Note", newNote);
  EXPECT_EQ(kept.at("updateSequenceNum"),
            std::to_string(cloud.Element(seedAccount, kNotes, newNote)["updateSequenceNum"].asInt64()));
  EXPECT_EQ(kept.at("dirty"), "0");
  EXPECT_EQ(kept.at("localDataStatus"), "0");
  // Both references in the content follow their resources to the new guids; otherwise the kept
  // copy would point at rows that no longer exist.
  EXPECT_EQ(kept.at("contentNote"), "<img src=\"" + r1 + "\"><img src=\"" + r2 + "\">");
  EXPECT_EQ(kept.at("ex3"), kept.at("createTime"));
  EXPECT_EQ(kept.at("updateTime"), kept.at("createTime"));
  EXPECT_EQ(RowOf("Note", kNote).at("title"), "cloud");
  const auto res1 = RowOf("Resource", r1);
  EXPECT_EQ(res1.at("name"), r1 + ".png");
  EXPECT_EQ(res1.at("noteGuid"), newNote);
  // This resource was not uploaded, so it has no server USN and stays dirty, unlike the note it
  // belongs to.
  EXPECT_EQ(res1.at("updateSequenceNum"), "-1");
  EXPECT_EQ(res1.at("dirty"), "1");
  EXPECT_TRUE(RowOf("Resource", "res-old1").empty());
}

// In each case that deletes something the victim is t0, so the checks on the dirty flag and the
// upload look at t0 alone.
TEST_F(NoteOutcome, ANoteKeepsItsTwoNewestLiveTags) {
  struct Case {
    const char* name;
    // For example {2, 0, 1} is a tag created at 2, with updateTime 0 and USN 1.
    std::vector<std::vector<std::int64_t>> tags;  // createTime, updateTime, USN of t0, t1, ...
    bool withCloudTag;
    bool localWins;
    bool heldLocally;  // t0 is among the local tags of the pairing
    std::vector<std::string> deleted;
    std::string t0Dirty;
    // Counts only when localWins is true; the check at the end combines the two, so the value has
    // no effect in a case the cloud wins.
    bool t0StillUploaded;
  };
  const std::vector<Case> cases = {
      {"no cloud tags: nothing, even with five", {{1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {4, 0, 1}, {5, 0, 1}}, false,
       true, false, {}, "0", false},
      {"oldest deleted, local wins, never uploaded", {{1, 0, 0}, {2, 0, 1}, {3, 0, 1}}, true, true, true, {"t0"},
       "0", false},
      {"oldest deleted, local wins, uploaded before", {{1, 0, 1}, {2, 0, 1}, {3, 0, 1}}, true, true, true, {"t0"},
       "0", true},
      {"oldest deleted, local wins, not held: sent as deleted", {{1, 0, 1}, {2, 0, 1}, {3, 0, 1}}, true, true, false,
       {"t0"}, "0", true},
      {"oldest deleted, cloud wins: dirty for the next pass", {{1, 0, 0}, {2, 0, 1}, {3, 0, 1}}, true, false, true,
       {"t0"}, "1", true},
      {"equal createTime: the larger updateTime stays ahead", {{5, 1, 1}, {5, 3, 1}, {5, 2, 1}}, true, false, false,
       {"t0"}, "1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cli("delete from Note; delete from Tag; delete from Resource;");
    auto pairing = Pairing("<p>x</p>");
    for (std::size_t i = 0; i < c.tags.size(); ++i)
      StoredTag("t" + std::to_string(i), c.tags[i][0], c.tags[i][1], c.tags[i][2]);
    if (c.heldLocally) {
      auto t0 = NoteElementFactory::MakeTag(NoteControlInfo::TagVersion);
      t0->guid = "t0";
      t0->updateSequenceNum = c.tags[0][2];
      pairing->localTags.push_back(t0);
    }
    if (c.withCloudTag) {
      // The cloud's copy of the newest tag.
      auto newest = CloudTag("t" + std::to_string(c.tags.size() - 1), kNote);
      newest->createTime = c.tags.back()[0];
      newest->updateTime = c.tags.back()[1];
      pairing->cloudTags.push_back(newest);
    }
    SocketMsg msg("NOTE_DATA_CHANGE", 0);
    D().WriteCloudTagtoLocal(pairing, msg, c.localWins);
    std::vector<std::string> deleted;
    for (const auto& row : Rows("select guid from Tag where deleted = -1 order by guid;")) deleted.push_back(row[0]);
    EXPECT_EQ(deleted, c.deleted);
    // With a local win the deletion is dealt with in this upload, so the row is clean; with a
    // cloud win it stays dirty until the next pass.
    EXPECT_EQ(RowOf("Tag", "t0").at("dirty"), c.t0Dirty);
    const bool uploaded = std::any_of(pairing->localTags.begin(), pairing->localTags.end(),
                                      [](const std::shared_ptr<Tag>& t) { return t->guid == "t0" && t->deleted == -1; });
    EXPECT_EQ(uploaded, c.localWins && c.t0StillUploaded);
    // The call uses up the cloud tags: none may remain in the pairing after it.
    EXPECT_TRUE(pairing->cloudTags.empty());
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
