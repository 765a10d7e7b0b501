// The read side of the note store on a real NoteSync.db: dirty checks, list and single reads with
// their derived states, the notebook tree, a note's resource counts and the default note's removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "tests/Plugins/MemoWeave/support/NoteTablesStore.h"

using namespace notetest;

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

// The 64-bit type matters: 4 * 1024 * kMiB is 4294967296, which would overflow a 32-bit int.
constexpr std::int64_t kMiB = 1048576;

// Reduces a list to a set, so comparisons ignore row order and repeated guids. A null entry shows
// up as "<null>" in the failure text instead of crashing the test.
template <typename T>
std::set<std::string> Guids(const std::list<std::shared_ptr<T>>& list) {
  std::set<std::string> out;
  for (const auto& e : list) out.insert(e ? e->guid : "<null>");
  return out;
}

// Gives access by guid, as the reads promise no order here. Entries must not be null, and a later
// duplicate replaces an earlier one. Looking up an absent guid with [] adds a null pointer, so
// tests check the size or count first.
template <typename T>
std::map<std::string, std::shared_ptr<T>> ByGuid(const std::list<std::shared_ptr<T>>& list) {
  std::map<std::string, std::shared_ptr<T>> out;
  for (const auto& e : list) out[e->guid] = e;
  return out;
}

// The case lambdas of the next test call PutNote, Mark and the other helpers through a NoteReads
// reference, so those inherited members have to stay public.
class NoteReads : public NoteTablesStore {};

// A dirty note counts unless its guid starts with "defaultnote" and its usn is below 1. With usn 5
// the same note counts, because it is then known to the server.
TEST_F(NoteReads, DirtyChecksFollowTheDefaultNoteRule) {
  struct Case {
    const char* name;
    std::function<void(NoteReads&)> fill;
    bool notebookDirty;
    bool noteDirty;
  };
  const std::vector<Case> cases = {
      {"empty", [](NoteReads&) {}, false, false},
      {"clean rows",
       [](NoteReads& t) {
         t.PutNotebook("notebook-1");
         t.PutNote("note-00001", 4);
       },
       false, false},
      {"default note never uploaded (usn -1)",
       [](NoteReads& t) {
         // Both -1 and 0 stand for "never uploaded", so each gets its own case. A rule that looked
         // for only one of them would fail the other.
         t.PutNote("defaultnote", -1);
         t.Mark("Note", "defaultnote", "dirty = 1");
       },
       false, false},
      {"default note never uploaded (usn 0)",
       [](NoteReads& t) {
         t.PutNote("defaultnote", 0);
         t.Mark("Note", "defaultnote", "dirty = 1");
       },
       false, false},
      {"default note on the server (usn 5)",
       [](NoteReads& t) {
         t.PutNote("defaultnote", 5);
         t.Mark("Note", "defaultnote", "dirty = 1");
       },
       false, true},
      {"the rule is a prefix",
       [](NoteReads& t) {
         // The guid only begins with "defaultnote" and is still left out, so the match is on the
         // prefix, not on the whole guid.
         t.PutNote("defaultnote-copy", 0);
         t.Mark("Note", "defaultnote-copy", "dirty = 1");
       },
       false, false},
      {"another dirty note",
       [](NoteReads& t) {
         t.PutNote("note-00001", -1);
         t.Mark("Note", "note-00001", "dirty = 1");
       },
       false, true},
      {"stored status 10 still counts",
       [](NoteReads& t) {
         t.PutNote("note-00001", 7);
         // The check ignores the stored status, while GetSyncNote leaves such a row out, as
         // "n-held" shows further down. The check can therefore say true when the list of notes to
         // sync is empty.
         t.Mark("Note", "note-00001", "dirty = 1, localDataStatus = 10");
       },
       false, true},
      {"dirty notebook",
       [](NoteReads& t) {
         t.PutNotebook("notebook-1");
         t.Mark("NoteBook", "notebook-1", "dirty = 1");
       },
       true, false},
      {"dirty tags and resources are not asked",
       [](NoteReads& t) {
         // These rows are dirty, yet both checks at the end of the loop must answer false: they do
         // not report on the table contents.
         t.PutTag("tag-00001", "note-00001");
         t.PutResource("res-00001", "note-00001");
         t.Mark("Tag", "tag-00001", "dirty = 1");
         t.Mark("Resource", "res-00001", "dirty = 1");
       },
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one store. A dirty row left over from one case would change the answers of
    // the next, so the four tables are emptied first.
    ASSERT_TRUE(store->ClearNoteBookTable() && store->ClearNoteTable() && store->ClearTagTable() &&
                store->ClearResourceTable());
    c.fill(*this);
    EXPECT_EQ(store->CheckNoteBookDirtyDataExists(), c.notebookDirty);
    EXPECT_EQ(store->CheckNoteDirtyDataExists(), c.noteDirty);
    EXPECT_FALSE(store->CheckTagDirtyDataExists());
    EXPECT_FALSE(store->CheckResourceDirtyDataExists());
  }
}

// One store holding a row for every condition of the list reads.
class NoteLists : public NoteReads {
 protected:
  void SetUp() override {
    NoteReads::SetUp();
    // A fatal assertion in the base SetUp only returns from that function. Without this check, the
    // lines below would go on to use a store that may not have been opened.
    if (HasFatalFailure()) return;
    PutNotebook("nb-clean");
    PutNotebook("nb-dirty");
    // PutNotebook stores a clean row, so dirty has to be set afterwards. The same holds for the
    // notes, tags and resources below.
    Mark("NoteBook", "nb-dirty", "dirty = 1");

    // Returns a function that edits the note before it is stored. The inner lambda copies the guid
    // because it outlives the argument it was made from.
    auto inNotebook = [](const std::string& nb) { return [nb](Note4& n) { n.noteBookGuid = nb; }; };
    PutNote("n-clean", 3, 1, inNotebook("nb-clean"));
    PutNote("n-dirty", 3, 1, inNotebook("nb'quoted"));
    Mark("Note", "n-dirty", "dirty = 1");
    PutNote("n-held", 3);
    // Dirty but with stored status 10: GetSyncNote must leave it out, while GetNormalData still
    // returns it.
    Mark("Note", "n-held", "dirty = 1, localDataStatus = 10");
    PutNote("n-locked", 3);
    Mark("Note", "n-locked", "syncLock = 1");
    PutNote("n-locked-held", 3);
    // Locked like the row above, but status 10 keeps it out of GetLockandUnlockNote. It is not
    // dirty, so GetAllNoteSync does return it.
    Mark("Note", "n-locked-held", "syncLock = 2, localDataStatus = 10");
    PutNote("n-bin", 3, 0);
    PutNote("n-bin-dirty", 3, 0);
    Mark("Note", "n-bin-dirty", "dirty = 1");
    // Marked as gone but still in nb-clean, to show that the read by notebook does not filter on
    // deleted.
    PutNote("n-gone", 3, -1, inNotebook("nb-clean"));

    PutTag("t-quoted", "n'q");
    PutTag("t-clean", "n-clean");
    PutTag("t-dirty", "n-clean");
    Mark("Tag", "t-dirty", "dirty = 1");

    PutResource("r-clean", "n-clean");
    PutResource("r-dirty", "n-clean");
    Mark("Resource", "r-dirty", "dirty = 1");
    PutResource("r-held", "n'q");
    // Status 13 does not hold a resource back from GetSyncResource. The next one, with status 10,
    // is held back.
    Mark("Resource", "r-held", "dirty = 1, localDataStatus = 13");
    PutResource("r-abnormal", "n-dirty");
    Mark("Resource", "r-abnormal", "dirty = 1, localDataStatus = 10");
  }
};

TEST_F(NoteLists, EachReadReturnsItsRows) {
  using Read = std::function<bool(NoteDBModule&, std::set<std::string>&)>;
  // The four adapters turn reads with different list types into one signature, so a single table
  // can drive them all. The read's own result is kept before the guids are collected, so that
  // success and content are checked separately.
  auto notebooks = [](std::function<bool(NoteDBModule&, std::list<std::shared_ptr<Notebook>>&)> f) -> Read {
    // The function is captured by value, since the adapter's parameter is gone by the time the
    // case runs.
    return [f](NoteDBModule& s, std::set<std::string>& out) {
      std::list<std::shared_ptr<Notebook>> l;
      const bool ok = f(s, l);
      out = Guids(l);
      return ok;
    };
  };
  auto notes = [](std::function<bool(NoteDBModule&, std::list<std::shared_ptr<Note>>&)> f) -> Read {
    return [f](NoteDBModule& s, std::set<std::string>& out) {
      std::list<std::shared_ptr<Note>> l;
      const bool ok = f(s, l);
      out = Guids(l);
      return ok;
    };
  };
  auto tags = [](std::function<bool(NoteDBModule&, std::list<std::shared_ptr<Tag>>&)> f) -> Read {
    return [f](NoteDBModule& s, std::set<std::string>& out) {
      std::list<std::shared_ptr<Tag>> l;
      const bool ok = f(s, l);
      out = Guids(l);
      return ok;
    };
  };
  auto resources = [](std::function<bool(NoteDBModule&, std::list<std::shared_ptr<Resource>>&)> f) -> Read {
    return [f](NoteDBModule& s, std::set<std::string>& out) {
      std::list<std::shared_ptr<Resource>> l;
      const bool ok = f(s, l);
      out = Guids(l);
      return ok;
    };
  };
  const std::set<std::string> allNotes = {"n-clean", "n-dirty",     "n-held", "n-locked", "n-locked-held",
                                          "n-bin",   "n-bin-dirty", "n-gone"};
  struct Case {
    const char* name;
    Read read;
    std::set<std::string> guids;
  };
  // The expected sets show how the filters differ. GetSyncNote wants dirty rows without status 10
  // and includes the recycle bin. GetRecyclebinNotes takes deleted 0 but leaves out the dirty
  // n-bin-dirty. GetNormalData takes deleted 1, dirty or not. GetAllNoteSync takes clean rows
  // whatever their deleted value. The cases with quotes show that a guid is matched as a value and
  // cannot change the query.
  const std::vector<Case> cases = {
      {"GetSyncNotebook", notebooks([](NoteDBModule& s, auto& l) { return s.GetSyncNotebook(l); }), {"nb-dirty"}},
      {"GetAllNotebook",
       notebooks([](NoteDBModule& s, auto& l) { return s.GetAllNotebook(l); }),
       {"nb-clean", "nb-dirty"}},
      {"GetSyncNote",
       notes([](NoteDBModule& s, auto& l) { return s.GetSyncNote(l); }),
       {"n-dirty", "n-bin-dirty"}},
      {"GetLockandUnlockNote", notes([](NoteDBModule& s, auto& l) { return s.GetLockandUnlockNote(l); }), {"n-locked"}},
      {"GetNormalData",
       notes([](NoteDBModule& s, auto& l) { return s.GetNormalData(l); }),
       {"n-clean", "n-dirty", "n-held", "n-locked", "n-locked-held"}},
      {"GetRecyclebinNotes", notes([](NoteDBModule& s, auto& l) { return s.GetRecyclebinNotes(l); }), {"n-bin"}},
      {"GetAllNote", notes([](NoteDBModule& s, auto& l) { return s.GetAllNote(l); }), allNotes},
      {"GetAllNoteSync",
       notes([](NoteDBModule& s, auto& l) { return s.GetAllNoteSync(l); }),
       {"n-clean", "n-locked", "n-locked-held", "n-bin", "n-gone"}},
      {"GetNoteByNotebookGUID",
       notes([](NoteDBModule& s, auto& l) { return s.GetNoteByNotebookGUID("nb-clean", l); }),
       {"n-clean", "n-gone"}},
      {"GetNoteByNotebookGUID with a quote",
       notes([](NoteDBModule& s, auto& l) { return s.GetNoteByNotebookGUID("nb'quoted", l); }),
       {"n-dirty"}},
      {"GetNoteByNotebookGUID, injection stays a value",
       notes([](NoteDBModule& s, auto& l) { return s.GetNoteByNotebookGUID("x' or '1'='1", l); }),
       {}},
      {"GetSyncTag", tags([](NoteDBModule& s, auto& l) { return s.GetSyncTag(l); }), {"t-dirty"}},
      {"GetAllTag",
       tags([](NoteDBModule& s, auto& l) { return s.GetAllTag(l); }),
       {"t-quoted", "t-clean", "t-dirty"}},
      {"GetTagByNoteGUID",
       tags([](NoteDBModule& s, auto& l) { return s.GetTagByNoteGUID("n-clean", l); }),
       {"t-clean", "t-dirty"}},
      {"GetTagByNoteGUID with a quote",
       tags([](NoteDBModule& s, auto& l) { return s.GetTagByNoteGUID("n'q", l); }),
       {"t-quoted"}},
      {"GetSyncResource",
       resources([](NoteDBModule& s, auto& l) { return s.GetSyncResource(l); }),
       {"r-dirty", "r-held"}},
      {"GetAllResource",
       resources([](NoteDBModule& s, auto& l) { return s.GetAllResource(l); }),
       {"r-clean", "r-dirty", "r-held", "r-abnormal"}},
      {"GetResourceByNoteGUID",
       resources([](NoteDBModule& s, auto& l) { return s.GetResourceByNoteGUID("n'q", l); }),
       {"r-held"}},
  };
  for (const auto& c : cases) {
    std::set<std::string> got;
    // Expectations that do not stop the loop let one run report each read that differs.
    EXPECT_TRUE(c.read(*store, got)) << c.name;
    EXPECT_EQ(got, c.guids) << c.name;
  }
}

TEST_F(NoteLists, ListsAreEmptiedFirstAndAFailedReadLeavesThemEmpty) {
  // The list starts with a foreign record. If the read appended instead of replacing, that
  // record's guid would show up next to n-bin.
  std::list<std::shared_ptr<Note>> notes = {std::make_shared<Note4>()};
  ASSERT_TRUE(store->GetRecyclebinNotes(notes));
  EXPECT_EQ(Guids(notes), std::set<std::string>{"n-bin"});

  // Dropping the tables makes the queries fail. The notes list still holds n-bin from the read
  // above, so finding it empty afterwards proves that it was cleared.
  Cli("drop table Note; drop table Resource;");
  EXPECT_FALSE(store->GetAllNote(notes));
  EXPECT_TRUE(notes.empty());
  std::list<std::shared_ptr<Resource>> resources = {std::make_shared<Resource4>()};
  EXPECT_FALSE(store->GetAllResource(resources));
  EXPECT_TRUE(resources.empty());
}

// Shows that the status and contentKey of a note are worked out on reading, and that the values
// stored in those columns do not decide the result.
TEST_F(NoteReads, NoteRowsDeriveStatusAndContentKey) {
  struct Case {
    const char* guid;
    std::int64_t usn;
    int deleted;
    int dirty;
    int storedStatus;
    int status;
  };
  // The stored statuses 3 and 11 both read back as 0. A dirty note in the bin gives 2, unlike
  // tags, resources and notebooks, where the same row gives 3. The guids "abcde" and "abc" give 10
  // whether the row is clean or dirty, so test guids for ordinary notes must be longer.
  const std::vector<Case> cases = {
      {"note-clean", 5, 1, 0, 3, 0},        {"note-new-0", 0, 1, 1, 0, 1},     {"note-new-minus", -1, 0, 1, 0, 1},
      {"note-update", 5, 1, 1, 0, 2},       {"note-in-bin", 7, 0, 1, 0, 2},    {"note-gone", 7, -1, 1, 0, 4},
      {"note-odd-deleted", 7, 5, 1, 11, 0}, {"abcde", 5, 1, 0, 0, 10},         {"abc", 5, 1, 1, 0, 10},
  };
  for (const auto& c : cases) {
    PutNote(c.guid, c.usn, c.deleted);
    Mark("Note", c.guid,
         "dirty = " + std::to_string(c.dirty) + ", localDataStatus = " + std::to_string(c.storedStatus));
  }
  std::list<std::shared_ptr<Note>> notes;
  ASSERT_TRUE(store->GetAllNote(notes));
  auto byGuid = ByGuid(notes);
  // Equal sizes mean that no row was lost or added before the single lookups.
  ASSERT_EQ(byGuid.size(), cases.size());
  for (const auto& c : cases) {
    ASSERT_TRUE(byGuid.count(c.guid)) << c.guid;
    EXPECT_EQ(byGuid[c.guid]->localDataStatus, c.status) << c.guid;
    EXPECT_TRUE(std::dynamic_pointer_cast<Note4>(byGuid[c.guid])) << c.guid;
  }

  // contentKey comes from the two contents only; the stored column plays no part.
  struct KeyCase {
    const char* guid;
    const char* content;
    const char* origin;
    int storedKey;
    int contentKey;
  };
  // The key is 0 only when contentNote is empty and originContent is not; the other three
  // combinations give -1. Each row stores the opposite value, so simply passing the column through
  // would fail in all four.
  const std::vector<KeyCase> keys = {
      {"key-origin-only", "", "x", -1, 0},
      {"key-both-empty", "", "", 0, -1},
      {"key-content", "text", "", 0, -1},
      {"key-both", "text", "x", 0, -1},
  };
  for (const auto& k : keys) {
    PutNote(k.guid, 2);
    // The contents go into the SQL text as they are, so these test values must not contain a
    // single quote.
    Mark("Note", k.guid,
         std::string("contentNote = '") + k.content + "', originContent = '" + k.origin +
             "', contentKey = " + std::to_string(k.storedKey));
  }
  ASSERT_TRUE(store->GetAllNote(notes));
  byGuid = ByGuid(notes);
  for (const auto& k : keys) EXPECT_EQ(byGuid[k.guid]->contentKey, k.contentKey) << k.guid;
}

TEST_F(NoteReads, OddNoteRowsReadAsTheyStand) {
  // NULL columns, UTF-8 and quotes, written by the sqlite3 program.
  Cli("insert into Note(guid, deleted, updateSequenceNum, createTime, updateTime, noteBookGuid, title, contentNote, "
      "type, dirty, ex3, syncLock, isAiNote, importantLevel) values('odd-note-1', 1, NULL, 1700000000000, "
      "1700000000001, 'nb', 'Grüße ''quoted'' 笔记', 'it''s', 7, 1, NULL, 2, 1, NULL);");
  std::list<std::shared_ptr<Note>> notes;
  ASSERT_TRUE(store->GetAllNote(notes));
  ASSERT_EQ(notes.size(), 1u);
  auto note = std::dynamic_pointer_cast<Note4>(notes.front());
  ASSERT_TRUE(note);
  // The NULL usn reads as 0, which is below 1. Together with dirty 1 and deleted 1, that makes the
  // note a new one with status 1.
  EXPECT_EQ(note->updateSequenceNum, 0);
  EXPECT_EQ(note->localDataStatus, 1);  // dirty, never uploaded
  EXPECT_EQ(note->createTime, 1700000000000);
  EXPECT_EQ(note->title, "Grüße 'quoted' 笔记");
  EXPECT_EQ(note->contentNote, "it's");
  // A NULL in this text column comes back as the text "0", not as an empty string.
  EXPECT_EQ(note->ex3, "0");
  EXPECT_EQ(note->type, 7);
  EXPECT_EQ(note->syncLock, 2);
  EXPECT_EQ(note->isAiNote, 1);
  EXPECT_EQ(note->importantLevel, 0);
}

// Stores the same eight situations as resource, tag and notebook, then compares the derived states
// side by side.
TEST_F(NoteReads, ResourceTagAndNotebookRowsDeriveStatus) {
  struct Case {
    const char* guid;
    std::int64_t usn;
    int deleted;
    int dirty;
    // One field serves both types because resources and tags follow the same rule. Notebooks need
    // their own: for a dirty row with no upload that is binned or gone, they give 1 where the
    // others give 10.
    int resourceOrTagStatus;
    int notebookStatus;
  };
  const std::vector<Case> cases = {
      {"row-clean", 5, 0, 0, 0, 0},    {"row-new", 0, 1, 1, 1, 1},   {"row-new-binned", 0, 0, 1, 10, 1},
      {"row-new-gone", -1, -1, 1, 10, 1}, {"row-update", 3, 1, 1, 2, 2}, {"row-in-bin", 7, 0, 1, 3, 3},
      {"row-gone", 7, -1, 1, 4, 4},   {"row-odd", 7, 9, 1, 0, 0},
  };
  for (const auto& c : cases) {
    const std::string marks = "dirty = " + std::to_string(c.dirty);
    // The guid can be the same in all three tables, as each type has its own.
    PutResource(c.guid, "owner-note", c.usn, c.deleted);
    Mark("Resource", c.guid, marks);
    PutTag(c.guid, "owner-note", c.usn, c.deleted);
    Mark("Tag", c.guid, marks);
    // Mind the argument order: PutNotebook takes the parent, then deleted, then usn, while
    // PutResource and PutTag take usn before deleted.
    PutNotebook(c.guid, "-1", c.deleted, c.usn);
    Mark("NoteBook", c.guid, marks);
  }
  std::list<std::shared_ptr<Resource>> resources;
  std::list<std::shared_ptr<Tag>> tags;
  std::list<std::shared_ptr<Notebook>> notebooks;
  ASSERT_TRUE(store->GetAllResource(resources));
  ASSERT_TRUE(store->GetAllTag(tags));
  ASSERT_TRUE(store->GetAllNotebook(notebooks));
  auto r = ByGuid(resources);
  auto t = ByGuid(tags);
  auto n = ByGuid(notebooks);
  for (const auto& c : cases) {
    // Indexing a map with an absent guid would insert a null pointer, and the lines below would
    // dereference it.
    ASSERT_TRUE(r.count(c.guid) && t.count(c.guid) && n.count(c.guid)) << c.guid;
    EXPECT_EQ(r[c.guid]->localDataStatus, c.resourceOrTagStatus) << "resource " << c.guid;
    EXPECT_EQ(t[c.guid]->localDataStatus, c.resourceOrTagStatus) << "tag " << c.guid;
    EXPECT_EQ(n[c.guid]->localDataStatus, c.notebookStatus) << "notebook " << c.guid;
    EXPECT_TRUE(std::dynamic_pointer_cast<Resource4>(r[c.guid]));
    EXPECT_TRUE(std::dynamic_pointer_cast<Notebook2>(n[c.guid]));
  }
}

// A read that finds its row fills the record it is given; one that finds nothing returns false and
// leaves the record as it was. Quotes in the guids check that they are matched literally.
TEST_F(NoteReads, SingleReadsFillTheRecordOrLeaveIt) {
  PutNote("note-'one'", 9, 1, [](Note4& n) { n.title = "found"; });
  PutNote("defaultnote", 0, 1, [](Note4& n) { n.title = "welcome"; });
  // 5 * 1024 * 1048576 is 5368709120 bytes, so a size cut to 32 bits anywhere on the way would not
  // compare equal.
  const std::int64_t bigSize = 5 * 1024 * kMiB;  // past 32 bits
  PutResource("res-'one'", "note-'one'", 4, 1, [&](Resource4& r) {
    r.resourceSize = bigSize;
    r.category = 3;
    r.sort = 2;
  });

  auto note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
  ASSERT_TRUE(store->GetNoteByNoteGUID("note-'one'", note));
  EXPECT_EQ(note->title, "found");
  EXPECT_EQ(note->updateSequenceNum, 9);

  auto missing = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
  // A marker title, together with the id of -1, shows that a failed read does not touch the
  // record.
  missing->title = "untouched";
  EXPECT_FALSE(store->GetNoteByNoteGUID("no-such-note", missing));
  EXPECT_EQ(missing->title, "untouched");
  EXPECT_EQ(missing->id, -1);

  auto def = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
  ASSERT_TRUE(store->GetDefaultNote(def));
  EXPECT_EQ(def->title, "welcome");

  auto resource = std::dynamic_pointer_cast<Resource4>(NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion));
  ASSERT_TRUE(store->GetResourceByResourceGUID("res-'one'", resource));
  EXPECT_EQ(resource->resourceSize, bigSize);
  EXPECT_EQ(resource->category, 3);
  EXPECT_EQ(resource->sort, 2);
  EXPECT_EQ(resource->noteGuid, "note-'one'");
  auto noResource = NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion);
  EXPECT_FALSE(store->GetResourceByResourceGUID("res-none", noResource));
  EXPECT_EQ(noResource->id, -1);

  ASSERT_TRUE(store->DeleteNote("defaultnote"));
  // The record still holds the earlier "welcome" note, so only the return value tells that the
  // default note is no longer found.
  EXPECT_FALSE(store->GetDefaultNote(def));
}

// Builds three levels with live, binned and gone notebooks, so that each read shows which levels
// and which deleted values it covers.
TEST_F(NoteReads, NotebookTreeReadsAndNameCheck) {
  PutNotebook("root-live", "-1", 1);
  PutNotebook("root-bin", "-1", 0);
  PutNotebook("root-gone", "-1", -1);
  PutNotebook("child-live", "root-live", 1);
  PutNotebook("child-bin", "root-live", 0);
  PutNotebook("child-gone", "root-live", -1);
  PutNotebook("grandchild", "child-live", 1);
  // The parent guid has a quote and no row of its own; children are found by the stored parentGuid
  // alone. The name is set in nameNew, and that is the value ExistsNotebook finds below.
  PutNotebook("quoted-child", "root'q", 1, 1, [](Notebook2& nb) { nb.nameNew = "Ünï 'name'"; });

  std::list<std::shared_ptr<Notebook2>> list;
  ASSERT_TRUE(store->GetAllNormalNotebook(list));
  EXPECT_EQ(Guids(list), (std::set<std::string>{"root-live", "child-live", "grandchild", "quoted-child"}));
  ASSERT_TRUE(store->GetDescendantsNotebook("root-live", list));
  // Only direct children are returned: "grandchild" hangs under "child-live" and is missing.
  // Binned and gone children are included, unlike in GetAllNormalNotebook.
  EXPECT_EQ(Guids(list), (std::set<std::string>{"child-live", "child-bin", "child-gone"}));
  ASSERT_TRUE(store->GetDescendantsNotebook("root'q", list));
  EXPECT_EQ(Guids(list), std::set<std::string>{"quoted-child"});
  // Having no children is a success with an empty list, which differs from the failed read at the
  // end.
  ASSERT_TRUE(store->GetDescendantsNotebook("nobody", list));
  EXPECT_TRUE(list.empty());

  struct NameCase {
    const char* name;
    const char* parent;
    bool exists;
  };
  // Name and parent must match on the same live row. "name of child-live" exists under "root-live"
  // but not under "root-bin", and a binned notebook does not block its name.
  const std::vector<NameCase> names = {
      {"name of child-live", "root-live", true},   {"name of child-bin", "root-live", false},
      {"name of child-live", "root-bin", false},   {"Ünï 'name'", "root'q", true},
      {"name of root-live", "-1", true},           {"x' or '1'='1", "-1", false},
  };
  for (const auto& c : names) EXPECT_EQ(store->ExistsNotebook(c.name, c.parent), c.exists) << c.name;

  // A failed read is a failure, with the list emptied.
  Cli("drop table NoteBook;");
  EXPECT_FALSE(store->GetAllNormalNotebook(list));
  EXPECT_TRUE(list.empty());
  // The failed read above has already emptied the list, so it needs an entry again to show that
  // this call clears it too.
  list.push_back(std::make_shared<Notebook2>());
  EXPECT_FALSE(store->GetDescendantsNotebook("root-live", list));
  EXPECT_TRUE(list.empty());
  // A failed query answers false, just like a name that is not taken, so callers cannot tell the
  // two apart.
  EXPECT_FALSE(store->ExistsNotebook("name of root-live", "-1"));
}

TEST_F(NoteReads, ResourceCountsOfOneNote) {
  // Builds the edit for each resource. Size and type are captured by value because the returned
  // function runs after this call has ended.
  auto sized = [](std::int64_t size, const char* mime) {
    return [size, mime](Resource4& r) {
      r.resourceSize = size;
      r.mime = mime;
    };
  };
  const std::string note = "note-'counted'";
  PutResource("r-3mib", note, 1, 1, sized(3 * kMiB, "image/png"));
  PutResource("r-half", note, 1, 1, sized(kMiB / 2, "image/png"));
  PutResource("r-half-2", note, 1, 1, sized(kMiB / 2, "image/png"));
  // 4 * 1024 MiB is 4294967296 bytes, one more than an unsigned 32-bit number can hold.
  PutResource("r-big", note, 1, 1, sized(4 * 1024 * kMiB, "video/mp4"));
  PutResource("r-table", note, 1, 1, sized(9 * kMiB, "table"));
  PutResource("r-table-bin", note, 1, 0, sized(9 * kMiB, "table"));
  PutResource("r-bin", note, 1, 0, sized(9 * kMiB, "image/png"));
  PutResource("r-gone", note, 1, -1, sized(9 * kMiB, "image/png"));
  PutResource("r-other", "other-note", 1, 1, sized(9 * kMiB, "image/png"));

  // Whole MiB per resource: two halves add nothing.
  EXPECT_EQ(store->GetResourceVol(note), 3 + 4096);
  // The four are r-3mib, both halves and r-big. The live table is counted by GetTableNumber
  // instead.
  EXPECT_EQ(store->GetResourceNumber(note), 4);
  EXPECT_EQ(store->GetTableNumber(note), 1);
  EXPECT_EQ(store->GetResourceVol("empty-note"), 0);
  EXPECT_EQ(store->GetResourceNumber("empty-note"), 0);
  EXPECT_EQ(store->GetTableNumber("empty-note"), 0);
}

// Removing the default note marks three tables in one transaction: the note, its tags and its
// resources.
TEST_F(NoteReads, DeleteDefaultNoteIsAllOrNothing) {
  EXPECT_TRUE(store->DeleteDefaultNote());  // nothing to mark
  PutNote("defaultnote", 3);
  PutTag("tag-default", "defaultnote");
  PutResource("res-default", "defaultnote");
  PutNote("note-other", 3);
  PutResource("res-other", "note-other");
  // Dirty is set on each row first, so the test can see that the removal clears it for the default
  // note and leaves it at 1 for the others.
  for (const char* table : {"Note", "Tag", "Resource"}) Cli(std::string("update ") + table + " set dirty = 1;");
  // Prints each row as guid:deleted:dirty, which makes a snapshot that can be compared as plain
  // text.
  const std::string marks = "select guid || ':' || deleted || ':' || dirty from ";
  const std::string before = Cli(marks + "Note order by guid;") + Cli(marks + "Tag;") + Cli(marks + "Resource order by guid;");

  // The last statement fails: the first two are undone.
  Cli("create trigger refuse before update on Resource begin select raise(abort, 'refused'); end;");
  EXPECT_FALSE(store->DeleteDefaultNote());
  EXPECT_EQ(Cli(marks + "Note order by guid;") + Cli(marks + "Tag;") + Cli(marks + "Resource order by guid;"), before);

  Cli("drop trigger refuse;");
  EXPECT_TRUE(store->DeleteDefaultNote());
  // The rows stay in the tables with deleted -1 and dirty 0. The other note keeps 1:1, so the
  // marking is limited to the default note.
  EXPECT_EQ(Cli(marks + "Note order by guid;"), "defaultnote:-1:0\nnote-other:1:1\n");
  EXPECT_EQ(Cli(marks + "Tag;"), "tag-default:-1:0\n");
  EXPECT_EQ(Cli(marks + "Resource order by guid;"), "res-default:-1:0\nres-other:1:1\n");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
