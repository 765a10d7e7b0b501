// The incremental note pass against the stand-in cloud, a temporary NoteSync.db and the recording
// controller: paging of the change download, filing into pairings, the window messages, and the
// result codes of the pass driver with its local gathering.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/Plugins/MemoWeave/support/NotePassEngine.h"

using namespace SyncService;
using namespace notetest;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

// A deleted value of 1 stands for a live element, 0 for one in the recycle bin and -1 for one
// deleted for good; the cases below choose their path with it.
std::string TagJson(const std::string& guid, const std::string& noteGuid, int deleted = 1,
                    const std::string& name = "x") {
  // The texts are spliced in unescaped, so a guid or name holding a quote or a backslash would
  // break the JSON.
  return R"({"guid":")" + guid + R"(","noteGuid":")" + noteGuid + R"(","name":")" + name +
         R"(","deleted":)" + std::to_string(deleted) + "}";
}

std::string NoteJson(const std::string& guid, int deleted = 1) {
  return R"({"guid":")" + guid + R"(","title":"t","noteBookGuid":"nb","content":"<p>c</p>","deleted":)" +
         std::to_string(deleted) + "}";
}

// The number is padded to three digits, so 5 with prefix "t" gives "t005", the guid the
// repeated-guid case looks up by hand. The buffer leaves room for a prefix of 12 characters before
// snprintf cuts the text.
std::string Numbered(const char* prefix, int i) {
  char text[16];
  std::snprintf(text, sizeof(text), "%s%03d", prefix, i);
  return text;
}

class NotePass : public NotePassEngine {};

// One row of the paging table: seed fills the cloud before the pass, and the other fields are what
// the pass must leave behind. A null check means the common expectations are enough.
struct PagingCase {
  const char* name;
  std::function<void(NotePass&)> seed;
  std::int64_t localUsn;
  std::vector<std::int64_t> afterUsns;  // the chunk requests
  std::vector<std::string> paired;      // note pairings
  int tagRows;
  // An empty list demands that no such message is sent at all, and each pairing sends one of its
  // own, so a case with pairings must announce at least one tag.
  std::vector<std::string> announcedTags;  // "NOTE_DATA_CHANGE" tags; none: no message
  int code;
  std::function<void(NotePass&)> check;
};

TEST_F(NotePass, DownloadPagesUntilTheCloudsCount) {
  // These are the tags the download's notice must list, in the order they were seeded. twice holds
  // 205 guids, not 206, because the tag that arrives a second time must not be listed again.
  std::vector<std::string> all450, live3, twice;
  for (int i = 0; i < 450; ++i) all450.push_back(Numbered("t", i));
  for (int i = 0; i < 3; ++i) live3.push_back(Numbered("live", i));
  for (int i = 0; i < 205; ++i) twice.push_back(Numbered("t", i));
  const std::vector<PagingCase> cases = {
      {"one chunk",
       [](NotePass& f) {
         // Tag ta belongs to a note of the same download and travels with its pairing; tb has no
         // such note, so it is filed directly and is the only tag announced. Both end as rows,
         // hence 2.
         f.Seed("notes", NoteJson("n1"));
         f.Seed("tags", TagJson("ta", "n1"));
         f.Seed("tags", TagJson("tb", "elsewhere"));
       },
       0, {0}, {"n1"}, 2, {"tb"}, 2122,
       [](NotePass& f) {
         // The assertion guards the front() calls below; on failure it leaves only this lambda,
         // and the loop goes on with the next case.
         ASSERT_EQ(f.D().noteObjects.size(), 1u);
         const auto& p = f.D().noteObjects.front();
         EXPECT_EQ(p->cloudState, 2);
         ASSERT_EQ(p->cloudTags.size(), 1u);
         EXPECT_EQ(p->cloudTags.front()->guid, "ta");
         // The live note's content was fetched.
         EXPECT_EQ(p->cloudNote->contentNote, "<p>c</p>");
         // The note's decision wrote the cloud copy with its tag.
         EXPECT_EQ(f.RowOf("Note", "n1")["contentNote"], "<p>c</p>");
         EXPECT_EQ(f.RowOf("Tag", "ta")["noteGuid"], "n1");
       }},
      {"450 changes",
       [](NotePass& f) {
         // A chunk carries 200 changes, so 450 take three requests, after 0, 200 and 400, the last
         // bringing 50.
         for (int i = 0; i < 450; ++i) f.Seed("tags", TagJson(Numbered("t", i), "elsewhere"));
       },
       0, {0, 200, 400}, {}, 450, all450, 2121, nullptr},
      {"a full chunk of deletions, then live changes",
       [](NotePass& f) {
         // The first 200 changes concern tags unknown here and leave no row. Paging must still go
         // on to the request after 200, or the three live tags and the note would be missed.
         for (int i = 0; i < 200; ++i) f.Seed("tags", TagJson(Numbered("gone", i), "elsewhere", -1));
         for (int i = 0; i < 3; ++i) f.Seed("tags", TagJson(Numbered("live", i), "elsewhere"));
         f.Seed("notes", NoteJson("n1"));
       },
       0, {0, 200}, {"n1"}, 3, live3, 2122, nullptr},
      {"a guid in two chunks is filed once, as first seen",
       [](NotePass& f) {
         // With 205 tags the first chunk ends at t199, so a second request is certain and can
         // bring t005 again beside t200 to t204.
         for (int i = 0; i < 205; ++i) f.Seed("tags", TagJson(Numbered("t", i), "elsewhere", 1, "first"));
         // Changed again on the cloud once the first chunk is out: it comes back in the second.
         NotePass* fixture = &f;
         // The hook stays installed after this seed returns, until the loop clears it behind the
         // pass. The test for exactly one chunk request makes it fire once; without it every later
         // chunk would seed another change.
         f.cloud.SetRequestLog([fixture](const std::string& line) {
           if (line.find(paths::kSyncChunk) != std::string::npos && fixture->cloud.RequestsTo(paths::kSyncChunk).size() == 1)
             fixture->Seed("tags", TagJson("t005", "elsewhere", 1, "second"));
         });
       },
       0, {0, 200}, {}, 205, twice, 2121,
       [](NotePass& f) { EXPECT_EQ(f.RowOf("Tag", "t005")["name"], "first"); }},
      {"a local USN at the cloud's count asks for nothing",
       [](NotePass& f) {
         // Two seeds bring the cloud's count to 2, the same as the local USN, so the tags stay
         // unfetched and the Tag table stays empty.
         f.Seed("tags", TagJson("ta", "elsewhere"));
         f.Seed("tags", TagJson("tb", "elsewhere"));
       },
       2, {}, {}, 0, {}, 2121, nullptr},
      {"a local USN above the cloud's count asks for nothing",
       [](NotePass& f) { f.Seed("tags", TagJson("ta", "elsewhere")); }, 9, {}, {}, 0, {}, 2121, nullptr},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh account per case keeps the cloud's elements and count of one case out of the next;
    // the local tables are emptied separately, since the row counts below cover whole tables.
    UseAccount("paging" + std::to_string(++round));
    Cli("delete from Note; delete from Tag; delete from Resource;");
    controller.Clear();
    cloud.ClearRequests();
    account->SetNoteUSN(c.localUsn);
    c.seed(*this);
    // Taken after the seeding and before the pass, because a request hook may add changes during
    // it: in the repeated-guid case this is 205 although the cloud ends higher.
    const std::int64_t countAtStart = cloud.UpdateCount(seedAccount, kNotes);
    bool result = false;
    EXPECT_EQ(Pass(false, &result), c.code);
    EXPECT_TRUE(result);
    cloud.SetRequestLog(nullptr);
    EXPECT_EQ(ChunkAfterUsns(), c.afterUsns);
    EXPECT_EQ(PairedGuids(), c.paired);
    EXPECT_EQ(CountRows("Tag"), c.tagRows);
    const auto msgs = MessagesOf("NOTE_DATA_CHANGE");
    if (c.announcedTags.empty()) {
      EXPECT_TRUE(msgs.empty());
    } else {
      // The download's own notice comes first; the decisions of the pairings follow it.
      ASSERT_EQ(msgs.size(), 1u + c.paired.size());
      const Json::Value exdata = Parse(msgs[0]["msg"]["exdata"].asString());
      std::vector<std::string> tags;
      for (const auto& t : exdata["tags"]) tags.push_back(t.asString());
      EXPECT_EQ(tags, c.announcedTags);
      // The notice carries the USN from before the pass, not the one stored at its end.
      EXPECT_EQ(exdata["lastUpdateCount"].asInt64(), c.localUsn);
    }
    // The pass ends at the count the cloud had when it began, whichever side of it the local USN
    // was; a change made since comes with the next pass.
    EXPECT_EQ(account->GetNoteUSN(), countAtStart);
    if (c.check) c.check(*this);
  }
}

TEST_F(NotePass, DownloadFilesEachKindAsItsPlaceSays) {
  UseAccount("kinds");
  // This row makes tgone known locally, which is all that sets it apart from t-never: both arrive
  // with deleted -1.
  PutLocalRow("Tag", "tgone");
  Seed("notes", NoteJson("n1"));
  Seed("notes", NoteJson("n2", 0));
  Seed("noteBooks", R"({"guid":"b1","name":"B","iconColor":"red"})");
  Seed("tags", TagJson("t-live", "n1"));
  Seed("tags", TagJson("t-bin", "n1", 0));
  Seed("tags", TagJson("tgone", "n1", -1));
  Seed("tags", TagJson("t-never", "n1", -1));
  // r-bin is recycled and its note is paired, yet it ends neither in the pairing nor in the table;
  // r-stray is live without a paired note, so it is filed directly and announced.
  Seed("resources", R"({"guid":"r-bin","noteGuid":"n1","mime":"table","deleted":0})");
  Seed("resources", R"({"guid":"r-stray","noteGuid":"nowhere","mime":"table"})");
  EXPECT_EQ(Pass(), 2122);
  EXPECT_EQ(PairedGuids(), (std::vector<std::string>{"n1", "n2"}));
  ASSERT_EQ(D().notebookObjects.size(), 1u);
  const auto& n1 = D().noteObjects.front();
  std::vector<std::string> tags;
  for (const auto& t : n1->cloudTags) tags.push_back(t->guid);
  // The recycled tag was refreshed from the cloud before it joined.
  EXPECT_EQ(tags, (std::vector<std::string>{"t-live", "t-bin"}));
  EXPECT_TRUE(n1->cloudResources.empty());
  // A recycled note is paired like a live one but with state 3, where a live one has 2.
  EXPECT_EQ(D().noteObjects.back()->cloudState, 3);
  // One refresh per kind, for the recycled t-bin and r-bin; live and finally deleted elements cost
  // no extra request.
  EXPECT_EQ(cloud.RequestsTo(paths::kTagGet).size(), 1u);
  EXPECT_EQ(cloud.RequestsTo(paths::kResourceGet).size(), 1u);
  // Deleted for good: the known tag is written at once, the unknown one dropped.
  EXPECT_EQ(RowOf("Tag", "tgone")["deleted"], "-1");
  EXPECT_TRUE(RowOf("Tag", "t-never").empty());
  EXPECT_TRUE(RowOf("Resource", "r-bin").empty());
  EXPECT_FALSE(RowOf("Resource", "r-stray").empty());
  const auto msgs = MessagesOf("NOTE_DATA_CHANGE");
  // The download's notice, the notebook diff's report of the downloaded notebook, then one per
  // decided note.
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(RowOf("Note", "n2")["deleted"], "0");
  // t-live and t-bin are absent because they joined n1's pairing, and t-never because nothing was
  // written for it.
  EXPECT_EQ(Parse(msgs[0]["msg"]["exdata"].asString()),
            Parse(R"({"delete":{"tags":["tgone"]},"resources":["r-stray"],"lastUpdateCount":0})"));
  EXPECT_EQ(Parse(msgs[1]["msg"]["exdata"].asString()), Parse(R"({"noteBooks":["b1"]})"));
  EXPECT_TRUE(LogHas("element(t-never) The local record does not exist and is deleted to -1"));
}

TEST_F(NotePass, ResultCodesOfThePass) {
  struct Case {
    const char* name;
    std::function<void(NotePass&)> before;
    bool onlyLocal;
    int code;
    // Whether the pass asked for the sync state. Only a local pass that gathers nothing ends
    // before that request, with 2120.
    bool stateAsked;
    std::function<void(NotePass&)> check;
  };
  const auto fault500 = [](NotePass& f, const char* path) {
    standin::cloud::CloudFault fault;
    fault.transport.status = 500;
    f.cloud.SetFault(path, fault, -1);
  };
  const std::vector<Case> cases = {
      // "done" closes only a pass that had a pairing.
      {"nothing on either side", nullptr, false, 2121, true, [](NotePass& f) { EXPECT_EQ(f.DoneLines(), 0); }},
      {"local changes only, none", nullptr, true, 2120, false, nullptr},
      {"local changes only, one dirty tag", [](NotePass& f) { f.PutDirtyTag("t1", "note-1"); }, true, 2122, true,
       [](NotePass& f) {
         // No note row is dirty here: the tag alone brings its note into a pairing.
         EXPECT_EQ(f.PairedGuids(), (std::vector<std::string>{"note-1"}));
         // The log is not cleared between rounds, so the counts add up: 0, then 1 here, then 2 in
         // the next case. A case with a pairing put in front would shift them.
         EXPECT_TRUE(WaitUntil([&] { return f.DoneLines() == 1; }, 3000));
       }},
      {"a pairing", [](NotePass& f) { f.PutDirtyNote("note-1"); }, false, 2122, true,
       [](NotePass& f) { EXPECT_TRUE(WaitUntil([&] { return f.DoneLines() == 2; }, 3000)); }},
      {"the sync state fails with two dirty notes",
       [fault500](NotePass& f) {
         f.PutDirtyNote("note-1");
         f.PutDirtyNote("note-2");
         fault500(f, paths::kSyncState);
       },
       false, 2101, true,
       [](NotePass& f) {
         // A failed sync state moves each dirty note to status 11 and reports them together in one
         // message; a failed chunk ends with the same 2101 but does neither.
         for (const char* g : {"note-1", "note-2"}) EXPECT_EQ(f.RowOf("Note", g)["localDataStatus"], "11") << g;
         const auto msgs = f.MessagesOf("NOTE_STATUS_CHANGE");
         ASSERT_EQ(msgs.size(), 1u);
         EXPECT_EQ(msgs[0]["msg"]["exdata"].asString(), "{\"notes\":[\"note-1\",\"note-2\"]}\n");
         EXPECT_EQ(msgs[0]["msg"]["resMsg"].asString(), " ");
       }},
      {"the sync state fails with nothing dirty", [fault500](NotePass& f) { fault500(f, paths::kSyncState); }, false,
       2101, true, [](NotePass& f) { EXPECT_TRUE(f.MessagesOf("NOTE_STATUS_CHANGE").empty()); }},
      {"a chunk fails: no code of its own, nothing marked",
       [fault500](NotePass& f) {
         f.PutDirtyNote("note-1");
         // The seeded tag lifts the cloud's count above the local USN of 0; without it no chunk
         // would be requested and the fault would never be met.
         f.Seed("tags", TagJson("t1", "x"));
         fault500(f, paths::kSyncChunk);
       },
       false, 2101, true,
       [](NotePass& f) {
         EXPECT_EQ(f.RowOf("Note", "note-1")["localDataStatus"], "2");
         EXPECT_TRUE(f.MessagesOf("NOTE_STATUS_CHANGE").empty());
       }},
      {"a recycled tag cannot be refreshed",
       [fault500](NotePass& f) {
         // The tag has to be in the recycle bin, as a live one is filed without the request that
         // fails here.
         f.Seed("tags", TagJson("t1", "x", 0));
         fault500(f, paths::kTagGet);
       },
       false, 2104, true, [](NotePass& f) { EXPECT_TRUE(f.MessagesOf("NOTE_DATA_CHANGE").empty()); }},
      {"a recycled resource cannot be refreshed",
       [fault500](NotePass& f) {
         f.Seed("resources", R"({"guid":"r1","noteGuid":"x","mime":"table","deleted":0})");
         fault500(f, paths::kResourceGet);
       },
       false, 2105, true, nullptr},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseAccount("codes" + std::to_string(++round));
    Cli("delete from Note; delete from Tag; delete from Resource;");
    // Faults set by an earlier case would otherwise still answer in this one.
    cloud.ClearFaults();
    cloud.ClearRequests();
    controller.Clear();
    account->SetNoteUSN(0);
    if (c.before) c.before(*this);
    bool result = false;
    EXPECT_EQ(Pass(c.onlyLocal, &result), c.code);
    // result is true even for the failing codes, so it is the code that tells a failed pass from a
    // good one.
    EXPECT_TRUE(result);
    EXPECT_EQ(!cloud.RequestsTo(paths::kSyncState).empty(), c.stateAsked);
    // Only a pass that got through stores the USN: the cloud's count, uploads included.
    EXPECT_EQ(account->GetNoteUSN(), c.code >= NoteSyncHelper::kCodeNothingExchanged ? cloud.UpdateCount(seedAccount, kNotes) : 0);
    if (c.check) c.check(*this);
  }
}

TEST_F(NotePass, LockedNotesAndTheUnlockInstruction) {
  UseAccount("locks");
  // The second argument is the lock state: 1 for a locked note, 2 for one unlocked but not yet
  // synced. The locked note is dirty too, yet it must stay out of the pairings.
  PutDirtyNote("locked-note", 1);
  PutDirtyNote("free-note");
  EXPECT_EQ(Pass(), 2122);
  EXPECT_EQ(PairedGuids(), (std::vector<std::string>{"free-note"}));
  {
    // The mutex is held while the lock list and the flag are read, and the braces release it
    // before the next pass.
    std::lock_guard<std::mutex> lock(D().lockMutex);
    EXPECT_EQ(D().lockedNoteGuids, (std::list<std::string>{"locked-note"}));
    EXPECT_FALSE(D().unlockPending);
  }
  EXPECT_TRUE(worker.Taken().empty());
  EXPECT_TRUE(LogHas("locked note:locked-note"));

  // Unlocked by the user and not yet synced: instruction 39 once per pass that finds it.
  PutDirtyNote("unlocked-note", 2);
  Pass();
  EXPECT_EQ(worker.Taken(), (std::vector<int>{NoteControInstruction::SYNC_UNLOCK_NOTES}));
  Pass();
  // Again one instruction, not two: Taken empties its record as it returns it, and the second pass
  // finds the note still unsynced.
  EXPECT_EQ(worker.Taken(), (std::vector<int>{NoteControInstruction::SYNC_UNLOCK_NOTES}));
  // An abnormal locked note is not read at all.
  Cli("update Note set localDataStatus = 10 where guid = 'unlocked-note';");
  Pass();
  EXPECT_TRUE(worker.Taken().empty());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
