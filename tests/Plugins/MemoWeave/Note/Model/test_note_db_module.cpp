// The note store frame: the element factory, the generic write of cloud elements, the one-column
// write, the clears and the raw pass-through calls, on a real NoteSync.db.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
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

// Unknown generations never give null, but the fallback differs by kind. Each made element must
// also start with id -1 and deleted 1.
TEST(NoteElementFactory, GenerationsAndFallBacks) {
  struct Case {
    const char* kind;
    int32_t generation;
    std::function<std::shared_ptr<IElement>(int32_t)> make;
    // A type_info cannot be copied, so the case keeps a reference. The object behind typeid lives
    // until the program ends, so the reference stays valid.
    const std::type_info& made;
  };
  // The factory functions return pointers to different classes. Each lambda converts its result to
  // the common base, so that one table can hold all kinds.
  auto notebook = [](int32_t g) -> std::shared_ptr<IElement> { return NoteElementFactory::MakeNotebook(g); };
  auto note = [](int32_t g) -> std::shared_ptr<IElement> { return NoteElementFactory::MakeNote(g); };
  auto tag = [](int32_t g) -> std::shared_ptr<IElement> { return NoteElementFactory::MakeTag(g); };
  auto resource = [](int32_t g) -> std::shared_ptr<IElement> { return NoteElementFactory::MakeResource(g); };
  // An unknown generation falls back to the first record for notebooks (3 gives Notebook) but to
  // the second for notes and resources (7 gives Note2, 5 gives Resource2). Tags have one record
  // for every generation tried here.
  const std::vector<Case> cases = {
      {"notebook", 1, notebook, typeid(Notebook)},  {"notebook", 2, notebook, typeid(Notebook2)},
      {"notebook", 3, notebook, typeid(Notebook)},  {"notebook", 0, notebook, typeid(Notebook)},
      {"note", 1, note, typeid(Note)},              {"note", 2, note, typeid(Note2)},
      {"note", 3, note, typeid(Note3)},             {"note", 4, note, typeid(Note4)},
      {"note", 7, note, typeid(Note2)},             {"note", -1, note, typeid(Note2)},
      {"tag", 1, tag, typeid(Tag)},                 {"tag", 99, tag, typeid(Tag)},
      {"resource", 1, resource, typeid(Resource)},  {"resource", 2, resource, typeid(Resource2)},
      {"resource", 3, resource, typeid(Resource3)}, {"resource", 4, resource, typeid(Resource4)},
      {"resource", 5, resource, typeid(Resource2)}, {"resource", 0, resource, typeid(Resource2)},
  };
  for (const auto& c : cases) {
    auto made = c.make(c.generation);
    ASSERT_TRUE(made) << c.kind << " " << c.generation;
    // typeid on the dereferenced pointer compares the exact dynamic type. A dynamic cast would
    // also accept a class derived from the expected one.
    EXPECT_EQ(typeid(*made), c.made) << c.kind << " " << c.generation;
    EXPECT_EQ(made->id, -1);
    EXPECT_EQ(made->deleted, 1);
  }
  // The generations in force make the current records.
  EXPECT_TRUE(std::dynamic_pointer_cast<Notebook2>(NoteElementFactory::MakeNotebook(NoteControlInfo::NotebookVersion)));
  EXPECT_TRUE(std::dynamic_pointer_cast<Note4>(NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion)));
  EXPECT_TRUE(std::dynamic_pointer_cast<Resource4>(NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion)));
  EXPECT_EQ(NoteElementFactory::MakeNote(4)->type, 1);  // the note kind, not the element kind
  EXPECT_EQ(NoteElementFactory::MakeResource(4)->resType, 1);
}

// The alias class adds nothing but a suite name of its own; store and helper come from the base
// fixture.
class NoteStore : public NoteTablesStore {};

TEST_F(NoteStore, CloudElementIsInsertedThenUpdated) {
  auto note = std::dynamic_pointer_cast<Note4>(NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion));
  note->guid = "n1";
  note->title = "first";
  note->createTime = 10;
  // The variable starts with the opposite of the expected answer, so the check below proves that
  // Exists really wrote it.
  SQLOperatorType op = SQLOperatorType::Update;
  // The return value says whether the count could run, not whether the row is there. The answer is
  // in op: Insert for a missing guid, Update for a present one.
  ASSERT_TRUE(store->Exists(note, op));
  EXPECT_EQ(op, SQLOperatorType::Insert);
  ASSERT_TRUE(store->WriteCloudElementLocally(note));
  ASSERT_TRUE(store->Exists(note, op));
  EXPECT_EQ(op, SQLOperatorType::Update);

  note->title = "second";
  // createTime is written on insert only. The object now says 20, but the row must keep 10 while
  // the title changes from "first" to "second".
  note->createTime = 20;
  ASSERT_TRUE(store->WriteCloudElementLocally(note));
  EXPECT_EQ(CountRows("Note"), 1);
  auto row = RowOf("Note", "n1");
  EXPECT_EQ(row["title"], "second");
  EXPECT_EQ(row["createTime"], "10");

  // The same call writes every kind into its own table.
  auto notebook = NoteElementFactory::MakeNotebook(NoteControlInfo::NotebookVersion);
  notebook->guid = "nb";
  notebook->iconColor = "red";
  auto resource = NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion);
  resource->guid = "r";
  auto tag = NoteElementFactory::MakeTag(NoteControlInfo::TagVersion);
  tag->guid = "t";
  // The vector needs its element type spelled out, since the three pointers have different types.
  // Through the base pointer, each element supplies the statement for its own table.
  for (const std::shared_ptr<IElement>& e : std::vector<std::shared_ptr<IElement>>{notebook, resource, tag})
    ASSERT_TRUE(store->WriteCloudElementLocally(e));
  EXPECT_EQ(RowOf("NoteBook", "nb")["iconColor"], "red");
  EXPECT_EQ(CountRows("Resource"), 1);
  EXPECT_EQ(CountRows("Tag"), 1);
}

// Once deleted is -1, an update writes the deletion mark and the sequence number and leaves the
// content columns alone. The name stays "red" and the time 5, although the object holds "blue" and
// 6.
TEST_F(NoteStore, TagDeletedInTheCloudChangesOnlyItsMarks) {
  auto tag = NoteElementFactory::MakeTag(NoteControlInfo::TagVersion);
  tag->guid = "t";
  tag->name = "red";
  tag->updateTime = 5;
  ASSERT_TRUE(store->WriteCloudElementLocally(tag));
  tag->deleted = -1;
  tag->updateSequenceNum = 12;
  tag->name = "blue";
  tag->updateTime = 6;
  ASSERT_TRUE(store->WriteCloudElementLocally(tag));
  auto row = RowOf("Tag", "t");
  EXPECT_EQ(row["deleted"], "-1");
  EXPECT_EQ(row["updateSequenceNum"], "12");
  EXPECT_EQ(row["name"], "red");
  EXPECT_EQ(row["updateTime"], "5");
}

// An element whose existence count cannot run: its statement must never run.
class UncountableElement : public IElement {
 public:
  UncountableElement() : IElement(NoteElementType::Note) { guid = "u"; }
  // The returned statement is valid on purpose: if the store ran it, Probe would get a row. The
  // counter also catches a store that builds the statement without running it.
  std::string GetReplaceSQL(SQLOperatorType) override {
    ++statementsBuilt;
    return "insert into Probe(v) values(1);";
  }
  // The missing table makes SQLite reject the count, which is a failure and not a count of zero.
  std::string GetExists() override { return "select count(guid) from NoSuchTable where guid = 'u';"; }
  std::string GetSetSQL(const std::string&, const std::string&, bool, const std::string&) override {
    return "update NoSuchTable set v = 1;";
  }
  // It must stay 0: the store has to settle insert or update before it asks the element for a
  // statement.
  int statementsBuilt = 0;
};

// A failed count must not be taken for "no such row", since that would lead to an insert. Null
// elements are refused with false by all three calls.
TEST_F(NoteStore, FailedExistenceCountWritesNothing) {
  ASSERT_TRUE(helper->Update("create table Probe(v);"));
  auto element = std::make_shared<UncountableElement>();
  EXPECT_FALSE(store->WriteCloudElementLocally(element));
  EXPECT_EQ(element->statementsBuilt, 0);
  EXPECT_EQ(CountRows("Probe"), 0);
  EXPECT_FALSE(store->UpdateElementLocalVaule(element, "v", "1", false, ""));
  EXPECT_FALSE(store->WriteCloudElementLocally(nullptr));
  EXPECT_FALSE(store->UpdateElementLocalVaule(nullptr, "dirty", "0", false, ""));
  SQLOperatorType op = SQLOperatorType::Insert;
  EXPECT_FALSE(store->Exists(nullptr, op));
}

TEST_F(NoteStore, OneColumnWrites) {
  auto notebook = NoteElementFactory::MakeNotebook(NoteControlInfo::NotebookVersion);
  // The quote in the guid would end the SQL literal early, so GetSetSQL has to double it in the
  // where clause while the row keeps a single one.
  notebook->guid = "nb'1";
  ASSERT_TRUE(store->WriteCloudElementLocally(notebook));
  // The flag is raised by a direct statement first; otherwise a write that did nothing could still
  // leave the expected 0.
  ASSERT_TRUE(helper->Update("update NoteBook set dirty = 1;"));
  // The last argument leaves no trace in the notebook statement, and the unquoted 0 goes in as it
  // is.
  EXPECT_EQ(notebook->GetSetSQL("dirty", "0", false, "ignored"),
            "update NoteBook set dirty = 0 where guid = 'nb''1';");
  ASSERT_TRUE(store->UpdateElementLocalVaule(notebook, "dirty", "0", false, "ignored"));
  EXPECT_EQ(RowOf("NoteBook", "nb'1")["dirty"], "0");

  // Quoted, the value is stored as it stands; unquoted, SQLite evaluates it.
  auto note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
  note->guid = "n";
  ASSERT_TRUE(store->WriteCloudElementLocally(note));
  EXPECT_EQ(note->GetSetSQL("ex1", "-1", true, ""), "update Note set ex1 = '-1' where guid = 'n';");
  ASSERT_TRUE(store->UpdateElementLocalVaule(note, "ex1", "-1", true, ""));
  EXPECT_EQ(RowOf("Note", "n")["ex1"], "-1");
  // The same text gives two results: with quoting on, the column holds the three characters 1+1;
  // with quoting off, SQLite calculates the expression and 2 is stored. Text that is meant
  // literally therefore needs the flag.
  ASSERT_TRUE(store->UpdateElementLocalVaule(note, "ex1", "1+1", true, ""));
  EXPECT_EQ(RowOf("Note", "n")["ex1"], "1+1");
  ASSERT_TRUE(store->UpdateElementLocalVaule(note, "ex1", "1+1", false, ""));
  EXPECT_EQ(RowOf("Note", "n")["ex1"], "2");

  auto tag = NoteElementFactory::MakeTag(1);
  tag->guid = "t";
  ASSERT_TRUE(store->WriteCloudElementLocally(tag));
  ASSERT_TRUE(store->UpdateElementLocalVaule(tag, "updateSequenceNum", "1", false, ""));
  EXPECT_EQ(RowOf("Tag", "t")["updateSequenceNum"], "1");
  auto resource = NoteElementFactory::MakeResource(4);
  resource->guid = "r";
  ASSERT_TRUE(store->WriteCloudElementLocally(resource));
  // The path carries a quote inside a quoted value. It is doubled in the statement only, so the
  // stored path reads back unchanged.
  ASSERT_TRUE(store->UpdateElementLocalVaule(resource, "ex1", "/home/u/it's here/", true, ""));
  EXPECT_EQ(RowOf("Resource", "r")["ex1"], "/home/u/it's here/");
  EXPECT_EQ(resource->GetSetSQL("ex1", "a'b", true, ""), "update Resource set ex1 = 'a''b' where guid = 'r';");

  // A column the table does not have fails and changes nothing.
  EXPECT_FALSE(store->UpdateElementLocalVaule(tag, "noSuchColumn", "1", false, ""));
}

TEST_F(NoteStore, ClearsEmptyTheirOwnTableOnly) {
  EXPECT_TRUE(store->ClearNoteBookTable());  // empty table
  // Each clear is paired with the name of the table it may empty. The name serves both for the
  // plain deletes and for the row counts below.
  const std::vector<std::pair<const char*, std::function<bool()>>> clears = {
      {"NoteBook", [&] { return store->ClearNoteBookTable(); }},
      {"Note", [&] { return store->ClearNoteTable(); }},
      {"Tag", [&] { return store->ClearTagTable(); }},
      {"Resource", [&] { return store->ClearResourceTable(); }}};
  // One row for each table, all with the guid x. Related columns also hold x, so a clear that
  // reached into a neighbouring table through them would be noticed.
  const std::vector<std::string> fill = {
      "insert into NoteBook(guid, name, iconColor) values('x', 'n', 'c');",
      "insert into Note(guid, createTime, updateTime, noteBookGuid, type) values('x', 1, 1, 'x', 1);",
      "insert into Tag(guid, createTime, updateTime, noteGuid, name, bgColor, type) values('x', 1, 1, 'x', 'n', 'c', "
      "1);",
      "insert into Resource(guid, createTime, updateTime, noteGuid, name, mime, resourceSize, resType, fileID) "
      "values('x', 1, 1, 'x', 'n', 'm', 1, 1, 'f');"};
  // Every round starts from four empty tables and fills them again, so each count can only be 0 or
  // 1. With i = 2, for example, Tag must have 0 rows and the other three 1 each.
  for (std::size_t i = 0; i < clears.size(); ++i) {
    for (const auto& table : clears) ASSERT_TRUE(helper->Update(std::string("delete from ") + table.first + ";"));
    ASSERT_TRUE(helper->Transaction(fill));
    ASSERT_TRUE(clears[i].second()) << clears[i].first;
    for (std::size_t j = 0; j < clears.size(); ++j)
      EXPECT_EQ(CountRows(clears[j].first), j == i ? 0 : 1) << "clearing " << clears[i].first;
  }
  // With its table gone the clear reports false, and the failure does not spill over to the next
  // clear.
  ASSERT_TRUE(helper->Update("drop table Tag;"));
  EXPECT_FALSE(store->ClearTagTable());
  EXPECT_TRUE(store->ClearResourceTable());
}

TEST_F(NoteStore, PassThroughStatements) {
  // The second statement names a missing table, so the batch fails as a whole and Tag must stay
  // empty.
  std::vector<std::string> broken = {"insert into Tag(guid) values('half');", "insert into NoSuchTable values(1);"};
  EXPECT_FALSE(store->Transaction(broken));
  EXPECT_EQ(CountRows("Tag"), 0);  // rolled back as a whole
  std::vector<std::string> none;
  // An empty batch counts as success.
  EXPECT_TRUE(store->Transaction(none));
  std::string bad = "update NoSuchTable set v = 1;";
  EXPECT_FALSE(store->Update(bad));
}

// Several owners write different notes at once through their own store instances, as the
// first sync's pool threads do.
TEST_F(NoteStore, ConcurrentWritersOfDifferentElements) {
  constexpr int kThreads = 4;
  constexpr int kNotesPerThread = 40;
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the vector has its full size before the first thread
  // starts. It therefore needs no lock.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t. failures can be
    // captured by reference because the threads are joined before it goes out of scope.
    threads.emplace_back([t, &failures] {
      NoteDBModule own;
      for (int i = 0; i < kNotesPerThread; ++i) {
        auto note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
        note->guid = "n" + std::to_string(t) + "-" + std::to_string(i);
        note->title = "it's " + note->guid;
        // The first write inserts the note and the second finds it and updates it, so both paths
        // run under contention. A failed first write skips the second and counts once.
        if (!own.WriteCloudElementLocally(note) || !own.WriteCloudElementLocally(note)) ++failures[t];
      }
    });
  }
  // All threads are joined before the slots are read. Destroying a std::thread that is still
  // joinable would end the program.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  // 4 threads with 40 notes each make 160 rows; the second write of each note must not add
  // another.
  EXPECT_EQ(CountRows("Note"), kThreads * kNotesPerThread);
  EXPECT_EQ(RowOf("Note", "n3-39")["title"], "it's n3-39");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
