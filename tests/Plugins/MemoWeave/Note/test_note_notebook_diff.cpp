// The notebook diff after the download and the name-clash merge at the end of a pass.
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "tests/Plugins/MemoWeave/support/NotePassEngine.h"

namespace {
namespace OLMAR_UNITY_ID {

using SyncService::IElement;
using SyncService::NoteBookObject;
using SyncService::Notebook2;
using notetest::kOpenId;

// Most tests here put hand-made pairings in D().notebookObjects or rows in the store and call one
// step of the pass directly; SyncOffMidDiffGives2111 runs a whole Pass. Results are then read from
// three places: the stored NoteBook row, the combineSync requests and the NOTE_DATA_CHANGE
// messages. Requests and messages pile up until cleared, so a test that runs several cases must
// clear both between them.
class NotebookDiff : public notetest::NotePassEngine {
 protected:
  // The notebook guids of every combineSync request since the last ClearRequests, in the order
  // each request lists them.
  std::vector<std::vector<std::string>> Uploads() {
    // One inner list per request, so one upload of two notebooks differs from two uploads of one
    // each.
    std::vector<std::vector<std::string>> out;
    for (const auto& r : cloud.RequestsTo(standin::cloud::paths::kCombineSync))
      out.push_back(notetest::PacketGuids(r.json, {"noteBooks"}));
    return out;
  }
  // The defaults give a live notebook (deleted 1) with parent "-1". An empty name falls back to
  // nameNew, so a test that needs an empty nameNew beside a real name must pass both. Nothing
  // reaches the store until PutRow.
  std::shared_ptr<Notebook2> Book(const std::string& guid, const std::string& nameNew, int64_t updateTime,
                                  int deleted = 1, const std::string& parent = "-1", int64_t createTime = 100,
                                  const std::string& name = std::string()) {
    auto book = std::dynamic_pointer_cast<Notebook2>(
        SyncService::NoteElementFactory::MakeNotebook(SyncService::NoteControlInfo::NotebookVersion));
    book->guid = guid;
    book->nameNew = nameNew;
    book->name = name.empty() ? nameNew : name;
    book->parentGuid = parent;
    book->updateTime = updateTime;
    book->createTime = createTime;
    book->deleted = deleted;
    return book;
  }
  // The ASSERT leaves only this helper: a failed write marks the test as failed, but the test body
  // runs on. Callers that need a dirty row set the flag by SQL afterwards, as the row has to exist
  // first.
  void PutRow(const std::shared_ptr<Notebook2>& book) { ASSERT_TRUE(noteDB->WriteCloudElementLocally(book)); }
  // The exdata of the NOTE_DATA_CHANGE messages so far.
  std::vector<Json::Value> Exdatas() {
    std::vector<Json::Value> out;
    // The exdata is JSON text inside the JSON message, hence the second parse.
    for (const auto& m : MessagesOf("NOTE_DATA_CHANGE")) out.push_back(Parse(m["msg"]["exdata"].asString()));
    return out;
  }
};

// Which copy wins: the cloud only when strictly newer, whatever its deleted state.
TEST_F(NotebookDiff, UpdateTimeTable) {
  // A side that is absent carries a time of 0, which no pairing ever sees. cloudDeleted also
  // decides the group: 1 is listed at the top level, 0 under "remove", -1 under "delete".
  struct Row {
    const char* name;
    bool local;
    int64_t localTime;
    bool cloud;
    int64_t cloudTime;
    int cloudDeleted;
    bool cloudWins;
    const char* group;  // where the message lists it: "", "remove", "delete"
  } rows[] = {
      {"cloud newer", true, 10, true, 20, 1, true, ""},
      {"cloud newer, recycled", true, 10, true, 20, 0, true, "remove"},
      {"cloud newer, deleted", true, 10, true, 20, -1, true, "delete"},
      {"equal: local uploaded", true, 20, true, 20, 1, false, ""},
      {"local newer", true, 30, true, 20, 1, false, ""},
      {"local only", true, 30, false, 0, 1, false, ""},
      {"cloud only", false, 0, true, 20, 1, true, ""},
  };
  int i = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each case gets its own guid, nb1 to nb7, so rows left in the table by earlier cases cannot
    // be mistaken for its result.
    const std::string guid = "nb" + std::to_string(++i);
    // Without these three resets the upload and message checks would count earlier cases too, and
    // the diff would go over the previous pairing again.
    cloud.ClearRequests();
    controller.Clear();
    D().notebookObjects.clear();
    auto pairing = std::make_shared<NoteBookObject>();
    if (row.local) {
      auto local = Book(guid, "local name", row.localTime);
      PutRow(local);
      // The row starts dirty so that the later check for dirty 0 shows the diff cleared it. The
      // status 2 is set on the object alone, after the row was written.
      Cli("update NoteBook set dirty = 1 where guid = '" + guid + "';");
      local->localDataStatus = 2;
      pairing->InitLocal(local);
    }
    if (row.cloud) pairing->InitCloud(Book(guid, "cloud name", row.cloudTime, row.cloudDeleted));
    D().notebookObjects.push_back(pairing);
    // An arbitrary count, set only to see it come back as lastUpdateCount in the message.
    D().cloudUpdateCount = 77;
    ASSERT_TRUE(D().DiffNotebooks());
    EXPECT_TRUE(D().notebooksChanged);
    auto stored = RowOf("NoteBook", guid);
    if (row.cloudWins) {
      EXPECT_EQ(stored["nameNew"], "cloud name");
      EXPECT_EQ(stored["deleted"], std::to_string(row.cloudDeleted));
      if (row.local) {
        EXPECT_EQ(stored["dirty"], "0");
      }
      EXPECT_TRUE(Uploads().empty());
      const auto exdatas = Exdatas();
      ASSERT_EQ(exdatas.size(), 1u);
      // For "cloud newer, deleted" this reads exdata["delete"]["noteBooks"][0]; an empty group
      // reads exdata["noteBooks"][0].
      const Json::Value& holder = std::string(row.group).empty() ? exdatas[0] : exdatas[0][row.group];
      EXPECT_EQ(holder["noteBooks"][0].asString(), guid);
      EXPECT_EQ(MessagesOf("NOTE_DATA_CHANGE")[0]["lastUpdateCount"].asInt64(), 77);
    } else {
      // Uploaded, written back clean with the server's USN, and the server holds the local copy.
      EXPECT_EQ(stored["nameNew"], "local name");
      EXPECT_EQ(stored["dirty"], "0");
      // Exactly one request that lists exactly this guid; a second request or a further notebook
      // fails the comparison.
      EXPECT_EQ(Uploads(), (std::vector<std::vector<std::string>>{{guid}}));
      const Json::Value held = cloud.Element(kOpenId, notetest::kNotes, guid);
      EXPECT_EQ(held["nameNew"].asString(), "local name");
      EXPECT_EQ(stored["updateSequenceNum"], std::to_string(held["updateSequenceNum"].asInt64()));
      EXPECT_TRUE(Exdatas().empty());
    }
  }
  // The last case left notebooksChanged true, so this also shows that a diff with no pairings
  // resets it and still succeeds.
  D().notebookObjects.clear();
  EXPECT_TRUE(D().DiffNotebooks());
  EXPECT_FALSE(D().notebooksChanged);
}

// Switched off while the pass diffs notebooks: 2111, no message, no upload.
TEST_F(NotebookDiff, SyncOffMidDiffGives2111) {
  // One notebook only in the cloud and one dirty notebook only in the store: by the table above,
  // the first would cause a message and the second an upload if the pass went on.
  Seed("noteBooks", R"({"guid":"cloudbook","nameNew":"c","name":"c","parentGuid":"-1","deleted":1,"updateTime":5})");
  auto local = Book("localbook", "l", 5);
  PutRow(local);
  Cli("update NoteBook set dirty = 1 where guid = 'localbook';");
  // exchange returns the old value, so the control is switched once, at the first request line
  // that names the sync-chunk path, and later ones leave it alone.
  std::atomic<bool> switched{false};
  cloud.SetRequestLog([&](const std::string& line) {
    if (line.find(standin::cloud::paths::kSyncChunk) != std::string::npos && !switched.exchange(true))
      control->SetControl(SyncService::NoteControlInfo::SyncOff);
  });
  // Starts as true so that the check for false proves the pass wrote it.
  bool result = true;
  EXPECT_EQ(Pass(false, &result), 2111);
  EXPECT_FALSE(result);
  EXPECT_TRUE(Uploads().empty());
  EXPECT_TRUE(Exdatas().empty());
}

class NotebookMerge : public NotebookDiff {
 protected:
  // Runs the merge over the rows as stored; returns the nameNew of each guid asked.
  std::vector<std::string> Merge(const std::vector<std::string>& guids) {
    // MergeNotebooks does nothing unless this flag is set; DiffNotebooks normally sets it, but no
    // diff runs here.
    D().notebooksChanged = true;
    EXPECT_TRUE(D().MergeNotebooks());
    std::vector<std::string> out;
    for (const auto& g : guids) out.push_back(RowOf("NoteBook", g)["nameNew"]);
    return out;
  }
};

TEST_F(NotebookMerge, NameClashTable) {
  struct Row {
    const char* name;
    std::vector<std::shared_ptr<Notebook2>> books;
    // The expected nameNew of each notebook, in the order of books.
    std::vector<std::string> want;
  };
  std::vector<Row> rows;
  // b was created at 100 and a at 200, so b keeps "Work" and a becomes "Work1", although a comes
  // first in the list.
  rows.push_back({"two: the younger gets 1",
                  {Book("a", "Work", 1, 1, "-1", 200), Book("b", "Work", 1, 1, "-1", 100)},
                  {"Work1", "Work"}});
  // b is the younger "Work", but c already holds "Work1", so the number moves on to 2. The age of
  // c plays no part, since its own name clashes with nothing.
  rows.push_back({"1 taken: 2",
                  {Book("a", "Work", 1, 1, "-1", 100), Book("b", "Work", 1, 1, "-1", 200),
                   Book("c", "Work1", 1, 1, "-1", 50)},
                  {"Work", "Work2", "Work1"}});
  rows.push_back({"three: 1 and 2 in group order, equal ages keep the first",
                  {Book("a", "Work", 1, 1, "-1", 100), Book("b", "Work", 1, 1, "-1", 100),
                   Book("c", "Work", 1, 1, "-1", 100)},
                  {"Work", "Work1", "Work2"}});
  rows.push_back({"empty and blank names left alone",
                  {Book("a", "", 1, 1, "-1", 1, "x"), Book("b", "", 1, 1, "-1", 2, "y"), Book("c", " ", 1),
                   Book("d", " ", 1)},
                  {" ", " ", " ", " "}});  // the store keeps an empty name as one blank
  // A clash needs the same parent and two live notebooks: a and b differ in parent, while c shares
  // p1 with a but has deleted 0.
  rows.push_back({"other parents, and a recycled twin, left alone",
                  {Book("a", "Work", 1, 1, "p1"), Book("b", "Work", 1, 1, "p2"), Book("c", "Work", 1, 0, "p1")},
                  {"Work", "Work", "Work"}});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The cases reuse the guids a to d and the merge works on the stored rows, so leftovers would
    // join the next case's clash.
    Cli("delete from NoteBook;");
    std::vector<std::string> guids;
    for (const auto& b : row.books) {
      PutRow(b);
      guids.push_back(b->guid);
    }
    EXPECT_EQ(Merge(guids), row.want);
  }
  // Nothing changed in the pass: no merge at all.
  Cli("delete from NoteBook;");
  // Set up like the first case of the table: a is the younger and would become "Same1", which is
  // why a is the row checked.
  PutRow(Book("a", "Same", 1, 1, "-1", 2));
  PutRow(Book("b", "Same", 1, 1, "-1", 1));
  D().notebooksChanged = false;
  EXPECT_TRUE(D().MergeNotebooks());
  EXPECT_EQ(RowOf("NoteBook", "a")["nameNew"], "Same");
}

// The suffix goes into the stored names of children and grandchildren; the upload order is each
// child followed by its children, the renamed notebook last.
TEST_F(NotebookMerge, ChildrenAndGrandchildren) {
  // keep is older (10 against 20), so twin takes the suffix and everything below twin is affected.
  PutRow(Book("keep", "Work", 1, 1, "-1", 10));
  PutRow(Book("twin", "Work", 1, 1, "-1", 20));
  PutRow(Book("child", "Sub", 1, 1, "twin", 1, "Work/Sub"));
  PutRow(Book("binned", "Old", 1, 0, "twin", 1, "abc"));
  PutRow(Book("starts", "Pre", 1, -1, "twin", 1, "Prefix"));
  PutRow(Book("grand", "Deep", 1, 1, "child", 1, "Work/Sub/Deep"));
  PutRow(Book("great", "Deeper", 1, 1, "grand", 1, "x/Deeper"));
  Merge({});
  EXPECT_EQ(RowOf("NoteBook", "twin")["nameNew"], "Work1");
  EXPECT_EQ(RowOf("NoteBook", "twin")["name"], "Work1");
  // The suffix goes in one character before the place where the notebook's own nameNew starts in
  // its name. "Sub" starts at index 5 of "Work/Sub", so the 1 lands at index 4; "Deep" starts at 9
  // in "Work/Sub/Deep", so it lands at 8.
  EXPECT_EQ(RowOf("NoteBook", "child")["name"], "Work1/Sub");
  EXPECT_EQ(RowOf("NoteBook", "child")["nameNew"], "Sub");
  EXPECT_EQ(RowOf("NoteBook", "binned")["name"], "ab1c");
  EXPECT_EQ(RowOf("NoteBook", "starts")["name"], "1Prefix");
  EXPECT_EQ(RowOf("NoteBook", "grand")["name"], "Work/Sub1/Deep");
  // Three levels below twin, the name stays as it was, and the notebook is missing from the five
  // uploaded ones.
  EXPECT_EQ(RowOf("NoteBook", "great")["name"], "x/Deeper");
  const auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  std::vector<std::string> order = uploads[0];
  // Children come in table order; each is followed by its own children.
  const auto at = [&](const std::string& g) { return std::find(order.begin(), order.end(), g) - order.begin(); };
  EXPECT_EQ(order.size(), 5u);
  EXPECT_EQ(order.back(), "twin");
  // Only the adjacency is checked, because the order among child, binned and starts depends on the
  // table.
  EXPECT_EQ(at("grand"), at("child") + 1);
  const auto exdatas = Exdatas();
  ASSERT_EQ(exdatas.size(), 1u);
  EXPECT_EQ(exdatas[0]["remove"]["noteBooks"][0].asString(), "binned");
  EXPECT_EQ(exdatas[0]["delete"]["noteBooks"][0].asString(), "starts");
  // Of the five uploaded, binned and starts are listed in their own groups, which leaves child,
  // grand and twin.
  EXPECT_EQ(exdatas[0]["noteBooks"].size(), 3u);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
