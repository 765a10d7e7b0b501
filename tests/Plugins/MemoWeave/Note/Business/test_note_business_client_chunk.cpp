#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "tests/Plugins/MemoWeave/support/NoteCloud.h"

using namespace SyncService;
using namespace notetest;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

using Elements = std::list<std::shared_ptr<IElement>>;

// A repeated guid overwrites its earlier entry here, so the map alone cannot reveal duplicates; a
// test that cares must also compare the list's size.
std::map<std::string, int32_t> DeletedByGuid(const Elements& elements) {
  std::map<std::string, int32_t> out;
  for (const auto& e : elements) out[e->guid] = e->deleted;
  return out;
}

// Paging as the sync engine does it, bounded.
TEST_F(NoteCloud, PagingYieldsEveryElementOnceThroughAChunkOfOnlyDeletions) {
  // These nine writes come first so that the deletions below line up with a chunk border: with
  // chunks of 3, n4 to n6 and then b1, t1 and r1 fill the two chunks before them.
  for (int i = 1; i <= 6; ++i) Seed("notes", R"({"guid":"n)" + std::to_string(i) + R"(","title":"t"})");
  Seed("noteBooks", R"({"guid":"b1","name":"B","iconColor":"red"})");
  Seed("tags", R"({"guid":"t1","noteGuid":"n4","name":"x"})");
  Seed("resources", R"({"guid":"r1","noteGuid":"n4","resourceSize":3221225472})");
  // Three deletions in a row make one whole chunk of maxEntries 3 with no live element.
  Json::Value packet = Parse(R"({"type":0,"lastUpdateCount":0,"deleteSync":{"type":0,"lastUpdateCount":0,
      "remove":{"notes":["n1"]},"delete":{"notes":["n2","n3"]}}})");
  ASSERT_EQ(cloud.Commit(kOpenId, packet)["code"].asInt(), 0);
  Seed("notes", R"({"guid":"n7"})");
  // The quote, slash and dots in this guid show that it is carried as plain data and comes back
  // unchanged.
  Seed("tags", R"({"guid":"a\"b/../x","noteGuid":"n7"})");

  NoteBusinessClient& client = Client();
  Elements elements;
  int64_t afterUsn = 0, updateCount = -1, high = -1;
  int rounds = 0;
  for (; rounds < 20; ++rounds) {
    ASSERT_TRUE(client.SyncGetSyncChunk(BusinessClientModule::NoteSync, afterUsn, 3, updateCount, high, &elements));
    // A chunk of only deletions must still move high forward. If it did not, the next round would
    // ask for the same chunk again, and the bound of 20 rounds would be all that ends the loop.
    ASSERT_GT(high, afterUsn);
    afterUsn = high;
    if (afterUsn >= updateCount) break;
  }
  EXPECT_EQ(updateCount, cloud.UpdateCount(kOpenId, kNotes));
  // The deleted value tells where an entry came from: 1 for a live element, 0 for one in a remove
  // list, -1 for one in a delete list. So n1, which was live and then removed, appears once with
  // 0.
  const std::map<std::string, int32_t> expected = {{"n1", 0},  {"n2", -1}, {"n3", -1}, {"n4", 1},
                                                   {"n5", 1},  {"n6", 1},  {"n7", 1},  {"b1", 1},
                                                   {"t1", 1},  {"r1", 1},  {"a\"b/../x", 1}};
  EXPECT_EQ(DeletedByGuid(elements), expected);
  EXPECT_EQ(elements.size(), expected.size());
  for (const auto& e : elements) {
    EXPECT_EQ(e->localDataStatus, 0);
    if (e->guid == "r1") {
      // The size is 3 * 2^30, above the 32-bit signed maximum of 2147483647, so a narrowing to 32
      // bits on the way would show here.
      EXPECT_EQ(std::static_pointer_cast<Resource>(e)->resourceSize, 3221225472LL);
    }
  }
  // Every body keeps the chunk template.
  auto requests = cloud.RequestsTo(paths::kSyncChunk);
  ASSERT_FALSE(requests.empty());
  // The body is compared as text, so the spaces and the member order count as well as the values.
  EXPECT_EQ(requests[0].body, R"({ "type": 0, "afterUsn": 0, "maxEntries": 3, "syncProtocolVersion": 100 })");
}

// Hand-made payloads: the chunkHighUsn rule, repeats, and entries that cannot be read.
TEST_F(NoteCloud, ChunkPayloadTable) {
  // The expected high follows one rule: with at least one element it is chunkHighUsn (40), and
  // with none it is updateCount (50), which ends the caller's paging at once. Elements with a
  // chunkHighUsn that is missing, is text or is not above the afterUsn of 5 make the call fail.
  // The deleted map is compared for failing rows too, where it is empty.
  struct Row {
    const char* name;
    const char* data;
    bool ok;
    int64_t high;  // expected when ok
    std::map<std::string, int32_t> deleted;
  } rows[] = {
      {"one live note", R"({"updateCount":50,"chunkHighUsn":40,"notes":[{"guid":"a","deleted":0}]})", true, 40,
       {{"a", 1}}},
      {"only a remove list keeps chunkHighUsn",
       R"({"updateCount":50,"chunkHighUsn":40,"remove":{"notes":[{"guid":"a"}]}})", true, 40, {{"a", 0}}},
      {"only deletions", R"({"updateCount":50,"chunkHighUsn":40,"delete":{"notes":[{"guid":"a","deleted":0}]}})",
       true, 40, {{"a", -1}}},
      {"empty payload reaches updateCount", R"({"updateCount":50,"chunkHighUsn":40})", true, 50, {}},
      {"null payload keeps the caller's count", "", true, 7, {}},
      {"live and removed guid stays live",
       R"({"updateCount":50,"chunkHighUsn":40,"notes":[{"guid":"a"}],"remove":{"notes":[{"guid":"a"}]}})", true, 40,
       {{"a", 1}}},
      {"non-object entries and members skipped",
       R"({"updateCount":50,"chunkHighUsn":40,"notes":[1,"x",null,{"guid":"a"}],"tags":{"guid":"t"},
           "remove":[{"guid":"r"}],"delete":"x"})",
       true, 40, {{"a", 1}}},
      {"elements without chunkHighUsn", R"({"updateCount":50,"notes":[{"guid":"a"}]})", false, 0, {}},
      {"chunkHighUsn not above afterUsn", R"({"updateCount":50,"chunkHighUsn":5,"notes":[{"guid":"a"}]})", false, 0,
       {}},
      {"chunkHighUsn as text", R"({"updateCount":50,"chunkHighUsn":"40","notes":[{"guid":"a"}]})", false, 0, {}},
      {"payload is an array", R"([{"guid":"a"}])", false, 0, {}},
  };
  NoteBusinessClient& client = Client();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Envelope(paths::kSyncChunk, 0, row.data);
    Elements elements;
    // Both start values are marks. The null payload row expects high to become this 7, the
    // caller's own count, and a failing row must leave 7 and -3 as they are.
    int64_t updateCount = 7, high = -3;
    EXPECT_EQ(client.SyncGetSyncChunk(BusinessClientModule::NoteSync, 5, 200, updateCount, high, &elements), row.ok);
    if (row.ok) {
      EXPECT_EQ(high, row.high);
    } else {
      // Some refused payloads carry a readable updateCount of 50, so a 7 here proves that the
      // outputs are written only after the whole payload has been accepted.
      EXPECT_EQ(updateCount, 7);
      EXPECT_EQ(high, -3);
    }
    EXPECT_EQ(DeletedByGuid(elements), row.deleted);
  }
}

// Refusals and broken transfers leave the outputs and the list alone.
TEST_F(NoteCloud, ChunkFailuresChangeNothing) {
  struct Row {
    const char* name;
    standin::Faults transport;
    int envelopeCode;  // used when transport.status is 0 and no body fault is set
  };
  standin::Faults s401, s500, malformed, cut;
  // 401 is tried twice, here as the HTTP status and below as the code inside a well-formed
  // envelope; both have to end in failure.
  s401.status = 401;
  s500.status = 500;
  malformed.malformedBody = true;
  cut.closeAfterBytes = 10;
  const Row rows[] = {{"http 401", s401, 0},
                      {"http 500", s500, 0},
                      {"malformed", malformed, 0},
                      {"cut body", cut, 0},
                      {"error envelope with data", {}, 10001},
                      {"token rejected envelope", {}, 401}};
  Seed("notes", R"({"guid":"n1"})");
  NoteBusinessClient& client = Client();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A nonzero envelopeCode selects a readable reply that refuses the request although it carries
    // a usable note; zero selects the row's transport fault.
    if (row.envelopeCode)
      Envelope(paths::kSyncChunk, row.envelopeCode, R"({"updateCount":50,"chunkHighUsn":40,"notes":[{"guid":"a"}]})");
    else
      Transport(paths::kSyncChunk, row.transport);
    Elements elements;
    // The list starts with one element, so the checks catch a call that clears it as well as one
    // that adds to it.
    elements.push_back(NoteElementFactory::MakeNote(4));
    elements.back()->guid = "kept";
    int64_t updateCount = 7, high = -3;
    EXPECT_FALSE(client.SyncGetSyncChunk(BusinessClientModule::NoteSync, 0, 200, updateCount, high, &elements));
    EXPECT_EQ(updateCount, 7);
    EXPECT_EQ(high, -3);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements.front()->guid, "kept");
  }
  // The cloud answers normally again.
  Elements elements;
  // The canned replies are used up by now, so this call is the first to reach the seeded n1, and
  // the list holds that one note.
  int64_t updateCount = 0, high = 0;
  EXPECT_TRUE(client.SyncGetSyncChunk(BusinessClientModule::NoteSync, 0, 200, updateCount, high, &elements));
  EXPECT_EQ(elements.size(), 1u);
}

// A guid listed by an earlier call keeps its first record.
TEST_F(NoteCloud, ChunkKeepsRecordsOfEarlierCalls) {
  NoteBusinessClient& client = Client();
  Elements elements;
  auto first = NoteElementFactory::MakeNote(4);
  first->guid = "a";
  // The chunk below lists the same guid as live, so an overwrite would turn this 0 into 1.
  first->deleted = 0;
  elements.push_back(first);
  Envelope(paths::kSyncChunk, 0, R"({"updateCount":50,"chunkHighUsn":40,"notes":[{"guid":"a"},{"guid":"b"}]})");
  int64_t updateCount = 0, high = 0;
  ASSERT_TRUE(client.SyncGetSyncChunk(BusinessClientModule::NoteSync, 0, 200, updateCount, high, &elements));
  ASSERT_EQ(elements.size(), 2u);
  // Comparing the pointers shows that the caller's own object is still in the list, not a new
  // record with the same guid.
  EXPECT_EQ(elements.front(), first);
  EXPECT_EQ(elements.front()->deleted, 0);
  EXPECT_EQ(elements.back()->guid, "b");
}

// The test's own time-out: ends the test program with a message when Done is not called within
// the bound, so that a read that slows down with the square of its size fails instead of hanging.
class Watchdog {
 public:
  // The thread starts inside the initializer list and uses mutex, cv and done at once. That works
  // because thread is declared last: the others are built before it and destroyed after it.
  Watchdog(std::chrono::seconds bound, const char* what)
      : thread([this, bound, what] {
          std::unique_lock<std::mutex> lock(mutex);
          // The predicate is checked before waiting, so a Done that comes before this thread gets
          // here is not lost. It also absorbs spurious wake-ups, and wait_for returns false only
          // when the bound has passed with done still unset.
          if (cv.wait_for(lock, bound, [this] { return done; })) return;
          std::fprintf(stderr, "%s: not done within %lld s\n", what, static_cast<long long>(bound.count()));
          // The guarded thread may still be busy in its read and cannot be unwound from here, so
          // the process ends without running destructors or exit handlers.
          std::_Exit(EXIT_FAILURE);
        }) {}
  ~Watchdog() { Done(); }
  // May be called more than once: the destructor calls it again, and by then the thread is no
  // longer joinable.
  void Done() {
    {
      // The lock has to be released before the join below. The waiting thread must take the mutex
      // again to see done, so joining with it held would deadlock.
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
  }

 private:
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::thread thread;
};

// A chunk of 20,000 elements is read in time proportional to its size, and the first record of
// each guid still wins: over the caller's list, within one list, and over a later group.
TEST_F(NoteCloud, TwentyThousandElementChunkKeepsTheFirstOfEachGuid) {
  // The chunk gets 10,000 notes and 10,000 tags with distinct guids, plus three repeats added
  // after the loop: n0, n5 and t1.
  constexpr int kPerList = 10000;
  Json::Value data(Json::objectValue);
  data["updateCount"] = 90000;
  data["chunkHighUsn"] = 80000;
  for (int i = 0; i < kPerList; ++i) {
    Json::Value note(Json::objectValue);
    note["guid"] = "n" + std::to_string(i);
    note["title"] = "first";
    data["notes"].append(note);
    Json::Value tag(Json::objectValue);
    tag["guid"] = "t" + std::to_string(i);
    tag["name"] = "first";
    data["tags"].append(tag);
  }
  // This repeat sits at the end of the same list, 10,000 entries after the first n0, so
  // remembering just the neighbouring guid would not catch it.
  Json::Value again(Json::objectValue);
  again["guid"] = "n0";
  again["title"] = "second";
  data["notes"].append(again);
  // The repeat of t1 comes in a different group. If the remove list won, the tag's deleted value
  // would be 0 instead of 1.
  Json::Value removed(Json::objectValue);
  removed["guid"] = "t1";
  data["remove"]["tags"].append(removed);
  // With this entry n5 exists three times: in the caller's list, in the loop's notes and here. The
  // caller's has to win.
  Json::Value listed(Json::objectValue);
  listed["guid"] = "n5";
  listed["title"] = "chunk's";
  data["notes"].append(listed);
  Envelope(paths::kSyncChunk, 0, Json::writeString(Json::StreamWriterBuilder(), data));

  NoteBusinessClient& client = Client();
  Elements elements;
  auto mine = std::dynamic_pointer_cast<Note>(NoteElementFactory::MakeNote(4));
  mine->guid = "n5";
  mine->title = "caller's";
  elements.push_back(mine);
  int64_t updateCount = 0, high = 0;
  {
    // The inner scope limits the time-out to the read: the watchdog is stopped when the block
    // ends, also when the assertion leaves the test early.
    Watchdog dog(std::chrono::seconds(60), "reading a chunk of 20,000 elements");
    ASSERT_TRUE(client.SyncGetSyncChunk(BusinessClientModule::NoteSync, 5, 20000, updateCount, high, &elements));
  }
  EXPECT_EQ(high, 80000);
  // The caller's n5 stands in for the chunk's, and the three repeats add nothing, so 20,003 chunk
  // entries and one listed note come to 20,000 records.
  ASSERT_EQ(elements.size(), 2u * kPerList);
  std::set<std::string> guids;
  for (const auto& e : elements) guids.insert(e->guid);
  EXPECT_EQ(guids.size(), elements.size());
  EXPECT_EQ(elements.front(), mine);
  for (const auto& e : elements) {
    if (e->guid == "n0") {
      EXPECT_EQ(std::static_pointer_cast<Note>(e)->title, "first");
    } else if (e->guid == "n5") {
      EXPECT_EQ(std::static_pointer_cast<Note>(e)->title, "caller's");
    } else if (e->guid == "t1") {
      EXPECT_EQ(e->deleted, 1);
    }
  }
}

// One table of members to fields, across the four mappings.
TEST(NoteApiMapping, MembersToFields) {
  // The helpers map one JSON object onto a fresh factory record. The number given to the factory
  // must fit the cast, as 2 does for Notebook2 and 4 for Note4, since static_pointer_cast checks
  // nothing. They use EXPECT because ASSERT cannot be used in a function that returns a value.
  auto notebook = [](const char* json, int32_t deleted = 1) {
    auto r = std::static_pointer_cast<Notebook2>(NoteElementFactory::MakeNotebook(2));
    EXPECT_TRUE(NoteBusinessClient::FormattingJsonNotebook(Parse(json), r, deleted));
    return r;
  };
  auto note = [](const char* json, int32_t deleted = 1) {
    auto r = std::static_pointer_cast<Note4>(NoteElementFactory::MakeNote(4));
    EXPECT_TRUE(NoteBusinessClient::FormattingJsonNote(Parse(json), r, deleted));
    return r;
  };
  auto resource = [](const char* json) {
    auto r = std::static_pointer_cast<Resource4>(NoteElementFactory::MakeResource(4));
    EXPECT_TRUE(NoteBusinessClient::FormattingJsonResource(Parse(json), r, 1));
    return r;
  };
  auto tag = [](const char* json) {
    auto r = NoteElementFactory::MakeTag(1);
    EXPECT_TRUE(NoteBusinessClient::FormattingJsonTag(Parse(json), r, -1));
    return r;
  };
  // Untouched objects supply the defaults, so the wrong-type checks below do not repeat default
  // values by hand.
  const Note4 plainNote;
  const Resource4 plainResource;

  // Notebooks: iconColor and nameNew repairs, wrong types keep the factory value.
  EXPECT_EQ(notebook(R"({"iconColor":"r"})")->iconColor, "yellow");
  EXPECT_EQ(notebook(R"({})")->iconColor, "yellow");
  EXPECT_EQ(notebook(R"({"iconColor":"red"})")->iconColor, "red");
  // Only an empty nameNew or exactly one space is replaced by name; two spaces are kept as they
  // are.
  EXPECT_EQ(notebook(R"({"name":"N","nameNew":" "})")->nameNew, "N");
  EXPECT_EQ(notebook(R"({"name":"N","nameNew":""})")->nameNew, "N");
  EXPECT_EQ(notebook(R"({"name":"N","nameNew":"  "})")->nameNew, "  ");
  EXPECT_EQ(notebook(R"({"sort":2.5,"type":3,"parentGuid":"p"})")->sort, 2.5);
  // The number 1 is not taken for true; the member has to be a JSON boolean.
  EXPECT_EQ(notebook(R"({"defaultNoteBook":1})")->defaultNoteBook, false);
  EXPECT_EQ(notebook(R"({"defaultNoteBook":true,"deleted":-1})", 0)->deleted, 0);

  // Notes: wrong types, conflictTime into ex3, the deleted argument wins.
  EXPECT_EQ(note(R"({"stickTop":"1"})")->stickTop, plainNote.stickTop);
  EXPECT_EQ(note(R"({"stickTop":1})")->stickTop, 1);
  EXPECT_EQ(note(R"({"type":1.5})")->type, plainNote.type);
  // 9000000000 does not fit in 32 bits. alarmTime holds it, while importantLevel on the next line
  // refuses it and keeps its default instead of a truncated number.
  EXPECT_EQ(note(R"({"alarmTime":9000000000})")->alarmTime, 9000000000LL);
  EXPECT_EQ(note(R"({"importantLevel":9000000000})")->importantLevel, plainNote.importantLevel);
  // ex3 is text and gets "0" unless conflictTime is a JSON number: 42 becomes "42", but the string
  // "42" counts as a wrong type and gives "0".
  EXPECT_EQ(note(R"({})")->ex3, "0");
  EXPECT_EQ(note(R"({"conflictTime":42})")->ex3, "42");
  EXPECT_EQ(note(R"({"conflictTime":"42"})")->ex3, "0");
  EXPECT_EQ(note(R"({"isAiNote":1,"syncProtocolVersion":100})")->isAiNote, 1);
  EXPECT_EQ(note(R"({"deleted":0})", -1)->deleted, -1);
  EXPECT_EQ(note(R"({"contentUpdateTime":5,"attrUpdateTime":6})")->attrUpdateTime, 6);

  // Resources: category repair, 64-bit size, wrong types.
  EXPECT_EQ(resource(R"({"category":-2})")->category, 0);
  EXPECT_EQ(resource(R"({"category":3})")->category, 3);
  EXPECT_EQ(resource(R"({"resourceSize":3221225472})")->resourceSize, 3221225472LL);
  EXPECT_EQ(resource(R"({"resourceSize":"5"})")->resourceSize, plainResource.resourceSize);
  // A member of the wrong type is skipped on its own: the mapping still returns true, which the
  // helper checks.
  EXPECT_EQ(resource(R"({"sort":2,"resType":"x"})")->resType, plainResource.resType);

  // Tags take the given deleted state.
  auto t = tag(R"({"guid":"g","noteGuid":"n","name":"x","bgColor":"c","type":2,"deleted":1})");
  // The helper passes -1, which beats the 1 in the JSON.
  EXPECT_EQ(t->deleted, -1);
  EXPECT_EQ(t->type, 2);
  EXPECT_EQ(t->noteGuid, "n");

  // A record of another kind is refused, not mis-cast.
  EXPECT_FALSE(NoteBusinessClient::FormattingJsonNote(Parse("{}"), NoteElementFactory::MakeTag(1), 1));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
