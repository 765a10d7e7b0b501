#include <set>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskThreadPool.h"
#include "Plugins/MemoWeave/Note/Business/NoteCloudDiskTask.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "tests/Plugins/MemoWeave/support/NoteCloud.h"

using namespace SyncService;
using namespace notetest;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

using Pairings = std::list<std::shared_ptr<NoteObject>>;

// The content "before" is a marker: a test can tell from it whether a fetch replaced the content,
// emptied it or left it alone.
std::shared_ptr<NoteObject> Pairing(const std::string& guid, int32_t type = 1) {
  auto note = NoteElementFactory::MakeNote(4);
  note->guid = guid;
  note->type = type;
  note->contentNote = "before";
  auto pairing = std::make_shared<NoteObject>();
  EXPECT_TRUE(pairing->InitCloud(note, nullptr, nullptr));
  return pairing;
}

// 399 notebooks at 200 a page give one full page and one short page, and the short page is what
// ends the paging.
TEST_F(NoteCloud, NotebookPagesOf200And199) {
  for (int i = 0; i < 399; ++i)
    Seed("noteBooks", R"({"guid":"b)" + std::to_string(i) + R"(","name":"n","iconColor":"red"})");
  NoteBusinessClient& client = Client();
  std::list<std::shared_ptr<Notebook>> books;
  // The cursor is exclusive, so it starts one above the newest USN: 400 here, to include number
  // 399.
  int64_t beforeUsn = cloud.UpdateCount(kOpenId, kNotes) + 1;
  bool hasMore = true;
  ASSERT_TRUE(client.NoteBookGetList(beforeUsn, 200, hasMore, books));
  EXPECT_TRUE(hasMore);
  EXPECT_EQ(books.size(), 200u);
  // The call moves the cursor down to the lowest USN it delivered, so the next page covers 1 to
  // 199.
  EXPECT_EQ(beforeUsn, 200);  // the newest 200 are USNs 200 to 399
  ASSERT_TRUE(client.NoteBookGetList(beforeUsn, 200, hasMore, books));
  EXPECT_FALSE(hasMore);
  EXPECT_EQ(books.size(), 399u);
  // Counting distinct guids shows that the two pages neither overlap nor leave a gap.
  std::set<std::string> guids;
  for (const auto& b : books) {
    guids.insert(b->guid);
    EXPECT_EQ(b->deleted, 1);
  }
  EXPECT_EQ(guids.size(), 399u);
  EXPECT_EQ(Parse(cloud.RequestsTo(paths::kNotebookList).at(1).body)["beforeUsn"].asInt64(), 200);
}

// Covers replies that a plain store would not give: repeated guids, an entry that is no object, no
// data at all, and an error code next to usable data.
TEST_F(NoteCloud, NotebookListRepeatsNullDataAndErrors) {
  NoteBusinessClient& client = Client();
  std::list<std::shared_ptr<Notebook>> books;
  int64_t beforeUsn = -1;
  bool hasMore = true;
  Envelope(paths::kNotebookList, 0,
           R"([{"guid":"a","updateSequenceNum":5},{"guid":"a","updateSequenceNum":3},7,{"guid":"b"}])");
  ASSERT_TRUE(client.NoteBookGetList(beforeUsn, 5, hasMore, books));
  // The second a and the number 7 are skipped, leaving a and b.
  EXPECT_EQ(books.size(), 2u);
  EXPECT_EQ(beforeUsn, -1);
  // A cursor of -1 means no limit, so beforeUsn is left out of the request.
  EXPECT_EQ(cloud.RequestsTo(paths::kNotebookList).at(0).body, R"({"maxEntries":5})");
  EXPECT_FALSE(hasMore);

  // Set back to true so that the false checked below can only come from this call; a successful
  // reply without data means there are no more pages.
  hasMore = true;
  Envelope(paths::kNotebookList, 0, "");
  EXPECT_TRUE(client.NoteBookGetList(beforeUsn, 2, hasMore, books));
  EXPECT_FALSE(hasMore);
  EXPECT_EQ(books.size(), 2u);

  // An error reply ends nothing early: the call fails and the caller asks again.
  hasMore = true;
  beforeUsn = 50;
  Envelope(paths::kNotebookList, 10001, R"([{"guid":"c","updateSequenceNum":1}])");
  EXPECT_FALSE(client.NoteBookGetList(beforeUsn, 2, hasMore, books));
  EXPECT_TRUE(hasMore);
  EXPECT_EQ(beforeUsn, 50);
  EXPECT_EQ(books.size(), 2u);
}

// Pages by number: three notes at two a page give counts of 2 and 1.
TEST_F(NoteCloud, AllNotesPagesWithItemsAndRepeatsSkipped) {
  for (int i = 0; i < 3; ++i) Seed("notes", R"({"guid":"n)" + std::to_string(i) + R"(","title":"t"})");
  // The tag is seeded with -1 to show that it keeps its own deleted value, while the note it
  // belongs to reads 1.
  Seed("tags", R"({"guid":"t1","noteGuid":"n1","deleted":-1})");
  Seed("resources", R"({"guid":"r1","noteGuid":"n1","resourceSize":3221225472})");
  NoteBusinessClient& client = Client();
  Pairings pairings;
  int32_t count = -1;
  ASSERT_TRUE(client.NoteGetAllNote(2, 1, 0, count, pairings, nullptr));
  EXPECT_EQ(count, 2);
  ASSERT_TRUE(client.NoteGetAllNote(2, 2, 0, count, pairings, nullptr));
  EXPECT_EQ(count, 1);
  ASSERT_EQ(pairings.size(), 3u);
  for (const auto& p : pairings) {
    SCOPED_TRACE(p->guid);
    EXPECT_EQ(p->cloudNote->deleted, 1);
    // Notes from this list get cloudState 2; those from the recycle bin get 3.
    EXPECT_EQ(p->cloudState, 2);
    if (p->guid == "n1") {
      ASSERT_EQ(p->cloudTags.size(), 1u);
      EXPECT_EQ(p->cloudTags.front()->deleted, -1);
      ASSERT_EQ(p->cloudResources.size(), 1u);
      EXPECT_EQ(p->cloudResources.front()->resourceSize, 3221225472LL);
    } else {
      EXPECT_TRUE(p->cloudTags.empty());
    }
  }
  // Both sides are parsed, so member order and spacing do not matter in this comparison.
  EXPECT_EQ(Parse(cloud.RequestsTo(paths::kAllNote).at(0).body),
            Parse(R"({"maxEntries":2,"pageNum":1,"sortField":0,"syncProtocolVersion":100})"));

  // A guid paired already brings no pairing, tag or resource.
  Envelope(paths::kAllNote, 0, R"({"notes":[{"guid":"n1","tags":[{"guid":"t9"}]},"x",{"guid":"n9"}]})");
  ASSERT_TRUE(client.NoteGetAllNote(2, 3, 0, count, pairings, nullptr));
  // The count covers the entries as received, including the known n1 and the unreadable "x",
  // although only n9 becomes a pairing. A caller that compares it with the page size is therefore
  // not misled by skipped entries.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(pairings.size(), 4u);
  for (const auto& p : pairings)
    if (p->guid == "n1") {
      EXPECT_EQ(p->cloudTags.size(), 1u);
    }

  // The marker 7 must survive the refusal, and the note z in its data must not be paired.
  count = 7;
  Envelope(paths::kAllNote, 10005, R"({"notes":[{"guid":"z"}]})");
  EXPECT_FALSE(client.NoteGetAllNote(2, 4, 0, count, pairings, nullptr));
  EXPECT_EQ(count, 7);
  EXPECT_EQ(pairings.size(), 4u);
}

TEST_F(NoteCloud, RecycleBinPagesFollowTheLastNote) {
  NoteBusinessClient& client = Client();
  Pairings pairings;
  int64_t beforeUsn = -1;
  int32_t count = 0;
  Envelope(paths::kRecentlyDeleted, 0,
           R"({"notes":[{"guid":"a","updateSequenceNum":3,"deleted":1},{"guid":"b","updateSequenceNum":9}]})");
  ASSERT_TRUE(client.GetRecentlyDeleted(beforeUsn, 2, count, pairings, nullptr));
  // The cursor is taken from the last note of the reply, here 9, and not from the lowest USN,
  // which would be 3.
  EXPECT_EQ(beforeUsn, 9);
  EXPECT_EQ(count, 2);
  for (const auto& p : pairings) {
    // Notes from the bin are recorded with deleted 0 whatever the reply says: a claims 1 and b has
    // no such member.
    EXPECT_EQ(p->cloudNote->deleted, 0);
    EXPECT_EQ(p->cloudState, 3);
  }
  EXPECT_EQ(Parse(cloud.RequestsTo(paths::kRecentlyDeleted).at(0).body),
            Parse(R"({"maxEntries":2,"type":0,"syncProtocolVersion":100})"));

  // Against the store: recycled notes newest first, paged by beforeUsn.
  for (int i = 0; i < 3; ++i) Seed("notes", R"({"guid":"d)" + std::to_string(i) + R"(","deleted":0})");
  Pairings bin;
  beforeUsn = -1;
  // Three recycled notes take two rounds, with counts of 2 and 1. The bound of 5 keeps a cursor
  // that fails to move from looping forever.
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(client.GetRecentlyDeleted(beforeUsn, 2, count, bin, nullptr));
    if (count != 2) break;
  }
  EXPECT_EQ(bin.size(), 3u);
}

TEST_F(NoteCloud, StaticContentFetch) {
  Seed("notes", R"({"guid":"n1","content":"<p>hello</p>"})");
  // An empty string is valid content and is stored as such, while missing data gives the empty
  // page "<p></p>". An error code leaves the content alone and marks the note by setting ex1 to
  // "-1".
  struct Row {
    const char* name;
    int code;
    const char* data;  // "": no data member; nullptr: the real route
    bool ok;
    const char* content;
    const char* ex1;
  } rows[] = {
      {"string", 0, nullptr, true, "<p>hello</p>", ""},
      {"empty string", 0, R"("")", true, "", ""},
      {"null", 0, "", true, "<p></p>", ""},
      {"error code", 10001, R"("x")", false, "before", "-1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The first row sets no canned reply, so it reads the seeded content of n1 through the normal
    // route.
    if (row.data) Envelope(paths::kContent, row.code, row.data);
    auto note = NoteElementFactory::MakeNote(4);
    note->guid = "n1";
    note->contentNote = "before";
    EXPECT_EQ(NoteBusinessClient::AsyncNoteGetContent(note), row.ok);
    EXPECT_EQ(note->contentNote, row.content);
    EXPECT_EQ(note->ex1, row.ex1);
  }
  EXPECT_EQ(cloud.RequestsTo(paths::kContent).at(0).body, R"({"guid":"n1"})");
}

TEST_F(NoteCloud, ContentAndItemFetches) {
  Seed("notes", R"({"guid":"n1","title":"T","content":"<p>x</p>","conflictTime":42})");
  Seed("notes", R"({"guid":"hw","type":100})");
  Seed("tags", R"({"guid":"t1","noteGuid":"n1"})");
  Seed("resources", R"({"guid":"r1","noteGuid":"n1"})");
  NoteBusinessClient& client = Client();

  // The client's fetch may be repeated on one pairing: the second call adds no second tag or
  // resource.
  auto cloudPair = Pairing("n1");
  ASSERT_TRUE(client.CloudNoteGetContentAndItem(cloudPair.get(), true, true));
  ASSERT_TRUE(client.CloudNoteGetContentAndItem(cloudPair.get(), true, true));
  EXPECT_EQ(cloudPair->cloudTags.size(), 1u);
  EXPECT_EQ(cloudPair->cloudResources.size(), 1u);
  EXPECT_EQ(cloudPair->cloudNote->contentNote, "<p>x</p>");
  EXPECT_EQ(cloudPair->cloudNote->title, "T");
  EXPECT_EQ(cloudPair->cloudNote->ex3, "42");
  EXPECT_EQ(cloud.RequestsTo(paths::kContentAndItem).at(0).body, R"({"ext":"0","guid":"n1"})");

  auto asyncPair = Pairing("n1");
  // The static fetch appends its items without looking for repeats, so two calls leave two of
  // each. A caller that wants one copy must call it once per pairing.
  ASSERT_TRUE(NoteBusinessClient::AsyncNoteGetContentAndItem(asyncPair.get()));
  ASSERT_TRUE(NoteBusinessClient::AsyncNoteGetContentAndItem(asyncPair.get()));
  EXPECT_EQ(asyncPair->cloudTags.size(), 2u);
  EXPECT_EQ(asyncPair->cloudResources.size(), 2u);

  // Without content: a handwriting note keeps its own, others get the empty page only from the
  // static fetch.
  auto hw = Pairing("hw", 100);
  ASSERT_TRUE(NoteBusinessClient::AsyncNoteGetContentAndItem(hw.get()));
  EXPECT_EQ(hw->cloudNote->contentNote, "before");
  auto plain = Pairing("x");
  // The count of 2 gives this same reply to both fetches below, so the difference in their results
  // comes from the functions and not from the data.
  Envelope(paths::kContentAndItem, 0, R"({"guid":"x","deleted":0,"resources":[{"guid":"r"}]})", 2);
  ASSERT_TRUE(NoteBusinessClient::AsyncNoteGetContentAndItem(plain.get()));
  EXPECT_EQ(plain->cloudNote->contentNote, "<p></p>");
  // Unlike the content, deleted is present in the reply, and its 0 is taken over.
  EXPECT_EQ(plain->cloudNote->deleted, 0);
  auto kept = Pairing("x");
  ASSERT_TRUE(client.CloudNoteGetContentAndItem(kept.get(), true, true));
  EXPECT_EQ(kept->cloudNote->contentNote, "before");
  EXPECT_EQ(kept->cloudResources.size(), 1u);

  // Error replies write nothing over the note.
  for (int i = 0; i < 3; ++i) Envelope(paths::kContentAndItem, 10001, R"({"content":"bad","deleted":-1})", 3);
  // One refused pairing goes through three different fetches. They use up the canned refusals, so
  // the fetch for attr further down gets the seeded n1.
  auto refused = Pairing("n1");
  EXPECT_FALSE(NoteBusinessClient::AsyncNoteGetContentAndItem(refused.get()));
  EXPECT_FALSE(client.CloudNoteGetContentAndItem(refused.get(), true, true));
  EXPECT_FALSE(client.NoteGetContentandAttr(refused->cloudNote));
  EXPECT_EQ(refused->cloudNote->contentNote, "before");
  EXPECT_EQ(refused->cloudNote->deleted, 1);

  auto attr = NoteElementFactory::MakeNote(4);
  attr->guid = "n1";
  ASSERT_TRUE(client.NoteGetContentandAttr(attr));
  EXPECT_EQ(attr->contentNote, "<p>x</p>");
}

TEST_F(NoteCloud, SixteenStaticFetchesOnThePool) {
  constexpr int kCount = 16;
  for (int i = 0; i < kCount; ++i)
    Seed("notes", R"({"guid":"n)" + std::to_string(i) + R"(","content":"c)" + std::to_string(i) + R"("})");
  CloudDiskThreadPool pool(4);
  ASSERT_TRUE(pool.Init());
  std::vector<std::shared_ptr<NoteObject>> pairings;
  std::vector<std::unique_ptr<NoteCloudDiskTask>> tasks;
  // Atomic because the pool's threads increment it at the same time.
  std::atomic<int> succeeded{0};
  for (int i = 0; i < kCount; ++i) {
    pairings.push_back(Pairing("n" + std::to_string(i)));
    tasks.push_back(std::make_unique<NoteCloudDiskTask>());
    // The task gets a raw pointer, so pairings must keep the object alive until the work is done.
    // Growth of the vectors does no harm, since they hold pointers and the objects themselves stay
    // in place.
    tasks.back()->SetFuncandData(
        [&succeeded](void* data) {
          if (NoteBusinessClient::AsyncNoteGetContentAndItem(static_cast<NoteObject*>(data))) ++succeeded;
        },
        pairings.back().get());
  }
  for (auto& task : tasks) pool.PostTask(task.get());
  EXPECT_TRUE(WaitUntil([&] {
    for (auto& task : tasks)
      if (!task->IsReady()) return false;
    return true;
  }, 20000));
  // Tasks and pairings were declared after the pool and are destroyed before it, so the pool is
  // stopped while the objects it was given still exist.
  pool.Stop();
  EXPECT_EQ(succeeded.load(), kCount);
  // Each note has its own content, c3 for n3 for example, so replies mixed up between threads
  // would show.
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(pairings[i]->cloudNote->contentNote, "c" + std::to_string(i));
}

TEST_F(NoteCloud, SingleRefreshes) {
  Seed("noteBooks", R"({"guid":"b'1","name":"B","iconColor":"red","nameNew":" "})");
  Seed("tags", R"({"guid":"t1","name":"x","noteGuid":"n1"})");
  Seed("resources", R"({"guid":"r1","mime":"image/png","deleted":0})");
  NoteBusinessClient& client = Client();

  // Made with 2 because the check below casts the record to Notebook2. The seeded nameNew of one
  // space comes back as the name, B.
  auto book = NoteElementFactory::MakeNotebook(2);
  book->guid = "b'1";
  ASSERT_TRUE(client.NotebookGet(book));
  EXPECT_EQ(std::static_pointer_cast<Notebook2>(book)->nameNew, "B");
  // The apostrophe in the guid reaches the request body as it is.
  EXPECT_EQ(cloud.RequestsTo(paths::kNotebookGet).at(0).body, R"({"ext":"0","guid":"b'1"})");
  auto tag = NoteElementFactory::MakeTag(1);
  tag->guid = "t1";
  ASSERT_TRUE(client.TagGet(tag));
  EXPECT_EQ(tag->name, "x");
  auto resource = NoteElementFactory::MakeResource(4);
  resource->guid = "r1";
  ASSERT_TRUE(client.ResourceGet(resource));
  EXPECT_EQ(resource->mime, "image/png");
  // In a single refresh the deleted value comes from the reply, here 0.
  EXPECT_EQ(resource->deleted, 0);

  // Unknown guids answer 10001: the record stays.
  auto missing = NoteElementFactory::MakeTag(1);
  missing->guid = "none";
  missing->name = "kept";
  EXPECT_FALSE(client.TagGet(missing));
  EXPECT_EQ(missing->name, "kept");
  EXPECT_EQ(missing->deleted, 1);
}

TEST_F(NoteCloud, TotalAndMigration) {
  Seed("notes", R"({"guid":"n1"})");
  Seed("notes", R"({"guid":"n2","deleted":0})");
  NoteBusinessClient& client = Client();
  int32_t total = -1;
  ASSERT_TRUE(client.NoteGetTotalNum(total));
  // n2 has deleted 0 and is not counted.
  EXPECT_EQ(total, 1);
  EXPECT_EQ(cloud.RequestsTo(paths::kTotalNum).at(0).body, "");

  // 99 is a marker: the first call must replace it with 0, and the later reply without a code
  // member must leave it in place while still counting as a success.
  int32_t code = 99;
  ASSERT_TRUE(client.MigrateSubmit(code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(cloud.RequestsTo(paths::kMigrate).at(0).body, "");

  code = 99;
  Envelope(paths::kMigrate, 0, "");
  standin::cloud::CloudFault noCode;
  noCode.removeMember = "code";
  cloud.SetFault(paths::kMigrate, noCode, 1);
  EXPECT_TRUE(client.MigrateSubmit(code));
  EXPECT_EQ(code, 99);

  // A failed transfer is a failure, whatever its error body holds.
  standin::Faults s500;
  s500.status = 500;
  Transport(paths::kMigrate, s500);
  EXPECT_FALSE(client.MigrateSubmit(code));
  // When the transfer itself fails, code receives the HTTP status.
  EXPECT_EQ(code, 500);
  standin::Faults malformed;
  malformed.malformedBody = true;
  Transport(paths::kMigrate, malformed);
  EXPECT_FALSE(client.MigrateSubmit(code));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
