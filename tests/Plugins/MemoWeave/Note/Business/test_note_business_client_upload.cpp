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

std::shared_ptr<Notebook2> MakeNotebook(const std::string& guid, int32_t status) {
  // The cast is unchecked, so the version passed to the factory and the type named here have to
  // change together.
  auto r = std::static_pointer_cast<Notebook2>(NoteElementFactory::MakeNotebook(2));
  r->guid = guid;
  r->name = "Book";
  r->iconColor = "red";
  r->localDataStatus = status;
  return r;
}

std::shared_ptr<Note4> MakeNote(const std::string& guid, int32_t status) {
  auto r = std::static_pointer_cast<Note4>(NoteElementFactory::MakeNote(4));
  r->guid = guid;
  r->title = "T";
  r->noteBookGuid = "b1";
  r->contentNote = "<p>c</p>";
  // Non-zero on purpose: the body check wants no contentKey in a created note even when the note
  // has one. The update case sets its own 0.
  r->contentKey = 1;
  r->localDataStatus = status;
  return r;
}

std::shared_ptr<Tag> MakeTag(const std::string& guid, int32_t status) {
  auto r = NoteElementFactory::MakeTag(1);
  r->guid = guid;
  r->noteGuid = "n1";
  r->localDataStatus = status;
  return r;
}

std::shared_ptr<Resource4> MakeResource(const std::string& guid, int32_t status) {
  auto r = std::static_pointer_cast<Resource4>(NoteElementFactory::MakeResource(4));
  r->guid = guid;
  r->noteGuid = "n1";
  // The guid is part of the key, so r1 carries key-r1, the text the failure table looks for in the
  // refusal.
  r->resourceKey = "key-" + guid;
  // 3221225472 is 3 * 2^30, above the signed 32-bit limit of 2147483647, so a size narrowed on its
  // way into the body would not arrive intact.
  r->resourceSize = 3221225472LL;
  r->localDataStatus = status;
  return r;
}

// Checks the body an independent JSON reader sees; prints the first broken rule.
const char* const kBodyCheck = R"PY(
import json, sys
raw = open(sys.argv[1], encoding="utf-8").read()
assert raw.endswith("\n") and "\n" not in raw[:-1], "one line"
b = json.loads(raw)
assert b["type"] == 0 and b["lastUpdateCount"] == 9, "root"
assert set(b) == {"type", "lastUpdateCount", "createSync", "updateSync", "deleteSync"}, sorted(b)
c, u, d = b["createSync"], b["updateSync"], b["deleteSync"]
for g in (c, u, d):
    assert g["type"] == 0 and g["lastUpdateCount"] == 9, "group head"
assert set(c) == {"type", "lastUpdateCount", "noteBooks", "notes"}, sorted(c)
nb = c["noteBooks"][0]
assert nb["nameNew"] == "Book" and nb["parentGuid"] == "-1" and nb["defaultNoteBook"] is False, nb
assert isinstance(nb["sort"], float), nb
hw = [n for n in c["notes"] if n["guid"] == "hw"][0]
for k in ("title", "content", "contentKey", "type"):
    assert k not in hw, k
assert hw["isAiNote"] == 0 and hw["noteBookGuid"] == "b1", hw
q = [n for n in c["notes"] if n["guid"] == "q\"../x"][0]
assert q["content"] == "<p>c</p>" and "contentKey" not in q and q["conflictTime"] == -12, q
assert set(u) == {"type", "lastUpdateCount", "notes", "resources"}, sorted(u)
un = u["notes"][0]
assert un["noteBookGuid"] == "0" and un["contentKey"] == 0 and "content" not in un, un
for k in ("updateSequenceNum", "localDataStatus", "dirty", "encryptType", "syncLock", "syncProtocolVersion"):
    assert k not in un, k
r = u["resources"][0]
assert r["resourceSize"] == 3221225472 and "fileID" not in r and r["category"] == 0, r
assert d == {"type": 0, "lastUpdateCount": 9, "remove": {"tags": ["t1"]}, "delete": {"noteBooks": ["b9"]}}, d
print("body ok")
)PY";

TEST_F(NoteCloud, CombineSyncBodyAsTheCloudReceivedIt) {
  REQUIRE_PROGRAM("python3");
  auto hw = MakeNote("hw", 1);
  // With type 100 the created note must arrive without title, content, contentKey and type,
  // although MakeNote filled the first three.
  hw->type = 100;
  auto quoted = MakeNote("q\"../x", 1);
  // Arrives as the number -12 in conflictTime: the sign and leading digits count and the rest of
  // the text is dropped.
  quoted->ex3 = "-12abc";
  auto updated = MakeNote("n2", 2);
  // An empty notebook guid must go out as "0", not as an empty text.
  updated->noteBookGuid.clear();
  updated->contentKey = 0;
  auto book = MakeNotebook("b1", 1);
  // A blank nameNew is replaced by name, so the body shows Book there.
  book->nameNew = " ";
  // Kinds and statuses are mixed so that the status alone sorts them: t1 with 3 must land in
  // remove, b9 with 4 in delete, and the last two tags nowhere.
  Elements packet = {book,         hw, quoted, updated, MakeResource("r1", 2), MakeTag("t1", 3),
                     MakeNotebook("b9", 4), MakeTag("clean", 0), MakeTag("abnormal", 10)};
  int64_t updateCount = 9;
  // A value the call has to overwrite; starting at 0 would make the check for code 0 below prove
  // nothing.
  int32_t code = -7;
  std::string reply;
  ASSERT_TRUE(Client().SyncCombineSync(updateCount, &packet, code, reply)) << reply;
  EXPECT_EQ(code, 0);

  auto requests = cloud.RequestsTo(paths::kCombineSync);
  ASSERT_EQ(requests.size(), 1u);
  const std::string file = testsupport::MakeTempDir("body") + "/body.json";
  testsupport::WriteFile(file, requests[0].body);
  std::string out;
  // A failed assert ends python3 with a non-zero status, so one comparison covers every rule of
  // the script.
  EXPECT_EQ(testsupport::RunProgram({"python3", "-c", kBodyCheck, file}, &out), 0) << out << requests[0].body;

  // The guid with a quote and "../x" reached the store unchanged.
  EXPECT_EQ(cloud.Element(kOpenId, kNotes, "q\"../x")["title"].asString(), "T");
}

// Groups and arrays stand only where an element went into them.
TEST_F(NoteCloud, CombineSyncBodyCarriesOnlyUsedGroups) {
  NoteBusinessClient& client = Client();
  struct Row {
    const char* name;
    Elements packet;
    const char* body;
  } rows[] = {
      {"empty packet", {}, R"({"lastUpdateCount":3,"type":0})"},
      {"clean and abnormal only", {MakeTag("a", 0), MakeTag("b", 10)}, R"({"lastUpdateCount":3,"type":0})"},
      {"moved notebook and deleted tag", {MakeNotebook("b1", 3), MakeTag("t1", 4)},
       R"({"deleteSync":{"delete":{"tags":["t1"]},"lastUpdateCount":3,"remove":{"noteBooks":["b1"]},"type":0},
           "lastUpdateCount":3,"type":0})"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string body;
    // Takes the body straight from the formatting step. The 3 must appear as lastUpdateCount at
    // the root and again in each group that is present.
    client.SyncCombineSyncFormatting(3, &row.packet, &body);
    // Both sides are parsed first, so member order and white space do not count.
    EXPECT_EQ(Parse(body), Parse(row.body)) << body;
  }
}

TEST_F(NoteCloud, CombineSyncWritesSequenceNumbersBack) {
  Elements packet = {MakeNotebook("b1", 1), MakeNote("n1", 1), MakeTag("t1", 1), MakeResource("r1", 1),
                     MakeTag("clean", 0)};
  // Marks the clean tag, so that a number written into an element that was not sent would show.
  packet.back()->updateSequenceNum = 77;
  int64_t updateCount = 0;
  int32_t code = -7;
  std::string reply;
  ASSERT_TRUE(Client().SyncCombineSync(updateCount, &packet, code, reply)) << reply;
  EXPECT_EQ(updateCount, cloud.UpdateCount(kOpenId, kNotes));
  // Four elements were sent and each took one number, counting from 0; the clean tag took none.
  EXPECT_EQ(updateCount, 4);
  for (const auto& e : packet) {
    SCOPED_TRACE(e->guid);
    if (e->guid == "clean") {
      EXPECT_EQ(e->updateSequenceNum, 77);
      continue;
    }
    EXPECT_EQ(e->updateSequenceNum, cloud.Element(kOpenId, kNotes, e->guid)["updateSequenceNum"].asInt64());
    // Status 0 also keeps an element out of the next body, so a stored element is not sent twice.
    EXPECT_EQ(e->localDataStatus, 0);
  }
  EXPECT_EQ(Parse(reply)["code"].asInt(), 0);
}

// Another client commits between two packets: the second reply's count includes its change.
TEST_F(NoteCloud, ForeignCommitBetweenPacketsShowsInTheCount) {
  NoteBusinessClient& client = Client();
  Elements first = {MakeNote("n1", 1)};
  int64_t updateCount = 0;
  int32_t code = 0;
  std::string reply;
  ASSERT_TRUE(client.SyncCombineSync(updateCount, &first, code, reply));
  EXPECT_EQ(updateCount, 1);
  Json::Value foreign = Parse(R"({"type":0,"lastUpdateCount":1,"createSync":{"type":0,"lastUpdateCount":1,
      "notes":[{"guid":"f1"},{"guid":"f2"}]}})");
  // Goes into the store without passing through the client, so updateCount here still says 1 while
  // the store has moved on to 3.
  ASSERT_EQ(cloud.Commit(kOpenId, foreign)["code"].asInt(), 0);
  Elements second = {MakeNote("n2", 1)};
  ASSERT_TRUE(client.SyncCombineSync(updateCount, &second, code, reply));
  EXPECT_EQ(updateCount, 4);
  // n1 took 1, f1 and f2 took 2 and 3, so n2 gets 4.
  EXPECT_EQ(second.front()->updateSequenceNum, 4);
  // The second request still carried the count from the first reply; the foreign change became
  // known only through its answer.
  EXPECT_EQ(Parse(cloud.RequestsTo(paths::kCombineSync).at(1).body)["lastUpdateCount"].asInt64(), 1);
}

// Refusals, broken replies and transfers: false, the code, the reply text, nothing changed.
TEST_F(NoteCloud, CombineSyncFailuresChangeNothing) {
  Seed("notes", R"({"guid":"dup"})");
  // With the key check on, a resource whose key the cloud does not know is refused, which the
  // 10004 row needs.
  cloud.SetKeyCheck(true);
  standin::Faults s401, s500, malformed, cut;
  s401.status = 401;
  s500.status = 500;
  malformed.malformedBody = true;
  cut.closeAfterBytes = 10;
  struct Row {
    const char* name;
    std::function<void()> arrange;
    Elements packet;
    int32_t code;  // 0: any non-zero code
    // An empty text is found in every reply, so rows that have one put no demand on it.
    const char* replyHolds;
  } rows[] = {
      {"duplicate guid 50300", [] {}, {MakeNote("dup", 1), MakeTag("t1", 1)}, 50300, "uniqueKey"},
      {"unknown resourceKey 10004", [] {}, {MakeResource("r1", 1), MakeTag("t1", 1)}, 10004, "key-r1"},
      {"refused 10002", [&] { Envelope(paths::kCombineSync, 10002, R"({"x":1})"); }, {MakeTag("t1", 1)}, 10002,
       "10002"},
      {"code 0 with array data", [&] { Envelope(paths::kCombineSync, 0, "[]"); }, {MakeTag("t1", 1)}, -1, "[]"},
      {"code 0 without data", [&] { Envelope(paths::kCombineSync, 0, ""); }, {MakeTag("t1", 1)}, -1, "\"code\""},
      {"http 401", [&] { Transport(paths::kCombineSync, s401); }, {MakeTag("t1", 1)}, 401, ""},
      {"http 500", [&] { Transport(paths::kCombineSync, s500); }, {MakeTag("t1", 1)}, 500, ""},
      {"malformed", [&] { Transport(paths::kCombineSync, malformed); }, {MakeTag("t1", 1)}, -1, ""},
      {"cut body", [&] { Transport(paths::kCombineSync, cut); }, {MakeTag("t1", 1)}, 0, ""},
  };
  NoteBusinessClient& client = Client();
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Runs just before its own call, so that each row's envelope or fault is in place for that
    // row's request.
    row.arrange();
    int64_t updateCount = 5;
    int32_t code = 12345;
    std::string reply;
    EXPECT_FALSE(client.SyncCombineSync(updateCount, &row.packet, code, reply));
    if (row.code) {
      EXPECT_EQ(code, row.code);
    } else {
      EXPECT_NE(code, 0);
    }
    EXPECT_NE(reply.find(row.replyHolds), std::string::npos) << reply;
    EXPECT_EQ(updateCount, 5);
    // Covers the whole packet: in the 50300 row only the note is a duplicate, yet the tag beside
    // it must keep number 0 and status 1 too.
    for (const auto& e : row.packet) {
      EXPECT_EQ(e->updateSequenceNum, 0);
      EXPECT_EQ(e->localDataStatus, 1);
    }
  }
  // A refused packet stored nothing of itself (a cut or broken reply may follow a stored one).
  EXPECT_TRUE(cloud.Element(kOpenId, kNotes, "r1").isNull());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
