// Locked notes against the stand-in cloud and a temporary NoteSync.db: the fetch of cloud copies
// by guid, lifting the locks, the unlock pass, the life of one lock through the passes, and the
// quitting pass.
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "tests/Plugins/MemoWeave/support/NoteLockEngine.h"

using namespace SyncService;
using namespace notetest;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

// On the cloud side of a pairing this means there is nothing to weigh against the local edit, not
// that the cloud lacks the note: a copy at the same USN gets it too. The checks below read the
// other states as 2 for an update and 3 for a deleted element.
constexpr int kAbsent = NoteObject::kStateAbsent;

// The case tables hold plain lambdas that receive the fixture as an argument, so its helpers have
// to be public. One fixture object serves a whole table, which is why each case starts with Fresh.
class NoteLocks : public NoteLockEngine {
 public:
  // Gives a case an account of its own, then undoes what an earlier case may have left behind:
  // sync switched off, and pairings or locked guids still held in memory.
  void Fresh(const std::string& openId) {
    FreshAccount(openId);
    control->SetControl(NoteControlInfo::SyncOn);
    D().ClearCache();
  }
  // A local tag or table resource of a note at usn, edited locally.
  void PutDirtyItem(const std::string& table, const std::string& guid, const std::string& noteGuid, std::int64_t usn) {
    std::shared_ptr<IElement> element;
    if (table == "Tag")
      element = CloudTag(guid, noteGuid);
    else
      element = CloudResource(guid, noteGuid, "table", "grid");
    // The USN decides what the fetch makes of the item: equal to the cloud's, the cloud entry is
    // dropped from the pairing; different, it stays.
    element->updateSequenceNum = usn;
    ASSERT_TRUE(noteDB->WriteCloudElementLocally(element)) << guid;
    // The edit marks are set by SQL after the write, because the update needs the row to be there
    // already. Status 2 stands for a change to an existing element, where 1 would mean one created
    // here.
    Cli("update " + table + " set dirty = 1, localDataStatus = 2 where guid = '" + guid + "';");
  }
  // A local notebook at usn, edited locally: created here when usn is 0, else an update.
  void PutNotebook(const std::string& guid, std::int64_t usn) {
    auto notebook = NoteElementFactory::MakeNotebook(NoteControlInfo::NotebookVersion);
    notebook->guid = guid;
    // The creation log line repeats this name, so a check for book-new has to look for "name:book
    // book-new".
    notebook->name = "book " + guid;
    notebook->updateSequenceNum = usn;
    ASSERT_TRUE(noteDB->WriteCloudElementLocally(notebook)) << guid;
    Cli("update NoteBook set dirty = 1 where guid = '" + guid + "';");
  }
  // The local gathering of the quitting pass, then the fetch of the cloud copies.
  void GatherAndFetch() {
    // The order matters. Clearing first keeps older pairings out, and the local gathering builds
    // the pairings whose guids the fetch then asks for. The fetch is expected to return true even
    // in the cases where a single element could not be obtained, so failures have to be read from
    // the pairings and the log.
    D().ClearCache();
    D().GetLocalSyncNotebook();
    D().GetLocalSyncNote();
    EXPECT_TRUE(D().GetCloudExistsData());
  }
  // The pairing of guid; a missing one fails the test and gives an empty stand-in.
  std::shared_ptr<NoteObject> Pairing(const std::string& guid) {
    for (const auto& p : D().noteObjects)
      if (p->guid == guid) return p;
    // ADD_FAILURE lets the function go on and return a value, which a fatal assertion could not do
    // here. The empty object keeps callers that dereference the result at once from crashing.
    ADD_FAILURE() << "no pairing " << guid;
    return std::make_shared<NoteObject>();
  }
  std::shared_ptr<NoteBookObject> BookPairing(const std::string& guid) {
    for (const auto& p : D().notebookObjects)
      if (p->guid == guid) return p;
    ADD_FAILURE() << "no notebook pairing " << guid;
    return std::make_shared<NoteBookObject>();
  }
  // Works for pairings as well as for tags, since it needs only a guid behind a pointer. Order and
  // duplicates are kept, so comparing the result with a vector also checks how many entries there
  // are and their sequence.
  template <typename List>
  static std::vector<std::string> GuidsOf(const List& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e->guid);
    return out;
  }
};

// Each case prepares both stores, runs one step, and is then checked twice: by the number of
// fetches, and by the pairings left in memory.
TEST_F(NoteLocks, CloudCopiesByGuidAndTheEliminationOfLockedPairings) {
  struct Case {
    const char* name;
    std::function<void(NoteLocks&)> arrange;
    std::function<void(NoteLocks&)> act;
    // Counts the requests that reached the cloud, failed ones included: an unknown guid and a 500
    // each count as 1.
    std::size_t noteFetches;
    std::size_t notebookFetches;
    std::function<void(NoteLocks&)> check;
  };
  const auto gatherAndFetch = [](NoteLocks& f) { f.GatherAndFetch(); };
  const std::vector<Case> cases = {
      {"same USNs on both sides: absent, and the unchanged tag and resource leave the cloud lists",
       [](NoteLocks& f) {
         // The local copy is put at exactly the USN the seeding returned, so the fetched note
         // brings no news. For example, a cloud note at 5 and a local one at 5 give an absent
         // cloud side, while the local side remains an update.
         const auto usn = f.SeedNote("note-same", "t", "<p>c</p>");
         const auto tagSame = f.Seed("tags", R"({"guid":"tag-same","noteGuid":"note-same","name":"a"})");
         f.Seed("tags", R"({"guid":"tag-newer","noteGuid":"note-same","name":"b"})");
         const auto resSame = f.Seed("resources", R"({"guid":"res-same","noteGuid":"note-same","mime":"table"})");
         f.PutEditedCopy("note-same", usn, "<p>mine</p>", 0);
         f.PutDirtyItem("Tag", "tag-same", "note-same", tagSame);
         // The cloud's tag was seeded after the note and another tag, so its USN is later than the
         // 1 given here. That difference keeps it in the cloud list while tag-same and res-same
         // are removed.
         f.PutDirtyItem("Tag", "tag-newer", "note-same", 1);
         f.PutDirtyItem("Resource", "res-same", "note-same", resSame);
       },
       gatherAndFetch, 1, 0,
       [](NoteLocks& f) {
         auto p = f.Pairing("note-same");
         ASSERT_TRUE(p);
         EXPECT_EQ(p->cloudState, kAbsent);
         EXPECT_EQ(p->localState, 2);
         // A cloud tag of the same guid and another USN stays.
         EXPECT_EQ(GuidsOf(p->cloudTags), std::vector<std::string>{"tag-newer"});
         EXPECT_TRUE(p->cloudResources.empty());
       }},
      {"the cloud changed the note since: an update with the cloud's content",
       [](NoteLocks& f) {
         const auto usn = f.SeedNote("note-newer", "t", "<p>c</p>");
         // Seeding the same guid again moves the cloud on, while the local copy keeps the USN of
         // the first seeding.
         f.SeedNote("note-newer", "t2", "<p>cloud two</p>");
         f.PutEditedCopy("note-newer", usn, "<p>mine</p>", 0);
       },
       gatherAndFetch, 1, 0,
       [](NoteLocks& f) {
         auto p = f.Pairing("note-newer");
         ASSERT_TRUE(p);
         EXPECT_EQ(p->cloudState, 2);
         EXPECT_EQ(p->cloudNote->contentNote, "<p>cloud two</p>");
         EXPECT_EQ(p->cloudNote->title, "t2");
       }},
      {"in the cloud's recycle bin",
       [](NoteLocks& f) {
         const auto usn = f.SeedNote("binned", "t", "<p>c</p>");
         // The second seeding puts the note in the bin and also raises its USN above the local
         // one. Without the newer USN the pairing would count as absent and the deletion would not
         // show.
         f.SeedNote("binned", "t", "<p>c</p>", kOldContentTime, 0);
         f.PutEditedCopy("binned", usn, "<p>mine</p>", 0);
       },
       gatherAndFetch, 1, 0, [](NoteLocks& f) { EXPECT_EQ(f.Pairing("binned")->cloudState, 3); }},
      {"a note created locally is not fetched",
       [](NoteLocks& f) {
         f.PutEditedCopy("note-fresh", 0, "<p>new</p>", 0);
         // Status 1 together with USN 0 marks a note that exists only here, so there is no cloud
         // copy to ask for.
         f.Cli("update Note set localDataStatus = 1 where guid = 'note-fresh';");
       },
       gatherAndFetch, 0, 0,
       [](NoteLocks& f) {
         EXPECT_EQ(f.Pairing("note-fresh")->cloudState, kAbsent);
         EXPECT_EQ(f.LogLines("creating a note locally:note-fresh title:title of note-fresh", 1), 1);
       }},
      {"a note the cloud does not know: the failed fetch counts as absent, the guid stays",
       [](NoteLocks& f) { f.PutEditedCopy("note-unknown", 3, "<p>mine</p>", 0); }, gatherAndFetch, 1, 0,
       [](NoteLocks& f) {
         ASSERT_EQ(GuidsOf(f.D().noteObjects), std::vector<std::string>{"note-unknown"});
         // A note that could not be fetched is treated differently from a notebook in the same
         // position: the notebook case below ends with state 2, this one with absent. The "usn==0"
         // log line marks the path taken.
         EXPECT_EQ(f.Pairing("note-unknown")->cloudState, kAbsent);
         EXPECT_EQ(f.LogLines("failed to obtain cloud note:note-unknown", 1), 1);
         EXPECT_EQ(f.LogLines("note-unknown.usn==0", 1), 1);
       }},
      {"a fetch answered with 500",
       [](NoteLocks& f) {
         f.SeedNote("refused", "t", "<p>c</p>");
         f.PutEditedCopy("refused", 1, "<p>mine</p>", 0);
         // The case expects a single fetch, so it also pins down that a 500 is not tried again
         // during the gathering.
         f.cloud.SetFault(paths::kContentAndItem, Status(500), -1);
       },
       gatherAndFetch, 1, 0,
       [](NoteLocks& f) {
         auto p = f.Pairing("refused");
         ASSERT_TRUE(p);
         EXPECT_EQ(p->cloudState, kAbsent);
         EXPECT_TRUE(p->cloudTags.empty());
         EXPECT_EQ(f.LogLines("refused.usn==0", 1), 1);
       }},
      {"notebooks: created locally, at the cloud's USN, changed in the cloud, not fetched",
       [](NoteLocks& f) {
         // Four notebooks are gathered but three are fetched: the one at USN 0 was created here
         // and is not asked for.
         f.PutNotebook("book-new", 0);
         const auto same = f.Seed("noteBooks", R"({"guid":"book-same","name":"s"})");
         f.PutNotebook("book-same", same);
         const auto old = f.Seed("noteBooks", R"({"guid":"book-changed","name":"c"})");
         // A record that carries a deleted field of 0 counts as deleted and gives state 3. A
         // record without the field is live, as book-unknown shows with its 2.
         f.Seed("noteBooks", R"({"guid":"book-changed","name":"c2","deleted":0})");
         f.PutNotebook("book-changed", old);
         // The cloud has no such guid; a USN other than 0 is what makes the client ask for it.
         f.PutNotebook("book-unknown", 7);
       },
       gatherAndFetch, 0, 3,
       [](NoteLocks& f) {
         EXPECT_EQ(f.BookPairing("book-new")->cloudState, kAbsent);
         EXPECT_EQ(f.LogLines("creating a notebook locally:book-new name:book book-new", 1), 1);
         EXPECT_EQ(f.BookPairing("book-same")->cloudState, kAbsent);
         auto changed = f.BookPairing("book-changed");
         EXPECT_EQ(changed->cloudState, 3);
         ASSERT_TRUE(changed->cloudNotebook);
         EXPECT_EQ(changed->cloudNotebook->name, "c2");
         // The record of a failed fetch carries only its guid, live by default: an update.
         auto unknown = f.BookPairing("book-unknown");
         EXPECT_EQ(unknown->cloudState, 2);
         ASSERT_TRUE(unknown->cloudNotebook);
         EXPECT_EQ(unknown->cloudNotebook->guid, "book-unknown");
         EXPECT_TRUE(unknown->cloudNotebook->name.empty());
         EXPECT_EQ(f.LogLines("failed to obtain cloud notebook:book-unknown", 1), 1);
       }},
      {"a guid listed twice is eliminated twice; a locked guid without a pairing changes nothing",
       [](NoteLocks& f) {
         // The pairings are built by hand with both sides at 2, so that an elimination is visible
         // on either side and the untouched pairing can be told apart.
         for (const char* guid : {"twice", "free"}) {
           auto p = std::make_shared<NoteObject>();
           p->guid = guid;
           p->localState = 2;
           p->cloudState = 2;
           f.D().noteObjects.push_back(p);
         }
         // The list of locked guids is shared between threads and is accessed under this mutex.
         // The guard ends with the lambda, so it is no longer held when the act step runs the
         // elimination.
         std::lock_guard<std::mutex> lock(f.D().lockMutex);
         f.D().lockedNoteGuids = {"twice", "ghost", "twice"};
       },
       [](NoteLocks& f) { f.D().EliminateLockNote(); }, 0, 0,
       [](NoteLocks& f) {
         EXPECT_EQ(f.Pairing("twice")->localState, kAbsent);
         EXPECT_EQ(f.Pairing("twice")->cloudState, kAbsent);
         EXPECT_EQ(f.Pairing("free")->localState, 2);
         EXPECT_EQ(f.Pairing("free")->cloudState, 2);
         // Eliminating a pairing sets both of its states to absent but leaves it in the list. Code
         // that walks the pairings afterwards must therefore expect such entries.
         EXPECT_EQ(f.D().noteObjects.size(), 2u);
         EXPECT_EQ(f.LogLines("eliminate twice", 2), 2);
         EXPECT_EQ(f.LogLines("eliminate ghost"), 0);
         std::lock_guard<std::mutex> lock(f.D().lockMutex);
         // The elimination reads the guids without consuming them, duplicates and unmatched ones
         // included.
         EXPECT_EQ(f.D().lockedNoteGuids, (std::list<std::string>{"twice", "ghost", "twice"}));
       }},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives every case a separate account, "copies1", "copies2" and so on, so rows and
    // cloud elements of one case cannot satisfy the checks of another.
    Fresh("copies" + std::to_string(++round));
    c.arrange(*this);
    c.act(*this);
    EXPECT_EQ(Count(paths::kContentAndItem), c.noteFetches);
    EXPECT_EQ(Count(paths::kNotebookGet), c.notebookFetches);
    // Fetching asks nothing else and writes nothing.
    EXPECT_EQ(cloud.Requests().size(), c.noteFetches + c.notebookFetches);
    EXPECT_TRUE(controller.Messages().empty());
    c.check(*this);
  }
}

TEST_F(NoteLocks, UnlockingTurnsEveryOneIntoTwoAndMarksItDirty) {
  Fresh("unlock");
  PutEditedCopy("locked-a", 1, "<p>a</p>", 1);
  // This note starts out clean, so its dirty mark at the end can only come from the unlocking. The
  // mark on locked-a was there before.
  PutEditedCopy("locked-b", 1, "<p>b</p>", 1, false);
  PutEditedCopy("already-unlocked", 1, "<p>c</p>", 2, false);
  PutEditedCopy("abnormal-note", 1, "<p>d</p>", 1, false);
  // Status 10 keeps the row out of the locked-note query although its lock is 1, so it must come
  // through unchanged.
  Cli("update Note set localDataStatus = 10 where guid = 'abnormal-note';");
  helper->UnlockLockedNotes();
  for (const char* guid : {"locked-a", "locked-b"}) {
    EXPECT_EQ(RowOf("Note", guid)["syncLock"], "2") << guid;
    EXPECT_EQ(RowOf("Note", guid)["dirty"], "1") << guid;
    EXPECT_EQ(LogLines(std::string("Unlock Note ") + guid, 1), 1) << guid;
  }
  // A note at 2 is not written again, nor one that the locked-note query leaves out.
  EXPECT_EQ(RowOf("Note", "already-unlocked")["dirty"], "0");
  EXPECT_EQ(LogLines("Unlock Note already-unlocked"), 0);
  EXPECT_EQ(RowOf("Note", "abnormal-note")["syncLock"], "1");
  EXPECT_EQ(RowOf("Note", "abnormal-note")["dirty"], "0");
  // No pass is started and nothing is asked of the cloud.
  EXPECT_TRUE(cloud.Requests().empty());
  EXPECT_TRUE(worker.Taken().empty());
}

// The window's unlock-all runs on the thread that delivers the command, possibly during a pass:
// each row ends unlocked and dirty, and a locked note is never sent by that pass.
TEST_F(NoteLocks, UnlockingBesideAPass) {
  Fresh("unlockbeside");
  std::vector<std::string> guids;
  for (int i = 0; i < 12; ++i) {
    guids.push_back("locked-" + std::to_string(i));
    PutEditedCopy(guids.back(), 1, "<p>" + guids.back() + "</p>", 1);
  }
  // Nothing orders this thread against the pass, so the checks have to hold for any interleaving.
  // They do because a note is held out of an ordinary pass both at 1 and at 2.
  std::thread window([this] { helper->UnlockLockedNotes(); });
  Pass();
  // The rows are final only after the join. Reading them earlier could catch a note that is not
  // unlocked yet.
  window.join();
  for (const auto& guid : guids) {
    const auto row = RowOf("Note", guid);
    EXPECT_EQ(row.at("syncLock"), "2") << guid;
    EXPECT_EQ(row.at("dirty"), "1") << guid;
  }
  EXPECT_EQ(Count(paths::kCombineSync), 0u);
  // The next pass finds them all unlocked and queues the unlock pass once.
  worker.Taken();
  // Whether the racing pass queued an instruction depends on how far the window had got, so its
  // queue was emptied first. This pass starts with every row at 2, which makes its outcome
  // certain.
  Pass();
  EXPECT_EQ(worker.Taken(), std::vector<int>{NoteControInstruction::SYNC_UNLOCK_NOTES});
}

TEST_F(NoteLocks, TheUnlockPass) {
  struct Case {
    const char* name;
    std::function<void(NoteLocks&)> arrange;
    // The guids expected among the pairings after the pass, in order. An empty list also means
    // that the cloud must not have been asked anything.
    std::vector<std::string> paired;
    std::size_t stateRequests;
    std::function<void(NoteLocks&)> check;
    bool result = true;
  };
  const std::vector<Case> cases = {
      {"no note at 2: no request",
       [](NoteLocks& f) {
         // Neither lock value here is 2, and only 2 is picked up by the unlock pass. A note at 1
         // is still locked, and one at 0 belongs to the ordinary pass.
         f.PutEditedCopy("still-locked", 1, "<p>a</p>", 1);
         f.PutEditedCopy("plain-note", 1, "<p>b</p>", 0);
       },
       {}, 0, nullptr},
      {"an unlocked note that is not dirty is paired all the same; its tags are not read",
       [](NoteLocks& f) {
         const auto usn = f.SeedNote("note-quiet", "t", "<p>c</p>");
         f.PutEditedCopy("note-quiet", usn, "<p>c</p>", 2, false);
         // The tag is dirty, so an empty tag list in the pairing shows that the tags of a clean
         // note were skipped, not that there were none.
         f.PutDirtyItem("Tag", "quiet-tag", "note-quiet", 1);
         // An edited note without a lock must not be drawn into this pass, which is why it is
         // missing from the expected pairings.
         f.PutEditedCopy("other-dirty", 1, "<p>x</p>", 0);
       },
       {"note-quiet"}, 1,
       [](NoteLocks& f) {
         EXPECT_EQ(f.LogLines("this note(note-quiet) is not dirty", 1), 1);
         EXPECT_EQ(f.LogLines("this is an unlock note(note-quiet)", 1), 1);
         EXPECT_TRUE(f.Pairing("note-quiet")->localTags.empty());
         // Same USN on both sides: the cloud copy counts as absent.
         EXPECT_EQ(f.Pairing("note-quiet")->cloudState, kAbsent);
       }},
      {"the sync state request fails: fetched, nothing decided, nothing marked",
       [](NoteLocks& f) {
         const auto usn = f.SeedNote("waiting", "t", "<p>c</p>");
         // The cloud copy is made newer so that a real decision is waiting. The local row staying
         // as it was then shows that the pass stopped before deciding.
         f.SeedNote("waiting", "t2", "<p>cloud two</p>");
         f.PutEditedCopy("waiting", usn, "<p>mine</p>", 2);
         f.cloud.SetFault(paths::kSyncState, Status(500), -1);
       },
       {"waiting"}, 1,
       [](NoteLocks& f) {
         // One fetch together with the failed state request fixes the order: cloud copies are
         // obtained first, and the sync state is asked for before anything is sent.
         EXPECT_EQ(f.Count(paths::kContentAndItem), 1u);
         EXPECT_EQ(f.Count(paths::kCombineSync), 0u);
         const auto row = f.RowOf("Note", "waiting");
         EXPECT_EQ(row.at("syncLock"), "2");
         EXPECT_EQ(row.at("localDataStatus"), "2");
         EXPECT_EQ(row.at("contentNote"), "<p>mine</p>");
         EXPECT_TRUE(f.controller.Messages().empty());
       },
       false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh("unlockpass" + std::to_string(++round));
    c.arrange(*this);
    EXPECT_EQ(helper->UnLockSync(), c.result);
    // The pairings are still in memory once the pass has returned, even after a failure, so they
    // can be inspected here.
    EXPECT_EQ(GuidsOf(D().noteObjects), c.paired);
    EXPECT_TRUE(D().notebookObjects.empty());
    EXPECT_EQ(Count(paths::kSyncState), c.stateRequests);
    if (c.paired.empty()) {
      EXPECT_TRUE(cloud.Requests().empty());
    }
    // The unlock pass never stores the USN.
    EXPECT_EQ(account->GetNoteUSN(), 0);
    if (c.check) c.check(*this);
  }
}

// One note through its lock: held out while locked, unlocked by the window, queued for the unlock
// pass by the next pass, sent by the unlock pass and clean again.
TEST_F(NoteLocks, TheLifeOfALock) {
  Fresh("life");
  const auto first = SeedNote("diary-note", "title", "<p>cloud one</p>");
  PutEditedCopy("diary-note", first, "<p>my edit</p>", 1);
  // Another client renames the note; its content time stays the one this copy last saw.
  SeedNote("diary-note", "renamed elsewhere", "<p>cloud one</p>");
  // An unrelated note that the first pass must write, to show that holding out diary-note does not
  // stop the rest of the exchange.
  SeedNote("bystander", "b", "<p>b</p>");

  // 1. Locked: the edit stays here, the cloud's change is not written, the USN still advances.
  EXPECT_EQ(Pass(), NoteSyncHelper::kCodeExchanged);
  auto row = RowOf("Note", "diary-note");
  EXPECT_EQ(row.at("title"), "title of diary-note");
  EXPECT_EQ(row.at("contentNote"), "<p>my edit</p>");
  EXPECT_EQ(row.at("dirty"), "1");
  EXPECT_EQ(row.at("syncLock"), "1");
  EXPECT_EQ(LogLines("eliminate diary-note", 1), 1);
  EXPECT_EQ(Count(paths::kCombineSync), 0u);
  EXPECT_FALSE(RowOf("Note", "bystander").empty());
  // The stored USN moves past the rename although it was not written here. The unlock pass does
  // not depend on that number, because it fetches the cloud copy by guid.
  EXPECT_EQ(account->GetNoteUSN(), cloud.UpdateCount(seedAccount, kNotes));
  EXPECT_TRUE(worker.Taken().empty());

  // 2. The window lifts the lock.
  helper->UnlockLockedNotes();
  row = RowOf("Note", "diary-note");
  EXPECT_EQ(row.at("syncLock"), "2");
  EXPECT_EQ(row.at("dirty"), "1");

  // 3. The next pass still holds the note out and queues the unlock pass.
  Pass();
  EXPECT_EQ(worker.Taken(), std::vector<int>{NoteControInstruction::SYNC_UNLOCK_NOTES});
  // Log lines add up over the whole test: one elimination from each of the two passes so far. The
  // same total in step 5 proves that the last pass added none.
  EXPECT_EQ(LogLines("eliminate diary-note", 2), 2);
  EXPECT_EQ(Count(paths::kCombineSync), 0u);

  // 4. The unlock pass sends the edit; the write-back clears the lock.
  EXPECT_TRUE(helper->UnLockSync());
  EXPECT_EQ(cloud.NoteContent(seedAccount, "diary-note"), "<p>my edit</p>");
  row = RowOf("Note", "diary-note");
  EXPECT_EQ(row.at("syncLock"), "0");
  EXPECT_EQ(row.at("dirty"), "0");
  // The write-back takes over the USN the cloud gave to the push. If the two differed, a later
  // pass would see the note as changed on one side.
  EXPECT_EQ(std::stoll(row.at("updateSequenceNum")), cloud.Element(seedAccount, kNotes, "diary-note")["updateSequenceNum"].asInt64());

  // 5. Afterwards the note is an ordinary one: no instruction, no elimination.
  cloud.ClearRequests();
  Pass();
  EXPECT_TRUE(worker.Taken().empty());
  EXPECT_EQ(LogLines("eliminate diary-note"), 2);
  // Exactly the two seeded guids: settling the rename against the local edit produced no extra
  // copy of the note.
  EXPECT_EQ(CloudNoteGuids(), (std::set<std::string>{"diary-note", "bystander"}));
}

TEST_F(NoteLocks, TheQuittingPass) {
  struct Case {
    const char* name;
    std::function<void(NoteLocks&)> arrange;
    bool result;
    std::function<void(NoteLocks&)> check;
  };
  const std::vector<Case> cases = {
      {"nothing dirty, nothing locked: no request",
       [](NoteLocks& f) { f.PutEditedCopy("clean-note", 1, "<p>c</p>", 0, false); }, true,
       [](NoteLocks& f) {
         EXPECT_TRUE(f.cloud.Requests().empty());
         EXPECT_GE(f.LogLines("no data needs to be synchronized", 1), 1);
       }},
      {"a locked edited note is unlocked and sent",
       [](NoteLocks& f) {
         const auto usn = f.SeedNote("locked-edit", "t", "<p>cloud</p>");
         f.PutEditedCopy("locked-edit", usn, "<p>sent at last</p>", 1);
       },
       true,
       [](NoteLocks& f) {
         EXPECT_EQ(f.LogLines("Unlock Note locked-edit", 1), 1);
         EXPECT_EQ(f.Count(paths::kContentAndItem), 1u);
         // The quitting pass asks for edited notes by guid and does not request the list of cloud
         // changes, so changes made elsewhere wait for an ordinary pass.
         EXPECT_EQ(f.Count(paths::kSyncChunk), 0u);
         EXPECT_EQ(f.cloud.NoteContent(f.seedAccount, "locked-edit"), "<p>sent at last</p>");
         const auto row = f.RowOf("Note", "locked-edit");
         EXPECT_EQ(row.at("syncLock"), "0");
         EXPECT_EQ(row.at("dirty"), "0");
         // The quitting pass does not store the USN.
         EXPECT_EQ(f.account->GetNoteUSN(), 0);
       }},
      {"the sync state request fails: false after the fetches, nothing sent or marked",
       [](NoteLocks& f) {
         const auto usn = f.SeedNote("kept-note", "t", "<p>cloud</p>");
         f.PutEditedCopy("kept-note", usn, "<p>mine</p>", 1);
         f.cloud.SetFault(paths::kSyncState, Status(500), -1);
       },
       false,
       [](NoteLocks& f) {
         EXPECT_EQ(f.Count(paths::kContentAndItem), 1u);
         EXPECT_EQ(f.Count(paths::kCombineSync), 0u);
         EXPECT_EQ(f.cloud.NoteContent(f.seedAccount, "kept-note"), "<p>cloud</p>");
         const auto row = f.RowOf("Note", "kept-note");
         // The unlocking comes before the requests and is not taken back when the pass fails. The
         // note went from 1 to 2 and keeps its edit, so a later pass can queue the unlock pass for
         // it.
         EXPECT_EQ(row.at("syncLock"), "2");
         EXPECT_EQ(row.at("localDataStatus"), "2");
         EXPECT_TRUE(f.MessagesOf("NOTE_STATUS_CHANGE").empty());
       }},
      {"sync switched off: the decisions fail, nothing is sent",
       [](NoteLocks& f) {
         const auto usn = f.SeedNote("switched-off", "t", "<p>cloud</p>");
         f.PutEditedCopy("switched-off", usn, "<p>mine</p>", 0);
         // Switched off only after the rows are in place. The next call of Fresh would turn sync
         // on again.
         f.control->SetControl(NoteControlInfo::SyncOff);
       },
       false,
       [](NoteLocks& f) {
         EXPECT_EQ(f.Count(paths::kCombineSync), 0u);
         EXPECT_EQ(f.cloud.NoteContent(f.seedAccount, "switched-off"), "<p>cloud</p>");
         // The note stays dirty, so the edit is not lost and can still be sent once sync is on
         // again.
         EXPECT_EQ(f.RowOf("Note", "switched-off").at("dirty"), "1");
       }},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh("quit" + std::to_string(++round));
    c.arrange(*this);
    EXPECT_EQ(helper->QuitSync(), c.result);
    // The quitting pass never queues the unlock pass.
    EXPECT_TRUE(worker.Taken().empty());
    c.check(*this);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
