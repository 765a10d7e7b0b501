// Row updates of the note store on a real NoteSync.db, read back with the sqlite3 program: every
// setter and deletion, the clearing of the synced data and the replacement of local guids.
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "tests/Plugins/MemoWeave/support/NoteRekey.h"
#include "tests/Plugins/MemoWeave/support/NoteTablesStore.h"

using namespace notetest;

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

// Extends the note store fixture with the file module's database, because FillStore also inserts a
// File row for FileResetPath. The tests change rows through the store and check them through Cli,
// so a store error in writing cannot be hidden by the same error in reading.
class NoteUpdates : public NoteTablesStore {
 protected:
  void SetUp() override {
    NoteTablesStore::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(FileDBModule().InitDB());
  }
  // Two notebooks, two notes with tags and resources, one File row; every row clean.
  void FillStore() {
    // The order of the inserts matters: in empty tables with restarted counters nb-1 gets row id 1
    // and nb-2 id 2, and the tests address notebooks by these ids. The apostrophe in note'1 makes
    // the statements that use this guid prove their quoting.
    PutNotebook("nb-1");
    PutNotebook("nb-2");
    PutNote("note'1", 5, 1, [](Note4& n) { n.noteBookGuid = "nb-1"; });
    PutNote("note-2", 6, 1, [](Note4& n) { n.noteBookGuid = "nb-1"; });
    PutTag("tag-1", "note'1");
    PutTag("tag-2", "note'1");
    // tag-2 and res-2 are the two rows that start dirty. This lets TagSetAbnormal and
    // ResourceSetAbnormal show that they clear the mark, and shows that deleting a note's tags or
    // resources does not spare dirty ones.
    Mark("Tag", "tag-2", "dirty = 1");
    PutTag("tag-3", "note-2");
    PutResource("res-1", "note'1");
    PutResource("res-2", "note'1");
    Mark("Resource", "res-2", "dirty = 1");
    PutResource("res-3", "note-2");
    Cli("insert into File(guid, path, fileSize, checkSum, fileCreateTime, metaType, mimeType) values('file-1', "
        "'/old/path', 1, 'sum', 1, 1, 'image/png');");
  }
  // Every guid with its marks, of every table, in one text.
  std::string Dump() {
    // Rows are sorted by id and not by guid, so a replaced guid changes its line without moving
    // it. Two dumps are equal only if the listed columns agree; a column not selected here, such
    // as a tag's name, would not be noticed.
    std::string out;
    for (const char* table : {"NoteBook", "Note", "Tag", "Resource"}) {
      out += Cli(std::string("select '") + table +
                 "', guid, updateSequenceNum, dirty, deleted from " + table + " order by id;");
    }
    return out + Cli("select guid, noteBookGuid, contentNote, localDataStatus from Note order by id;") +
           Cli("select guid, noteGuid, localDataStatus from Tag order by id;") +
           Cli("select guid, noteGuid, name, localDataStatus from Resource order by id;");
  }
};

TEST_F(NoteUpdates, EachOperationChangesExactlyItsRows) {
  struct Case {
    const char* name;
    // Gets the store rather than a fixed call so that a case can make several calls, as the one
    // for NoteSetPhysicallyDelete does: the second call must succeed too and leave deleted at -1.
    std::function<bool(NoteDBModule&)> run;
    const char* query;
    const char* expected;
  };
  // Some pairs differ only in their marks. NoteSetNotebookGUID and ResetNotebookNote both move
  // note'1 to nb-2, but only the first sets dirty to 1. NotebookDeleteNotebook keeps the row with
  // deleted = -1 and dirty = 1, while DeleteNotebook removes it. The queries also list the
  // neighbouring rows where they remain, so a statement that reaches too far shows up.
  const std::vector<Case> cases = {
      {"NoteSetLocalDataStatus", [](NoteDBModule& s) { return s.NoteSetLocalDataStatus("note'1", 11); },
       "select guid, localDataStatus, dirty from Note order by id;", "note'1|11|0\nnote-2|0|0\n"},
      {"NoteSetPhysicallyDelete",
       [](NoteDBModule& s) { return s.NoteSetPhysicallyDelete("note'1") && s.NoteSetPhysicallyDelete("note'1"); },
       "select guid, dirty, localDataStatus, deleted from Note order by id;", "note'1|1|0|-1\nnote-2|0|0|1\n"},
      {"TagSetAbnormal", [](NoteDBModule& s) { return s.TagSetAbnormal("tag-2"); },
       "select guid, dirty, localDataStatus from Tag order by id;", "tag-1|0|0\ntag-2|0|10\ntag-3|0|0\n"},
      {"ResourceSetAbnormal", [](NoteDBModule& s) { return s.ResourceSetAbnormal("res-2"); },
       "select guid, dirty, localDataStatus from Resource order by id;", "res-1|0|0\nres-2|0|10\nres-3|0|0\n"},
      {"ResourceSetLocalDataStatus", [](NoteDBModule& s) { return s.ResourceSetLocalDataStatus("res-1", 13); },
       "select guid, localDataStatus, dirty from Resource order by id;", "res-1|13|0\nres-2|0|1\nres-3|0|0\n"},
      {"ResourceSetFolderPath", [](NoteDBModule& s) { return s.ResourceSetFolderPath("res-1", "/tmp/it's here/"); },
       "select guid, ifnull(ex1, '<null>') from Resource order by id;",
       "res-1|/tmp/it's here/\nres-2|<null>\nres-3|<null>\n"},
      {"FileResetPath", [](NoteDBModule& s) { return s.FileResetPath("file-1", "/new/o'path", "/new/thumb"); },
       "select guid, path, thumbPath from File;", "file-1|/new/o'path|/new/thumb\n"},
      {"NoteSetEx1", [](NoteDBModule& s) { return s.NoteSetEx1("note'1", "1"); },
       "select guid, ifnull(ex1, '<null>') from Note order by id;", "note'1|1\nnote-2|<null>\n"},
      {"NoteUnlock", [](NoteDBModule& s) { return s.NoteUnlock("note-2"); },
       "select guid, syncLock, dirty from Note order by id;", "note'1|0|0\nnote-2|2|1\n"},
      {"NoteSetNotebookGUID", [](NoteDBModule& s) { return s.NoteSetNotebookGUID("note'1", "nb-2"); },
       "select guid, noteBookGuid, dirty from Note order by id;", "note'1|nb-2|1\nnote-2|nb-1|0\n"},
      {"ResetNotebookNote", [](NoteDBModule& s) { return s.ResetNotebookNote("note'1", "nb-2"); },
       "select guid, noteBookGuid, dirty from Note order by id;", "note'1|nb-2|0\nnote-2|nb-1|0\n"},
      {"ResourceSetNew", [](NoteDBModule& s) { return s.ResourceSetNew("res-3"); },
       "select guid, updateSequenceNum from Resource order by id;", "res-1|1\nres-2|1\nres-3|0\n"},
      {"NotebookDeleteNotebook", [](NoteDBModule& s) { return s.NotebookDeleteNotebook("nb-2"); },
       "select guid, dirty, deleted from NoteBook order by id;", "nb-1|0|1\nnb-2|1|-1\n"},
      {"DeleteNotebook", [](NoteDBModule& s) { return s.DeleteNotebook("nb-1"); },
       "select guid from NoteBook;", "nb-2\n"},
      {"DeleteNote", [](NoteDBModule& s) { return s.DeleteNote("note'1"); }, "select guid from Note;", "note-2\n"},
      {"DeleteTag", [](NoteDBModule& s) { return s.DeleteTag("tag-1"); }, "select guid from Tag order by id;",
       "tag-2\ntag-3\n"},
      {"DeleteTagSync takes dirty tags too", [](NoteDBModule& s) { return s.DeleteTagSync("note'1"); },
       "select guid from Tag;", "tag-3\n"},
      {"DeleteResource", [](NoteDBModule& s) { return s.DeleteResource("res-3"); },
       "select guid from Resource order by id;", "res-1\nres-2\n"},
      {"DeleteResourceSync", [](NoteDBModule& s) { return s.DeleteResourceSync("note'1"); },
       "select guid from Resource;", "res-3\n"},
      {"a guid no row has changes nothing", [](NoteDBModule& s) { return s.NoteUnlock("x' or '1'='1"); },
       "select count(*) from Note where syncLock != 0 or dirty != 0;", "0\n"},
      {"CleansNotebook", [](NoteDBModule& s) { return s.CleansNotebook(2, "nb-new", -1, 1); },
       "select id, guid, updateSequenceNum, dirty from NoteBook order by id;", "1|nb-1|1|0\n2|nb-new|-1|1\n"},
      {"CleansNotebook of a missing row id", [](NoteDBModule& s) { return s.CleansNotebook(99, "nb-new", -1, 1); },
       "select guid, updateSequenceNum, dirty from NoteBook order by id;", "nb-1|1|0\nnb-2|1|0\n"},
      // Status comes before dirty among the arguments, dirty before status in the statement.
      {"CleansNote argument order", [](NoteDBModule& s) { return s.CleansNote("note-new", -1, 0, 1, "it's new", "note'1"); },
       "select guid, updateSequenceNum, dirty, localDataStatus, contentNote from Note order by id;",
       "note-new|-1|1|0|it's new\nnote-2|6|0|0|content of note-2\n"},
      {"CleansTag argument order", [](NoteDBModule& s) { return s.CleansTag("tag-new", -1, 0, 1, "note'9", "tag-1"); },
       "select guid, updateSequenceNum, dirty, localDataStatus, noteGuid from Tag where id = 1;",
       "tag-new|-1|1|0|note'9\n"},
      {"CleansResource argument order",
       [](NoteDBModule& s) { return s.CleansResource("res-new", "n'ame.png", -1, 0, 1, "note'9", "res-1"); },
       "select guid, name, updateSequenceNum, dirty, localDataStatus, noteGuid from Resource where id = 1;",
       "res-new|n'ame.png|-1|1|0|note'9\n"},
  };
  for (const auto& c : cases) {
    // Every case starts from the same rows, whatever the case before it changed or deleted. If
    // clearing fails, the later expectations mean nothing, so the test stops.
    ASSERT_TRUE(store->ClearNoteBookTable() && store->ClearNoteTable() && store->ClearTagTable() &&
                store->ClearResourceTable());
    // Removing the counters makes autoincrement begin at 1 again. Otherwise ids would go on from
    // the highest one used, and cases that name a row, such as CleansNotebook(2, ...) or the
    // queries with id = 1, would miss it.
    Cli("delete from File; delete from sqlite_sequence;");
    FillStore();
    // True is expected even when no row matches, as with row id 99: changing nothing is not a
    // failure. The guid x' or '1'='1 would, if pasted in without escaping, turn the condition into
    // one that holds for both notes, and the count would be 2 instead of 0.
    EXPECT_TRUE(c.run(*store)) << c.name;
    EXPECT_EQ(Cli(c.query), c.expected) << c.name;
  }
}

TEST_F(NoteUpdates, ResourceStatusResetTouchesOnlyFailureMarks) {
  // Pairs of the status before and after the reset. Of these samples, those up to 10 stay and
  // those from 11 on become 0; 10 is the value ResourceSetAbnormal writes, so that mark outlives
  // the reset.
  const std::vector<std::pair<int, int>> statuses = {{0, 0}, {1, 1}, {4, 4}, {10, 10}, {11, 0}, {13, 0}, {14, 0}, {100, 0}};
  for (const auto& s : statuses) {
    const std::string guid = "res-" + std::to_string(s.first);
    PutResource(guid, "note-1");
    Mark("Resource", guid, "localDataStatus = " + std::to_string(s.first));
  }
  // The call takes no guid and works on the whole table, which is why all sample rows are stored
  // first and checked together afterwards.
  ASSERT_TRUE(store->ResourceResetLocalDataStatus());
  for (const auto& s : statuses) {
    EXPECT_EQ(RowOf("Resource", "res-" + std::to_string(s.first))["localDataStatus"], std::to_string(s.second))
        << s.first;
  }
}

TEST_F(NoteUpdates, HandwritingStatementIsReturnedNotRun) {
  PutNote("note-hdw1");
  const std::string before = RowOf("Note", "note-hdw1")["hdwContent"];
  // An empty text becomes the literal '' and not null, and the statement still carries its guid
  // condition.
  EXPECT_EQ(store->NoteSethdwContent("note-hdw1", ""), "update Note set hdwContent = '' where guid = 'note-hdw1';");
  // Only the single quote is changed, from it's to it''s; the double quotes of the JSON text pass
  // through as they are.
  std::string sql = store->NoteSethdwContent("note-hdw1", "{\"ink\":\"it's\"}");
  EXPECT_EQ(sql, "update Note set hdwContent = '{\"ink\":\"it''s\"}' where guid = 'note-hdw1';");
  // Two statements have been built by now and the row still has its old value, so the caller has
  // to run the returned text itself.
  EXPECT_EQ(RowOf("Note", "note-hdw1")["hdwContent"], before);
  ASSERT_TRUE(store->Update(sql));
  // SQLite reads the doubled quote back as one, so the stored text equals the text passed in.
  EXPECT_EQ(RowOf("Note", "note-hdw1")["hdwContent"], "{\"ink\":\"it's\"}");
}

TEST_F(NoteUpdates, RejectedStatementsGiveFalse) {
  // Without the tables SQLite rejects each statement outright. That is a different result from a
  // statement that runs and matches no row, which counts as success.
  Cli("drop table Note; drop table Tag; drop table Resource; drop table NoteBook; drop table File;");
  // The lambdas only run in the loop below, after the tables are gone. RekeyNote gets its last two
  // arguments empty, so it has to fail on the note itself.
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"NoteSetLocalDataStatus", [&] { return store->NoteSetLocalDataStatus("g", 11); }},
      {"TagSetAbnormal", [&] { return store->TagSetAbnormal("g"); }},
      {"ResourceResetLocalDataStatus", [&] { return store->ResourceResetLocalDataStatus(); }},
      {"FileResetPath", [&] { return store->FileResetPath("g", "p", "t"); }},
      {"DeleteNotebookSync", [&] { return store->DeleteNotebookSync(); }},
      {"DeleteNoteSync", [&] { return store->DeleteNoteSync(); }},
      {"CleansNotebook", [&] { return store->CleansNotebook(1, "g", -1, 1); }},
      {"CleansResource", [&] { return store->CleansResource("g", "n", -1, 0, 1, "n", "o"); }},
      {"RekeyNote", [&] { return store->RekeyNote("old-guid", "new-guid", {}, {}); }},
      {"RenewNotebookGuid", [&] { return store->RenewNotebookGuid(1, "old-guid", "new-guid"); }},
  };
  for (const auto& c : calls) EXPECT_FALSE(c.second()) << c.first;
}

TEST_F(NoteUpdates, ClearingSyncedDataKeepsExactlyTheDirtyRows) {
  FillStore();
  PutNote("note-dirty", 7);
  // Only the note is marked. Its tag and resource get no mark of their own and must survive
  // because their note is not among the synced ones.
  Mark("Note", "note-dirty", "dirty = 1");
  PutTag("tag-of-dirty", "note-dirty");
  PutResource("res-of-dirty", "note-dirty");
  Mark("NoteBook", "nb-2", "dirty = 1");

  // As the sync engine clears: notebooks, then each synced note's items, then the notes.
  ASSERT_TRUE(store->DeleteNotebookSync());
  std::list<std::shared_ptr<Note>> synced;
  // The guids have to be collected before DeleteNoteSync runs: tags and resources are found
  // through their note's guid, and once the notes were gone there would be nothing left to look
  // them up by.
  ASSERT_TRUE(store->GetAllNoteSync(synced));
  for (const auto& note : synced) {
    ASSERT_TRUE(store->DeleteTagSync(note->guid));
    ASSERT_TRUE(store->DeleteResourceSync(note->guid));
  }
  ASSERT_TRUE(store->DeleteNoteSync());
  EXPECT_EQ(Cli("select guid from NoteBook;"), "nb-2\n");
  EXPECT_EQ(Cli("select guid from Note;"), "note-dirty\n");
  // tag-2 was dirty but belonged to the clean note'1, so it is gone. What decides for an item is
  // the state of its note, not its own mark.
  EXPECT_EQ(Cli("select guid from Tag;"), "tag-of-dirty\n");
  EXPECT_EQ(Cli("select guid from Resource;"), "res-of-dirty\n");
}

TEST_F(NoteUpdates, NoteGuidReplacementIsOneTransaction) {
  // Guids that a regular expression would misread; the content also holds a near miss.
  const std::string res1 = "r.1*(x";
  const std::string res2 = "r2.(y";
  // The content names the first resource inside an attribute with .png after it and the second as
  // bare text, so both forms have to be replaced. The closing rX1*(x differs from the first guid
  // only at the dot; it would be changed if the dot stood for any character.
  PutNote("note-old", -1, 1, [&](Note4& n) { n.contentNote = "<img src=\"" + res1 + ".png\"/><a>" + res2 + "</a>rX1*(x"; });
  Mark("Note", "note-old", "dirty = 1");
  PutTag("tag-a", "note-old");
  PutTag("tag-b", "note-old");
  PutResource(res1, "note-old", -1, 1, [&](Resource4& r) { r.name = res1 + ".png"; });
  // The guid is only part of this name, and the apostrophe before it has to survive being written
  // back.
  PutResource(res2, "note-old", -1, 1, [&](Resource4& r) { r.name = "it's " + res2; });
  PutNote("note-else", 3);
  PutTag("tag-else", "note-else");
  PutResource("res-else", "note-else");

  // A refusal on the note's own update (the last statement) undoes the tags and resources too.
  const std::string before = Dump();
  // raise(abort) undoes just the statement that fired the trigger and leaves the transaction open.
  // That the tag and resource changes vanish as well therefore depends on the store rolling the
  // transaction back.
  Cli("create trigger refuse before update on Note begin select raise(abort, 'refused'); end;");
  EXPECT_FALSE(notetest::RekeyWithFreshGuids(*store, "note-old", "note-new"));
  EXPECT_EQ(Dump(), before);
  Cli("drop trigger refuse;");

  // The same call on the same rows succeeds once the trigger is gone, which also shows that the
  // refused attempt left no open transaction in the way.
  ASSERT_TRUE(notetest::RekeyWithFreshGuids(*store, "note-old", "note-new"));
  // The row is renamed, not copied, so nothing may remain under the old guid.
  EXPECT_TRUE(RowOf("Note", "note-old").empty());
  auto note = RowOf("Note", "note-new");
  EXPECT_EQ(note["updateSequenceNum"], "-1");
  EXPECT_EQ(note["dirty"], "1");
  EXPECT_EQ(note["localDataStatus"], "0");
  // All conditions stand in one query, so the count is 2 only if both tags have moved, got new
  // guids and carry the same marks.
  EXPECT_EQ(Cli("select count(*) from Tag where noteGuid = 'note-new' and guid not in ('tag-a', 'tag-b') and "
                "updateSequenceNum = -1 and dirty = 1 and localDataStatus = 0;"),
            "2\n");
  // Replacing a guid keeps the row id, so in id order the first row is still the one that was
  // r.1*(x and the second the one that was r2.(y.
  const auto resources = Rows("select guid, name from Resource where noteGuid = 'note-new' order by id;");
  // An ASSERT, because the lines below index both rows.
  ASSERT_EQ(resources.size(), 2u);
  const std::string new1 = resources[0][0];
  const std::string new2 = resources[1][0];
  EXPECT_NE(new1, res1);
  EXPECT_NE(new2, res2);
  // Only the guid inside the name is exchanged; the ending .png and the text in front of the
  // second guid stay.
  EXPECT_EQ(resources[0][1], new1 + ".png");
  EXPECT_EQ(resources[1][1], "it's " + new2);
  // Content, names and rows must agree on the new guids, or the note would point at resources that
  // no longer exist.
  EXPECT_EQ(note["contentNote"], "<img src=\"" + new1 + ".png\"/><a>" + new2 + "</a>rX1*(x");
  // The other note and its items are untouched.
  EXPECT_EQ(Cli("select guid from Tag where noteGuid = 'note-else';"), "tag-else\n");
  EXPECT_EQ(RowOf("Note", "note-else")["updateSequenceNum"], "3");
}

TEST_F(NoteUpdates, NotebookGuidReplacementCarriesItsNotesInOneTransaction) {
  FillStore();
  // A note in the other notebook, to show that only notes of the renamed one follow.
  PutNote("note-3", 6, 1, [](Note4& n) { n.noteBookGuid = "nb-2"; });
  const std::string before = Dump();
  // The trigger watches Note alone, so an update of the NoteBook row would go through and the
  // refusal comes with the notes. The equal dump shows that the notebook does not keep a new guid
  // while its notes still name the old one.
  Cli("create trigger refuse before update on Note begin select raise(abort, 'refused'); end;");
  EXPECT_FALSE(store->RenewNotebookGuid(1, "nb-1", "nb-new"));
  EXPECT_EQ(Dump(), before);
  Cli("drop trigger refuse;");

  // Row id 1 is nb-1, the first notebook FillStore puts into the empty table. The call takes the
  // id as well as the old guid, by which the notes are tied to it.
  ASSERT_TRUE(store->RenewNotebookGuid(1, "nb-1", "nb-new"));
  // The sequence number goes from 1 to -1 and dirty from 0 to 1, while nb-2 keeps both values.
  EXPECT_EQ(Cli("select guid, updateSequenceNum, dirty from NoteBook order by id;"), "nb-new|-1|1\nnb-2|1|0\n");
  // The notes follow without a mark of their own.
  EXPECT_EQ(Cli("select guid, noteBookGuid, dirty from Note order by id;"),
            "note'1|nb-new|0\nnote-2|nb-new|0\nnote-3|nb-2|0\n");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
