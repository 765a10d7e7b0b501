// The private part of the note store: its SELECT column lists per generation and the notebook and
// tag row readers with the local state they derive from a row.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModulePrivate.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "tests/Plugins/MemoWeave/support/NoteLog.h"
#include "tests/Plugins/MemoWeave/support/NoteStoreDb.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

using notetest::LogText;
using notetest::OpenNoteLog;

using namespace notetest;

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

using Row = std::vector<std::string>;

// The downcast gives null if the factory returns a record that is not a Notebook2. The tests
// dereference the result without checking it, so the factory must build that type for
// NotebookVersion.
std::shared_ptr<Notebook2> NewNotebook() {
  return std::dynamic_pointer_cast<Notebook2>(NoteElementFactory::MakeNotebook(NoteControlInfo::NotebookVersion));
}

// id, guid, deleted, usn, createTime, updateTime, name, defaultNoteBook, iconColor, dirty, nameNew, parentGuid,
// sort, type
Row NotebookRow(const std::string& deleted, const std::string& usn, const std::string& dirty,
                const std::string& iconColor = "red") {
  // The cells stand in the order of the column list above, because the reader takes them by
  // position. Tests below patch single cells by index: 1 is the guid, 7 the default flag and 12
  // the sort value, so a cell added in the middle would shift them.
  return {"7", "nb", deleted, usn, "100", "200", "Work", "0", iconColor, dirty, "Arbeit", "-1", "1.5", "2"};
}

// id, guid, deleted, usn, createTime, updateTime, noteGuid, name, bgColor, type, dirty
Row TagRow(const std::string& deleted, const std::string& usn, const std::string& dirty) {
  // The dirty cell is the last of eleven here, at index 10, while a notebook row has it at index
  // 9. The log test patches index 1 for the guid and 7 for the name.
  return {"8", "tg", deleted, usn, "100", "200", "n1", "red", "#f00", "1", dirty};
}

// Runs each combination through both readers, because their rules part in one place only: a dirty
// row with no upload yet that is not live gives 1 for a notebook but 10 for a tag.
TEST(NoteRowReaders, DerivedLocalStates) {
  struct Case {
    // The inputs are text, as cells are, which lets an empty usn be tested: it counts like 0, so
    // the row is taken as never uploaded.
    const char* dirty;
    const char* usn;
    const char* deleted;
    int notebookState;
    int tagState;
  };
  // With dirty set and a usn of 5, deleted 1 gives 2, deleted 0 gives 3 and deleted -1 gives 4.
  // The last case shows that a dirty value of 2 is treated like 1.
  const std::vector<Case> cases = {
      {"0", "0", "-1", 0, 0},   {"0", "9", "0", 0, 0},     // clean rows are normal whatever else they hold
      {"1", "0", "1", 1, 1},    {"1", "", "1", 1, 1},      // never uploaded: create
      {"1", "0", "-1", 1, 10},  {"1", "-1", "0", 1, 10},   // removed before any upload: a tag is abnormal
      {"1", "5", "1", 2, 2},    {"1", "5", "0", 3, 3},     {"1", "5", "-1", 4, 4},
      {"1", "5", "7", 0, 0},                               // unknown deleted keeps the fresh record's 0
      {"2", "5", "1", 2, 2},
  };
  NoteDBModulePrivate reader;
  for (const auto& c : cases) {
    // Each case needs a fresh record, since an unknown deleted value leaves the old state in
    // place. With a shared record, the case with deleted 7 would still show the 4 left by the case
    // before it.
    auto notebook = NewNotebook();
    EXPECT_TRUE(reader.FormattingNotebook(NotebookRow(c.deleted, c.usn, c.dirty), notebook));
    EXPECT_EQ(notebook->localDataStatus, c.notebookState) << c.dirty << "/" << c.usn << "/" << c.deleted;
    auto tag = NoteElementFactory::MakeTag(NoteControlInfo::TagVersion);
    EXPECT_TRUE(reader.FormattingTag(TagRow(c.deleted, c.usn, c.dirty), tag));
    EXPECT_EQ(tag->localDataStatus, c.tagState) << c.dirty << "/" << c.usn << "/" << c.deleted;
  }
  // An unknown deleted value leaves a state the record already had.
  auto notebook = NewNotebook();
  // Starting from 3 tells "left alone" apart from "reset to 0", which the fresh records in the
  // table cannot do.
  notebook->localDataStatus = 3;
  reader.FormattingNotebook(NotebookRow("5", "9", "1"), notebook);
  EXPECT_EQ(notebook->localDataStatus, 3);
}

// Checks the plain cells first, then the three that are converted or repaired. One record is
// reused throughout, so each later read must overwrite what the previous one left.
TEST(NoteRowReaders, NotebookCells) {
  NoteDBModulePrivate reader;
  auto notebook = NewNotebook();
  ASSERT_TRUE(reader.FormattingNotebook(NotebookRow("0", "12", "1"), notebook));
  EXPECT_EQ(notebook->id, 7);
  EXPECT_EQ(notebook->guid, "nb");
  EXPECT_EQ(notebook->deleted, 0);
  EXPECT_EQ(notebook->updateSequenceNum, 12);
  EXPECT_EQ(notebook->createTime, 100);
  EXPECT_EQ(notebook->updateTime, 200);
  EXPECT_EQ(notebook->name, "Work");
  EXPECT_FALSE(notebook->defaultNoteBook);
  EXPECT_EQ(notebook->iconColor, "red");
  EXPECT_EQ(notebook->dirty, 1);
  EXPECT_EQ(notebook->nameNew, "Arbeit");
  EXPECT_EQ(notebook->parentGuid, "-1");
  EXPECT_DOUBLE_EQ(notebook->sort, 1.5);
  EXPECT_EQ(notebook->type, 2);

  struct IconCase {
    const char* stored;
    const char* read;
  };
  // A colour shorter than two bytes is replaced by yellow. The length is counted in bytes, not
  // characters: "r" is replaced, while "é" takes two bytes in UTF-8 and is kept.
  for (const IconCase& c : {IconCase{"", "yellow"}, IconCase{"r", "yellow"}, IconCase{"rd", "rd"},
                            IconCase{"é", "é"} /* two bytes */}) {
    ASSERT_TRUE(reader.FormattingNotebook(NotebookRow("1", "1", "0", c.stored), notebook));
    EXPECT_EQ(notebook->iconColor, c.read) << "[" << c.stored << "]";
  }

  struct DefaultCase {
    const char* stored;
    bool read;
  };
  // The flag is true only when the cell reads as the number 1. "2" is false, so it is no test for
  // non-zero, and " 1" is true, so it is no plain text comparison either.
  for (const DefaultCase& c : {DefaultCase{"1", true}, DefaultCase{"2", false}, DefaultCase{"0", false},
                               DefaultCase{"", false}, DefaultCase{" 1", true}}) {
    Row row = NotebookRow("1", "1", "0");
    row[7] = c.stored;
    ASSERT_TRUE(reader.FormattingNotebook(row, notebook));
    EXPECT_EQ(notebook->defaultNoteBook, c.read) << "[" << c.stored << "]";
  }

  struct SortCase {
    const char* stored;
    double read;
  };
  // The number at the start of the cell counts and the rest is ignored: " -3.25x" gives -3.25. A
  // cell that does not start with a number, such as "abc" or "-", gives 0 instead of a failed
  // read.
  for (const SortCase& c : {SortCase{"2.5", 2.5}, SortCase{" -3.25x", -3.25}, SortCase{"7", 7}, SortCase{"", 0},
                            SortCase{"abc", 0}, SortCase{".5", 0.5}, SortCase{"-", 0}}) {
    Row row = NotebookRow("1", "1", "0");
    row[12] = c.stored;
    ASSERT_TRUE(reader.FormattingNotebook(row, notebook));
    EXPECT_DOUBLE_EQ(notebook->sort, c.read) << "[" << c.stored << "]";
  }
}

TEST(NoteRowReaders, ShortRowsAndFirstGenerationRecords) {
  NoteDBModulePrivate reader;
  // A first-generation record takes the first ten cells only.
  auto first = NoteElementFactory::MakeNotebook(1);
  // The row has fourteen cells, but the state still comes out right because dirty is the tenth:
  // dirty 1, usn 3 and deleted 1 give 2.
  ASSERT_TRUE(reader.FormattingNotebook(NotebookRow("1", "3", "1"), first));
  EXPECT_EQ(first->name, "Work");
  EXPECT_EQ(first->localDataStatus, 2);
  // Missing cells read as empty; nothing is read past the row.
  auto notebook = NewNotebook();
  // A short row is still a success. The missing colour cell reads as empty and then goes through
  // the same repair as a stored empty one, hence yellow below.
  EXPECT_TRUE(reader.FormattingNotebook(Row{"1", "g"}, notebook));
  EXPECT_EQ(notebook->guid, "g");
  EXPECT_EQ(notebook->iconColor, "yellow");
  EXPECT_EQ(notebook->nameNew, "");
  auto tag = NoteElementFactory::MakeTag(1);
  // With no cells at all, dirty is not set, so the tag gets the normal state 0.
  EXPECT_TRUE(reader.FormattingTag(Row{}, tag));
  EXPECT_EQ(tag->localDataStatus, 0);
  // Without a record to fill, both readers report false instead of dereferencing it.
  EXPECT_FALSE(reader.FormattingNotebook(NotebookRow("1", "1", "1"), nullptr));
  EXPECT_FALSE(reader.FormattingTag(TagRow("1", "1", "1"), nullptr));
}

class NoteColumnLists : public NoteStoreDb {};

// Each list selects from the current tables, has its generation's columns, and is the one the
// generation uses.
TEST_F(NoteColumnLists, ListsRunAgainstTheTablesAndFitTheirGenerations) {
  InitNoteTables();
  // One row per table, each with guid 'x', lets the loop below use the same where clause for every
  // list and expect exactly one row back.
  ASSERT_TRUE(helper->Transaction(
      {"insert into NoteBook(guid, name, iconColor) values('x', 'n', 'c');",
       "insert into Note(guid, createTime, updateTime, noteBookGuid, type) values('x', 1, 1, 'x', 1);",
       "insert into Tag(guid, createTime, updateTime, noteGuid, name, bgColor, type) values('x', 1, 1, 'x', 'n', "
       "'c', 1);",
       "insert into Resource(guid, createTime, updateTime, noteGuid, name, mime, resourceSize, resType, fileID) "
       "values('x', 1, 1, 'x', 'n', 'm', 1, 1, 'f');"}));
  NoteDBModulePrivate lists;
  // A default-constructed object uses the same database handle as the fixture, so its lists belong
  // to the tables just created.
  EXPECT_EQ(lists.database, helper.get());
  struct Case {
    // This refers to the member string without copying it, so the lists object must outlive the
    // cases.
    const std::string& list;
    std::size_t columns;
    const char* lastColumn;
  };
  const std::vector<Case> cases = {
      {lists.notebookColumns1, 10, "dirty"},      {lists.notebookColumns2, 14, "type"},
      {lists.noteColumns1, 27, "dirty"},          {lists.noteColumns2, 31, "ex3"},
      {lists.noteColumns4, 33, "isAiNote"},       {lists.tagColumns, 11, "dirty"},
      {lists.resourceColumns1, 16, "ex1"},        {lists.resourceColumns2, 17, "sort"},
      {lists.resourceColumns3, 18, "syncProtocolVersion"}, {lists.resourceColumns4, 19, "category"}};
  for (const auto& c : cases) {
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. The readers take id and guid from the first two cells.
    ASSERT_EQ(c.list.rfind("select id, guid, ", 0), 0u) << c.list;
    // The trailing space matters because callers append their where clause directly, as the query
    // below does.
    EXPECT_EQ(c.list.back(), ' ') << c.list;
    // Tying the column name to the following " from " proves that it ends the list. Finding the
    // name alone would also accept it in the middle.
    EXPECT_NE(c.list.find(std::string(", ") + c.lastColumn + " from "), std::string::npos) << c.list;
    const auto rows = Rows(c.list + "where guid = 'x';");
    ASSERT_EQ(rows.size(), 1u) << c.list;
    EXPECT_EQ(rows[0].size(), c.columns) << c.list;
  }
  struct Choice {
    int generation;
    const std::string& notebook;
    const std::string& note;
    const std::string& resource;
  };
  // Generation 3 shares the notebook and note lists of generation 2 and differs only in resources.
  // Generation 9 shows that a number above the known ones gets the newest lists.
  for (const Choice& c : std::vector<Choice>{
           {1, lists.notebookColumns1, lists.noteColumns1, lists.resourceColumns1},
           {2, lists.notebookColumns2, lists.noteColumns2, lists.resourceColumns2},
           {3, lists.notebookColumns2, lists.noteColumns2, lists.resourceColumns3},
           {4, lists.notebookColumns2, lists.noteColumns4, lists.resourceColumns4},
           {9, lists.notebookColumns2, lists.noteColumns4, lists.resourceColumns4}}) {
    // Comparing addresses proves that the getter returns the member itself, not another string
    // with equal text.
    EXPECT_EQ(&lists.NotebookColumns(c.generation), &c.notebook) << c.generation;
    EXPECT_EQ(&lists.NoteColumns(c.generation), &c.note) << c.generation;
    EXPECT_EQ(&lists.ResourceColumns(c.generation), &c.resource) << c.generation;
    EXPECT_EQ(&lists.TagColumns(c.generation), &lists.tagColumns) << c.generation;
  }
}

// What the store writes, the readers read back.
TEST_F(NoteColumnLists, WrittenRowsReadBack) {
  InitNoteTables();
  NoteDBModule store;
  auto notebook = NewNotebook();
  notebook->guid = "nb";
  notebook->name = "it's";
  notebook->iconColor = "blue";
  notebook->parentGuid = "root";
  notebook->sort = 0.25;
  notebook->updateSequenceNum = 4;
  ASSERT_TRUE(store.WriteCloudElementLocally(notebook));
  auto tag = NoteElementFactory::MakeTag(NoteControlInfo::TagVersion);
  tag->guid = "t";
  tag->name = "Grüße";
  tag->noteGuid = "n";
  tag->bgColor = "#fff";
  ASSERT_TRUE(store.WriteCloudElementLocally(tag));
  // Rows written from the cloud are stored clean, which is why the notebook is found with dirty =
  // 0 below. The tag is made dirty by hand so that its reader has a state to derive.
  ASSERT_TRUE(helper->Update("update Tag set dirty = 1;"));

  NoteDBModulePrivate reader;
  const auto notebookRows = Rows(reader.NotebookColumns(NoteControlInfo::NotebookVersion) + "where dirty = 0;");
  ASSERT_EQ(notebookRows.size(), 1u);
  auto readNotebook = NewNotebook();
  ASSERT_TRUE(reader.FormattingNotebook(notebookRows[0], readNotebook));
  EXPECT_EQ(readNotebook->name, "it's");
  // The notebook's nameNew was never set, and it comes back as a single space, not as an empty
  // string.
  EXPECT_EQ(readNotebook->nameNew, " ");
  EXPECT_EQ(readNotebook->parentGuid, "root");
  EXPECT_DOUBLE_EQ(readNotebook->sort, 0.25);
  EXPECT_EQ(readNotebook->updateSequenceNum, 4);
  EXPECT_GT(readNotebook->id, 0);

  const auto tagRows = Rows(reader.TagColumns(NoteControlInfo::TagVersion) + "where dirty = 1;");
  ASSERT_EQ(tagRows.size(), 1u);
  auto readTag = NoteElementFactory::MakeTag(NoteControlInfo::TagVersion);
  ASSERT_TRUE(reader.FormattingTag(tagRows[0], readTag));
  EXPECT_EQ(readTag->name, "Grüße");
  EXPECT_EQ(readTag->noteGuid, "n");
  EXPECT_EQ(readTag->bgColor, "#fff");
  EXPECT_EQ(readTag->localDataStatus, 1);  // dirty, never uploaded, live
}

TEST(NoteRowReaderLog, RepairsAndAbnormalTagsAreWarned) {
  // Without the log library there is nothing to read the warnings from, so the test is skipped,
  // not failed.
  if (!pSysLog) GTEST_SKIP() << "libLogKeep.dylib not built";
  OpenNoteLog();
  NoteDBModulePrivate reader;
  Row row = NotebookRow("1", "1", "0", "");
  row[1] = "nb-without-colour";
  reader.FormattingNotebook(row, NewNotebook());
  // Deleted 0, usn 0 and dirty 1 make the abnormal case, state 10 in the table above. The unusual
  // guid and name make its log line easy to find.
  Row tag = TagRow("0", "0", "1");
  tag[1] = "tag-binned-early";
  tag[7] = "old name";
  reader.FormattingTag(tag, NoteElementFactory::MakeTag(1));
  // The text is polled because it may reach the log only after the reader has returned. On failure
  // the whole log is printed.
  EXPECT_TRUE(WaitUntil([] { return LogText().find("nb-without-colour .iconColor is empty") != std::string::npos; },
                        3000))
      << LogText();
  EXPECT_TRUE(WaitUntil(
      [] { return LogText().find("usn<1 && deleted<1 tag:tag-binned-early name:old name") != std::string::npos; },
      3000))
      << LogText();
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
