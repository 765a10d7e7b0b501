// The notebook, note, tag and resource records of every generation: the rows their four
// operators leave in a real NoteSync.db, their generation-specific columns, and texts that must
// reach the row and stay in the record unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "tests/Plugins/MemoWeave/support/NoteStoreDb.h"

using namespace notetest;

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

// Checks the SQL that the record classes build by running it on a real database and reading the
// rows back as text, so a number is compared as "100" and a missing value as "<null>". A record is
// filled, Run turns it into the statement of one operator and executes it, and the row and often
// the record itself are then compared. The parameterised suites carry a factory per type, so each
// test starts with a fresh record. One test goes through NoteDBModule instead, and the tag order
// test needs no database.
class NoteRecords : public NoteStoreDb {
 public:
  using NoteStoreDb::RowOf;

 protected:
  void SetUp() override {
    NoteStoreDb::SetUp();
    // A fatal failure in the base set-up returns only from that function, so without this line the
    // tables would be created on a database that is not ready.
    if (HasFatalFailure()) return;
    InitNoteTables();
  }
  // Builds the statement from the record's fields as they are at the call. The ASSERT returns only
  // from Run, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void Run(IElement& element, SQLOperatorType op) {
    const std::string sql = element.GetReplaceSQL(op);
    ASSERT_TRUE(helper->Update(sql)) << sql;
  }
};

// ---------------------------------------------------------------------------------------------
// The four operators of every generation, as one table.

struct Generation {
  const char* label;
  const char* table;
  // A factory and not a finished record, because the tests change their records and must not pass
  // those changes on to each other.
  std::function<std::shared_ptr<IElement>()> make;
  // Sets the record's main text (name or title) and names its column.
  std::function<void(IElement&, const std::string&)> setText;
  // Like setText, this casts the element to the entry's own type without a check, so it must be
  // given a record that came from make of the same entry.
  std::function<std::string(IElement&)> text;
  const char* textColumn;
  // Only the first note and resource generations write createTime on update.
  bool updateWritesCreateTime;
};

// For the kinds whose main text is the field name. The table is a parameter because several types
// share one, such as Notebook and Notebook2.
template <typename T>
Generation Named(const char* label, const char* table, bool writesCreateTime) {
  return {label, table, [] { return std::make_shared<T>(); },
          [](IElement& e, const std::string& text) { static_cast<T&>(e).name = text; },
          [](IElement& e) { return static_cast<T&>(e).name; }, "name", writesCreateTime};
}

// For the notes, whose main text is title and whose table is the same in each generation.
template <typename T>
Generation Titled(const char* label, bool writesCreateTime) {
  return {label, "Note", [] { return std::make_shared<T>(); },
          [](IElement& e, const std::string& text) { static_cast<T&>(e).title = text; },
          [](IElement& e) { return static_cast<T&>(e).title; }, "title", writesCreateTime};
}

// The list is built on the first call, so it is ready whenever the suite asks for its parameters.
const std::vector<Generation>& Generations() {
  static const std::vector<Generation> all = {
      Named<Notebook>("Notebook", "NoteBook", false), Named<Notebook2>("Notebook2", "NoteBook", false),
      Titled<Note>("Note", true),                     Titled<Note2>("Note2", false),
      Titled<Note3>("Note3", false),                  Titled<Note4>("Note4", false),
      Named<Tag>("Tag", "Tag", false),                Named<Resource>("Resource", "Resource", true),
      Named<Resource2>("Resource2", "Resource", false), Named<Resource3>("Resource3", "Resource", false),
      Named<Resource4>("Resource4", "Resource", false)};
  return all;
}

// The test library finds this through the namespace of its argument, so it has to stay in the same
// namespace as Generation.
void PrintTo(const Generation& g, std::ostream* os) { *os << g.label; }

class EveryGeneration : public NoteRecords, public ::testing::WithParamInterface<Generation> {};

// One row goes through the operators in turn, and each step builds on the row the last one left.
// The second row, other, is there to show that the statements for g leave their neighbours alone.
TEST_P(EveryGeneration, OperatorsLeaveTheRowAsIntended) {
  const Generation& g = GetParam();
  auto element = g.make();
  element->guid = "g";
  element->createTime = 100;
  element->updateTime = 200;
  element->updateSequenceNum = 5;
  g.setText(*element, "first");
  auto bystander = g.make();
  bystander->guid = "other";
  bystander->updateTime = 1;

  // 0: insert, never dirty.
  ASSERT_NO_FATAL_FAILURE(Run(*element, SQLOperatorType::Insert));
  ASSERT_NO_FATAL_FAILURE(Run(*bystander, SQLOperatorType::Insert));
  auto row = RowOf(g.table, "g");
  EXPECT_EQ(row["createTime"], "100");
  EXPECT_EQ(row["updateTime"], "200");
  EXPECT_EQ(row["updateSequenceNum"], "5");
  // Not set by the test: a new record starts with deleted at 1.
  EXPECT_EQ(row["deleted"], "1");
  EXPECT_EQ(row["dirty"], "0");
  EXPECT_EQ(row[g.textColumn], "first");

  // 1: update keeps dirty, and createTime except in the first note and resource generations.
  ASSERT_TRUE(helper->Update(std::string("update ") + g.table + " set dirty = 1 where guid = 'g';"));
  // A value different from the stored 100, so the row shows whether the update wrote the column.
  element->createTime = 999;
  element->updateTime = 300;
  element->updateSequenceNum = 6;
  g.setText(*element, "second");
  ASSERT_NO_FATAL_FAILURE(Run(*element, SQLOperatorType::Update));
  row = RowOf(g.table, "g");
  EXPECT_EQ(row["createTime"], g.updateWritesCreateTime ? "999" : "100");
  EXPECT_EQ(row["updateTime"], "300");
  EXPECT_EQ(row["updateSequenceNum"], "6");
  EXPECT_EQ(row["dirty"], "1");
  EXPECT_EQ(row[g.textColumn], "second");

  // 2: write-back takes the new sequence number and ends the local change.
  element->updateSequenceNum = 7;
  ASSERT_NO_FATAL_FAILURE(Run(*element, SQLOperatorType::UploadWriteBack));
  row = RowOf(g.table, "g");
  EXPECT_EQ(row["updateSequenceNum"], "7");
  EXPECT_EQ(row["dirty"], "0");

  // 3: dirty again only when the row is newer than the uploaded copy.
  ASSERT_NO_FATAL_FAILURE(Run(*element, SQLOperatorType::MarkDirtyIfNewer));
  EXPECT_EQ(RowOf(g.table, "g")["dirty"], "0");
  // At 300 the record and the row were equal, and equal times leave dirty at 0. With 299 in the
  // record, the 300 in the row counts as newer.
  element->updateTime = 299;
  ASSERT_NO_FATAL_FAILURE(Run(*element, SQLOperatorType::MarkDirtyIfNewer));
  EXPECT_EQ(RowOf(g.table, "g")["dirty"], "1");
  EXPECT_EQ(RowOf(g.table, "other")["dirty"], "0");
  EXPECT_EQ(RowOf(g.table, "other")["updateSequenceNum"], "0");

  // Values outside the four operators give an empty statement.
  EXPECT_EQ(element->GetReplaceSQL(static_cast<SQLOperatorType>(4)), "");
  EXPECT_EQ(element->GetReplaceSQL(static_cast<SQLOperatorType>(-1)), "");
  EXPECT_EQ(element->GetExists(), std::string("select count(guid) from ") + g.table + " where guid = 'g';");
}

// The statement carries the doubled quote; the row and the record keep the single one, through
// every operator that carries texts.
TEST_P(EveryGeneration, QuotedTextStaysSingleInRowAndRecord) {
  const Generation& g = GetParam();
  auto element = g.make();
  // The guid has a quote as well, because it stands in the where clause of the updates. An
  // undoubled quote there would break the statement even if the text columns were right.
  element->guid = std::string("it's ") + g.label;
  g.setText(*element, "it's");
  // One record is used for all operators on purpose: if building a statement doubled the quotes in
  // the record itself, the next statement would double them again and the row would no longer read
  // it's.
  for (auto op : {SQLOperatorType::Insert, SQLOperatorType::Update, SQLOperatorType::UploadWriteBack,
                  SQLOperatorType::MarkDirtyIfNewer}) {
    ASSERT_NO_FATAL_FAILURE(Run(*element, op));
    EXPECT_EQ(g.text(*element), "it's") << static_cast<int>(op);
    EXPECT_EQ(element->guid, std::string("it's ") + g.label);
  }
  EXPECT_NE(element->GetReplaceSQL(SQLOperatorType::Update).find("'it''s'"), std::string::npos);
  EXPECT_EQ(g.text(*element), "it's");
  EXPECT_EQ(RowOf(g.table, element->guid)[g.textColumn], "it's");
}

// The label becomes part of the test's name, so it must be unique in the suite and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Records, EveryGeneration, ::testing::ValuesIn(Generations()),
                         [](const ::testing::TestParamInfo<Generation>& info) { return info.param.label; });

// ---------------------------------------------------------------------------------------------
// Notebooks.

TEST_F(NoteRecords, NotebookTreeDefaultsAndSort) {
  auto notebook = std::make_shared<Notebook2>();
  notebook->guid = "nb";
  notebook->name = "Inbox";
  notebook->iconColor = "blue";
  notebook->defaultNoteBook = true;
  notebook->sort = 2.5;
  notebook->type = 3;
  const std::string sql = notebook->GetReplaceSQL(SQLOperatorType::Insert);
  // The statement ends with parentGuid, sort and type. sort is written with six decimals, 2.5 as
  // 2.500000, and the column gives it back as 2.5.
  EXPECT_NE(sql.find("'-1', 2.500000, 3);"), std::string::npos) << sql;
  ASSERT_TRUE(helper->Update(sql));
  // The blank and "-1" stand for "not set" and "top level", in the row and in the record.
  EXPECT_EQ(notebook->nameNew, " ");
  EXPECT_EQ(notebook->parentGuid, "-1");
  auto row = RowOf("NoteBook", "nb");
  EXPECT_EQ(row["nameNew"], " ");
  EXPECT_EQ(row["parentGuid"], "-1");
  EXPECT_EQ(row["sort"], "2.5");
  EXPECT_EQ(row["type"], "3");
  EXPECT_EQ(row["defaultNoteBook"], "1");

  notebook->nameNew = "Eingang";
  notebook->parentGuid = "root";
  // A negative fraction that fits into six decimals and has an exact binary form, so it comes back
  // digit for digit.
  notebook->sort = -0.125;
  notebook->defaultNoteBook = false;
  ASSERT_NO_FATAL_FAILURE(Run(*notebook, SQLOperatorType::Update));
  row = RowOf("NoteBook", "nb");
  EXPECT_EQ(row["nameNew"], "Eingang");
  EXPECT_EQ(row["parentGuid"], "root");
  EXPECT_EQ(row["sort"], "-0.125");
  EXPECT_EQ(row["defaultNoteBook"], "0");
}

// ---------------------------------------------------------------------------------------------
// Notes.

TEST_F(NoteRecords, NewNote4InsertedUnchanged) {
  auto note = std::make_shared<Note4>();
  note->guid = "n";
  ASSERT_NO_FATAL_FAILURE(Run(*note, SQLOperatorType::Insert));
  // Read from the record after the insert, since the row would not tell whether writing had
  // changed the record.
  EXPECT_EQ(note->isReady, 0);
  // What a Note4 with nothing but a guid leaves in its row. The blank in hdwContent and aiQuery is
  // a real stored value, different from the null in ex1.
  const std::map<std::string, std::string> expected = {
      {"type", "1"},     {"deleted", "1"},    {"dirty", "0"},        {"isReady", "0"},
      {"localDataStatus", "0"}, {"syncLock", "0"}, {"isAiNote", "0"}, {"ex2", "0"},
      {"contentKey", "-1"}, {"hdwContent", " "}, {"aiQuery", " "},   {"ex1", "<null>"},
      {"alarmTime", "0"}, {"syncProtocolVersion", "0"}};
  auto row = RowOf("Note", "n");
  for (const auto& [column, value] : expected) EXPECT_EQ(row[column], value) << column;
}

// generation picks the expected value in the test, while casts on the record find out which extra
// fields it has. The two must therefore agree for each entry.
struct NoteGeneration {
  const char* label;
  std::function<std::shared_ptr<Note>()> make;
  int generation;
};

// Printed by label: the default print shows the factory's bytes, which change every run.
void PrintTo(const NoteGeneration& g, std::ostream* os) { *os << g.label; }

class NoteGenerations : public NoteRecords, public ::testing::WithParamInterface<NoteGeneration> {};

// The columns that differ between generations, through insert, update and write-back.
TEST_P(NoteGenerations, GenerationColumns) {
  const NoteGeneration& p = GetParam();
  auto note = p.make();
  note->guid = "n";
  // Two different texts show the source of the column originContent: the first generation writes
  // the field of that name, the later ones write contentNote there.
  note->contentNote = "body";
  note->originContent = "origin";
  note->localDataStatus = 2;
  note->ex3 = "77";
  // A cast gives null where the type lacks the fields. The types build on each other, so a Note4
  // passes all three casts and a plain Note none.
  auto* note2 = dynamic_cast<Note2*>(note.get());
  auto* note3 = dynamic_cast<Note3*>(note.get());
  auto* note4 = dynamic_cast<Note4*>(note.get());
  // Too large for 32 bits, so a value cut on its way to ex2 would show.
  if (note2) note2->contentUpdateTime = 1234567890123;
  if (note3) note3->syncProtocolVersion = 100;
  if (note4) note4->isAiNote = 1;
  ASSERT_NO_FATAL_FAILURE(Run(*note, SQLOperatorType::Insert));
  auto row = RowOf("Note", "n");
  EXPECT_EQ(row["originContent"], p.generation == 1 ? "origin" : "body");
  // The first generation stores the record's 2. From the second on the insert writes 0, whatever
  // the record says.
  EXPECT_EQ(row["localDataStatus"], p.generation == 1 ? "2" : "0");
  EXPECT_EQ(row["ex2"], p.generation == 1 ? "<null>" : "1234567890123");
  EXPECT_EQ(row["ex3"], p.generation == 1 ? "<null>" : "77");
  EXPECT_EQ(row["syncProtocolVersion"], p.generation >= 3 ? "100" : "0");
  EXPECT_EQ(row["isAiNote"], p.generation == 4 ? "1" : "0");

  // A lock set locally survives a cloud update and ends with the write-back.
  ASSERT_TRUE(helper->Update("update Note set syncLock = 2, localDataStatus = 11, isReady = 1 where guid = 'n';"));
  // The row was changed behind the record's back, so the checks after the update can tell columns
  // that the update writes from columns it leaves.
  note->contentNote = "body 2";
  if (note2) note2->contentUpdateTime = 5;
  ASSERT_NO_FATAL_FAILURE(Run(*note, SQLOperatorType::Update));
  row = RowOf("Note", "n");
  EXPECT_EQ(row["originContent"], p.generation == 1 ? "origin" : "body 2");
  EXPECT_EQ(row["localDataStatus"], p.generation == 1 ? "2" : "0");
  EXPECT_EQ(row["ex2"], p.generation == 1 ? "<null>" : "5");
  // The update takes isReady back to 0 although the row had 1, whereas syncLock keeps the value
  // that was set locally.
  EXPECT_EQ(row["isReady"], "0");
  EXPECT_EQ(row["syncLock"], "2");

  note->contentNote = "body 3";
  ASSERT_NO_FATAL_FAILURE(Run(*note, SQLOperatorType::UploadWriteBack));
  row = RowOf("Note", "n");
  EXPECT_EQ(row["originContent"], p.generation == 1 ? "origin" : "body 3");
  // The write-back leaves contentNote at the text of the last update, while from the second
  // generation on originContent moves to "body 3". After it the two columns can differ.
  EXPECT_EQ(row["contentNote"], "body 2");
  // Only the fourth generation lifts the lock here; with the other three the row still has 2 after
  // the write-back.
  EXPECT_EQ(row["syncLock"], p.generation == 4 ? "0" : "2");
}

// The number has to match the type, 1 for Note up to 4 for Note4, because the expected values are
// chosen by it.
INSTANTIATE_TEST_SUITE_P(Records, NoteGenerations,
                         ::testing::Values(NoteGeneration{"Note", [] { return std::make_shared<Note>(); }, 1},
                                           NoteGeneration{"Note2", [] { return std::make_shared<Note2>(); }, 2},
                                           NoteGeneration{"Note3", [] { return std::make_shared<Note3>(); }, 3},
                                           NoteGeneration{"Note4", [] { return std::make_shared<Note4>(); }, 4}),
                         [](const ::testing::TestParamInfo<NoteGeneration>& info) { return info.param.label; });

// This statement is built apart from the four operators, so the quote in the guid checks its where
// clause separately.
TEST_F(NoteRecords, LastContentUpdateTimeGoesToEx2) {
  Note4 note;
  note.guid = "it's";
  ASSERT_NO_FATAL_FAILURE(Run(note, SQLOperatorType::Insert));
  note.contentUpdateTime = 42;
  ASSERT_TRUE(helper->Update(note.GetUpdateLastContentUpdateTime()));
  EXPECT_EQ(RowOf("Note", "it's")["ex2"], "42");
}

// ---------------------------------------------------------------------------------------------
// Tags.

TEST_F(NoteRecords, TagDeletedForGoodAndItsWriteBack) {
  Tag tag;
  tag.guid = "t";
  tag.name = "red";
  tag.bgColor = "#f00";
  tag.noteGuid = "n";
  tag.updateTime = 10;
  ASSERT_NO_FATAL_FAILURE(Run(tag, SQLOperatorType::Insert));
  // With deleted at -1 the update carries only that mark and the sequence number. The other fields
  // are changed as well, so that a column written along with them would show: the row must still
  // say red, n and 10.
  tag.deleted = -1;
  tag.updateSequenceNum = 9;
  tag.name = "blue";
  tag.bgColor = "#00f";
  tag.noteGuid = "m";
  tag.updateTime = 20;
  ASSERT_NO_FATAL_FAILURE(Run(tag, SQLOperatorType::Update));
  auto row = RowOf("Tag", "t");
  EXPECT_EQ(row["deleted"], "-1");
  EXPECT_EQ(row["updateSequenceNum"], "9");
  EXPECT_EQ(row["name"], "red");
  EXPECT_EQ(row["bgColor"], "#f00");
  EXPECT_EQ(row["noteGuid"], "n");
  EXPECT_EQ(row["updateTime"], "10");

  // Unlike the other kinds, the tag's write-back stores deleted.
  tag.deleted = 0;
  tag.updateSequenceNum = 11;
  // Set by hand, so that the write-back has a mark to clear.
  ASSERT_TRUE(helper->Update("update Tag set dirty = 1 where guid = 't';"));
  ASSERT_NO_FATAL_FAILURE(Run(tag, SQLOperatorType::UploadWriteBack));
  row = RowOf("Tag", "t");
  EXPECT_EQ(row["deleted"], "0");
  EXPECT_EQ(row["updateSequenceNum"], "11");
  EXPECT_EQ(row["dirty"], "0");
}

TEST(TagOrder, NewestFirstByCreateThenUpdateTime) {
  auto tag = [](const std::string& guid, int64_t created, int64_t updated) {
    auto t = std::make_shared<Tag>();
    t->guid = guid;
    t->createTime = created;
    t->updateTime = updated;
    return t;
  };
  std::vector<std::shared_ptr<Tag>> tags = {tag("a", 1, 9), tag("b", 3, 1), tag("c", 1, 10), tag("d", -5, 100),
                                            tag("e", 3, 1)};
  // b and e have the later create time 3 and tie, so the stable sort keeps them in input order. c
  // comes before a because its update time is 10 against 9, and d is last with -5 in spite of its
  // update time of 100.
  std::stable_sort(tags.begin(), tags.end(), Tag::CompareCreateTime);
  std::string order;
  for (const auto& t : tags) order += t->guid;
  EXPECT_EQ(order, "beca" "d");
  EXPECT_FALSE(Tag::CompareCreateTime(tags[0], tags[1]));  // equal in both: neither first
  EXPECT_FALSE(Tag::CompareCreateTime(tags[1], tags[0]));
  // Cut to 32 bits, 1LL << 40 would become 0, which is less than 1, and the answer would turn
  // round.
  EXPECT_TRUE(Tag::CompareCreateTime(tag("x", 1LL << 40, 0), tag("y", 1, 0)));  // 64-bit, not truncated
}

// ---------------------------------------------------------------------------------------------
// Resources.

TEST_F(NoteRecords, NewResource4InsertedUnchanged) {
  Resource4 resource;
  resource.guid = "r";
  // Unlike a Note4, whose insert writes 0, a Resource4 stores the localDataStatus of the record.
  resource.localDataStatus = 13;
  ASSERT_NO_FATAL_FAILURE(Run(resource, SQLOperatorType::Insert));
  const std::map<std::string, std::string> expected = {
      {"resType", "1"}, {"sort", "0"}, {"syncProtocolVersion", "0"}, {"category", "0"},
      {"dirty", "0"},   {"localDataStatus", "13"}, {"resourceSize", "0"}};
  auto row = RowOf("Resource", "r");
  for (const auto& [column, value] : expected) EXPECT_EQ(row[column], value) << column;
}

// generation chooses the expected values, as for the notes: sort reaches the row from 2 on, and
// the short update of a deleted resource begins there too.
struct ResourceGeneration {
  const char* label;
  std::function<std::shared_ptr<Resource>()> make;
  int generation;
};

void PrintTo(const ResourceGeneration& g, std::ostream* os) { *os << g.label; }

class ResourceGenerations : public NoteRecords, public ::testing::WithParamInterface<ResourceGeneration> {};

TEST_P(ResourceGenerations, UpdatesWriteBackAndLargeSizes) {
  const ResourceGeneration& p = GetParam();
  auto resource = p.make();
  resource->guid = "r";
  resource->name = "a.png";
  resource->fileID = "f1";
  resource->localDataStatus = 14;
  // 3221225472 is past the signed 32-bit limit of 2147483647 but would still fit an unsigned one.
  // The size of the update below, 5368709121, is too large for both, and its last 1 would be lost
  // if the number were rounded.
  resource->resourceSize = 3LL << 30;  // 3 GiB
  ASSERT_NO_FATAL_FAILURE(Run(*resource, SQLOperatorType::Insert));
  EXPECT_EQ(RowOf("Resource", "r")["resourceSize"], "3221225472");

  resource->resourceSize = (5LL << 30) + 1;
  resource->fileID = "f2";
  resource->localDataStatus = 0;
  resource->name = "b.png";
  if (auto* r2 = dynamic_cast<Resource2*>(resource.get())) r2->sort = 3;
  ASSERT_NO_FATAL_FAILURE(Run(*resource, SQLOperatorType::Update));
  auto row = RowOf("Resource", "r");
  EXPECT_EQ(row["resourceSize"], "5368709121");
  EXPECT_EQ(row["name"], "b.png");
  // The record now says f2 and 0, but the update leaves fileID and localDataStatus as the insert
  // stored them. A new link to a file therefore does not reach the row through this operator.
  EXPECT_EQ(row["fileID"], "f1");
  EXPECT_EQ(row["localDataStatus"], "14");
  // The first generation has no sort field, and its row keeps 0.
  EXPECT_EQ(row["sort"], p.generation >= 2 ? "3" : "0");

  // Deleted for good: generations 2 to 4 carry only the two marks.
  resource->deleted = -1;
  resource->updateSequenceNum = 8;
  resource->name = "c.png";
  ASSERT_NO_FATAL_FAILURE(Run(*resource, SQLOperatorType::Update));
  row = RowOf("Resource", "r");
  EXPECT_EQ(row["deleted"], "-1");
  EXPECT_EQ(row["updateSequenceNum"], "8");
  EXPECT_EQ(row["name"], p.generation == 1 ? "c.png" : "b.png");

  // The write-back stores the key and address the upload filled in.
  resource->resourceKey = "key-1";
  resource->domainAddr = "https://files.example/";
  resource->updateSequenceNum = 9;
  // The record still has deleted at -1, which shortened the update from generation 2 on; the
  // write-back stores key and address all the same.
  ASSERT_NO_FATAL_FAILURE(Run(*resource, SQLOperatorType::UploadWriteBack));
  row = RowOf("Resource", "r");
  EXPECT_EQ(row["resourceKey"], "key-1");
  EXPECT_EQ(row["domainAddr"], "https://files.example/");
  EXPECT_EQ(row["updateSequenceNum"], "9");
}

INSTANTIATE_TEST_SUITE_P(
    Records, ResourceGenerations,
    ::testing::Values(ResourceGeneration{"Resource", [] { return std::make_shared<Resource>(); }, 1},
                      ResourceGeneration{"Resource2", [] { return std::make_shared<Resource2>(); }, 2},
                      ResourceGeneration{"Resource3", [] { return std::make_shared<Resource3>(); }, 3},
                      ResourceGeneration{"Resource4", [] { return std::make_shared<Resource4>(); }, 4}),
    [](const ::testing::TestParamInfo<ResourceGeneration>& info) { return info.param.label; });

// ---------------------------------------------------------------------------------------------
// Texts reach the row exactly and the record keeps its own texts.

// Every text field of a kind, by the column it is written to.
template <typename T>
using TextFields = std::vector<std::pair<const char*, std::string T::*>>;

// Pairs each column with a pointer to the field that fills it, so one loop in WriteAndCompare can
// set and check any kind of record. A text column that is not listed here is not covered by that
// comparison.
const TextFields<Notebook2>& NotebookTexts() {
  static const TextFields<Notebook2> fields = {{"guid", &Notebook2::guid},
                                               {"name", &Notebook2::name},
                                               {"iconColor", &Notebook2::iconColor},
                                               {"nameNew", &Notebook2::nameNew},
                                               {"parentGuid", &Notebook2::parentGuid}};
  return fields;
}

// contentNote is listed twice because a Note4 fills two columns from it. The field originContent
// is absent, since this type does not write it to its column.
const TextFields<Note4>& NoteTexts() {
  static const TextFields<Note4> fields = {
      {"guid", &Note4::guid},           {"noteBookGuid", &Note4::noteBookGuid}, {"title", &Note4::title},
      {"contentDigest", &Note4::contentDigest}, {"contentNote", &Note4::contentNote},
      {"originContent", &Note4::contentNote},   {"thumbnail", &Note4::thumbnail}, {"bgColor", &Note4::bgColor},
      {"paperTexture", &Note4::paperTexture},   {"pageMargins", &Note4::pageMargins},
      {"symbolCnf", &Note4::symbolCnf},         {"ex3", &Note4::ex3}};
  return fields;
}

const TextFields<Tag>& TagTexts() {
  static const TextFields<Tag> fields = {
      {"guid", &Tag::guid}, {"noteGuid", &Tag::noteGuid}, {"name", &Tag::name}, {"bgColor", &Tag::bgColor}};
  return fields;
}

// A template, because the first and the fourth generation are both checked and a pointer to a
// member belongs to one type. Each T gets a static list of its own.
template <typename T>
const TextFields<T>& ResourceTexts() {
  static const TextFields<T> fields = {{"guid", &T::guid},         {"noteGuid", &T::noteGuid},
                                       {"name", &T::name},         {"mime", &T::mime},
                                       {"resourceKey", &T::resourceKey}, {"domainAddr", &T::domainAddr},
                                       {"fileID", &T::fileID}};
  return fields;
}

// A single quote, nothing but quotes, a text that would end the statement and start another,
// characters of several bytes with double quotes, a line break and the empty text. Each one also
// serves as a guid, so no text may appear twice.
const std::vector<std::string>& AwkwardTexts() {
  static const std::vector<std::string> texts = {"it's", "''", "a'; drop table Note; --", "Grüße 中文 ✓ \"q\"",
                                                 "line\nbreak", ""};
  return texts;
}

template <typename T>
void WriteAndCompare(NoteRecords& fixture, NoteDBModule& store, const char* table, const TextFields<T>& fields,
                     const std::string& text, const std::map<std::string, std::string>& substitutes = {}) {
  auto record = std::make_shared<T>();
  // The guid is among the fields, so it gets the same text and the row is later looked up by it.
  for (const auto& field : fields) (*record).*(field.second) = text;
  // A copy from before the first write; comparing with it at the end shows whether storing changed
  // the record.
  const T before = *record;
  ASSERT_TRUE(store.WriteCloudElementLocally(record)) << table << " [" << text << "]";
  // Without a new sequence number the row would look the same after both writes, and the 3 shows
  // that the second one reached it.
  record->updateSequenceNum = 3;
  ASSERT_TRUE(store.WriteCloudElementLocally(record)) << table << " [" << text << "]";  // the update path
  // This function stands outside the fixture class, which is why NoteRecords makes RowOf public.
  auto row = fixture.RowOf(table, text);
  EXPECT_EQ(row["updateSequenceNum"], "3") << table << " [" << text << "]";
  for (const auto& field : fields) {
    // A substitute is expected in the row and in the record alike, because the write fills in the
    // record's field too.
    auto sub = substitutes.find(field.first);
    const std::string want = sub != substitutes.end() ? sub->second : text;
    EXPECT_EQ(row[field.first], want) << table << "." << field.first << " [" << text << "]";
    EXPECT_EQ((*record).*(field.second), want) << "record " << table << "." << field.first;
  }
  for (const auto& field : fields) {
    // These fields differ from the copy by design and were compared with their substitute above.
    if (substitutes.count(field.first)) continue;
    EXPECT_EQ(before.*(field.second), (*record).*(field.second)) << field.first;
  }
}

TEST_F(NoteRecords, TextsAreStoredAndKeptUnchanged) {
  NoteDBModule store;
  for (const std::string& text : AwkwardTexts()) {
    SCOPED_TRACE(text);
    std::map<std::string, std::string> notebookSubstitutes;
    // Only the empty text is replaced, and only in these two columns; an empty name or iconColor
    // is stored as it is.
    if (text.empty()) notebookSubstitutes = {{"nameNew", " "}, {"parentGuid", "-1"}};
    WriteAndCompare(*this, store, "NoteBook", NotebookTexts(), text, notebookSubstitutes);
    WriteAndCompare(*this, store, "Note", NoteTexts(), text);
    WriteAndCompare(*this, store, "Tag", TagTexts(), text);
    WriteAndCompare(*this, store, "Resource", ResourceTexts<Resource4>(), text);
    // Both resource types use one table and here the same guids. If the rows stayed, the first
    // write of the other type would find one and take the update path, and its insert would go
    // unchecked.
    ASSERT_TRUE(store.ClearResourceTable());
    WriteAndCompare(*this, store, "Resource", ResourceTexts<Resource>(), text);
    ASSERT_TRUE(store.ClearResourceTable());
  }
  // Six texts leave six rows. The count also shows that the text with "drop table Note" was stored
  // as text and not run.
  EXPECT_EQ(CountRows("Note"), static_cast<int>(AwkwardTexts().size()));
}

// Every generation, including the first ones, keeps its own texts.
TEST_F(NoteRecords, EarlierGenerationsKeepTheirTexts) {
  Notebook notebook;
  notebook.guid = "o'b";
  notebook.name = "it's";
  notebook.iconColor = "r'd";
  Note note;
  note.guid = "o'n";
  note.title = "it's";
  // The first generation writes this field to the column itself, so the quote has to survive here
  // and not in contentNote.
  note.originContent = "a'b";
  Resource2 resource;
  resource.guid = "o'r";
  resource.name = "it's";
  resource.resourceKey = "k'y";
  resource.domainAddr = "d'a";
  // Running the operators one after another on the same three records lets a quote doubled by one
  // of them show up in the rows or in the records at the end.
  for (auto op : {SQLOperatorType::Insert, SQLOperatorType::Update, SQLOperatorType::UploadWriteBack}) {
    ASSERT_NO_FATAL_FAILURE(Run(notebook, op));
    ASSERT_NO_FATAL_FAILURE(Run(note, op));
    ASSERT_NO_FATAL_FAILURE(Run(resource, op));
  }
  EXPECT_EQ(notebook.name, "it's");
  EXPECT_EQ(notebook.iconColor, "r'd");
  EXPECT_EQ(note.title, "it's");
  EXPECT_EQ(note.originContent, "a'b");
  EXPECT_EQ(resource.name, "it's");
  EXPECT_EQ(resource.resourceKey, "k'y");
  EXPECT_EQ(RowOf("NoteBook", "o'b")["iconColor"], "r'd");
  EXPECT_EQ(RowOf("Note", "o'n")["originContent"], "a'b");
  EXPECT_EQ(RowOf("Resource", "o'r")["domainAddr"], "d'a");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
