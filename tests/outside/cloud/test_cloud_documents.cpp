// The business server's document paths of the stand-in cloud: change uploads that each take the
// next USN and show in the change feed, their refusals, the fetches, and faults on every path.
#include "tests/outside/cloud/CloudTestClient.h"

using namespace cloudtest;
using standin::cloud::kSyncDocuments;

namespace {
namespace OLMAR_UNITY_ID {

// The fixed server time that the tests expect back letter for letter, as currentTime in answers
// and as lastSyncTime on stored documents.
const char* const kTime = "2031-05-01 10:00:00.000";

class DocumentsTest : public CloudTest {
 protected:
  // The base set-up runs first; then the document clock is pinned to kTime. Without the pin the
  // exact comparisons of times in the first test could not hold.
  void SetUp() override {
    CloudTest::SetUp();
    cloud.SetDocumentTime(kTime);
  }
  // A createSync or updateSync body of one document.
  std::string Change(const std::string& guid, const std::string& name, const std::string& key = "k") {
    // The texts are joined in without escaping, so guid, name and key must hold no quotes or
    // backslashes. lastUpdateCount stays 0 however far the cloud has counted, and deleted 1 marks
    // the document as live.
    return R"({"type":2,"lastUpdateCount":0,"documents":[{"guid":")" + guid +
           R"(","createTime":1700000000000,"updateTime":1700000001000,"name":")" + name +
           R"(","mime":"application/pdf","documentKey":")" + key +
           R"(","domainAddr":"https://fs","documentSize":3,"deleted":1}]})";
  }
  Http Chunk(long long afterUsn) {
    // Asks for documents (type 2) with a USN above afterUsn. The limit of 50 is well over what
    // these tests store, so one call returns the whole feed.
    return Post(cloud, "/tbusiness/sync/getSyncChunk",
                "{ \"type\":2, \"afterUsn\":" + std::to_string(afterUsn) + ", \"maxEntries\":50}");
  }
  // True when python3 finds the expression true of the reply's JSON, bound to d.
  bool Py(const std::string& json, const std::string& expression) {
    // Feeds the JSON to python3 on stdin and turns its exit code into the result. A missing key
    // raises an exception in Python, which also ends it with a non-zero code, so the answer is
    // then false as well. The output in out is not looked at.
    std::string out;
    return testsupport::RunProgram({"python3", "-c", "import json,sys; d=json.load(sys.stdin); sys.exit(0 if (" +
                                                         expression + ") else 1)"},
                                   &out, json) == 0;
  }
};

// One counter runs through all three upload paths: create d1 takes USN 1, update d1 takes 2,
// update of the unknown d2 takes 3, remove d1 takes 4 and delete d2 takes 5.
TEST_F(DocumentsTest, EachChangeTakesTheNextUsnAndShowsInTheFeed) {
  REQUIRE_PROGRAM("python3");
  Http created = Post(cloud, "/tbusiness/sync/createSync", Change("d1", "a.pdf"));
  ASSERT_EQ(created.json["code"].asInt(), 0) << created.body;
  // The whole data object is compared, so an extra member would fail here too, which reading
  // single members would not show.
  EXPECT_TRUE(Py(created.body, "d['data'] == {'updateCount': 1, 'currentTime': '" + std::string(kTime) +
                                   "', 'documents': [{'guid': 'd1', 'updateSequenceNum': 1}]}"))
      << created.body;
  // updateSync changes a held document and stores one it does not know; no count is stale.
  Http updated = Post(cloud, "/tbusiness/sync/updateSync", Change("d1", "b.pdf"));
  EXPECT_EQ(updated.json["data"]["documents"][0]["updateSequenceNum"].asInt64(), 2);
  Http unknown = Post(cloud, "/tbusiness/sync/updateSync", Change("d2", "c.pdf"));
  EXPECT_EQ(unknown.json["data"]["updateCount"].asInt64(), 3);
  // A removal names its documents as objects with a guid and an updateTime, while the deletion
  // further down lists bare guids.
  Http removed = Post(cloud, "/tbusiness/sync/deleteSync",
                      R"({"type":2,"lastUpdateCount":0,"remove":{"documents":[{"guid":"d1","updateTime":1700000009000}],)"
                      R"("type":2,"lastUpdateCount":0}})");
  EXPECT_EQ(removed.json["data"]["documents"][0]["updateSequenceNum"].asInt64(), 4);
  Http gone = Post(cloud, "/tbusiness/sync/deleteSync", R"({"type":2,"lastUpdateCount":0,"delete":{"documents":["d2"]}})");
  EXPECT_EQ(gone.json["data"]["updateCount"].asInt64(), 5);
  EXPECT_EQ(gone.json["data"]["currentTime"].asString(), kTime);

  Http feed = Chunk(0);
  // A document shows once, at its latest change: five changes leave two entries, d1 under remove
  // and d2 under delete, and none in the live array.
  EXPECT_TRUE(Py(feed.body, "d['data']['updateCount'] == 5 and d['data']['chunkHighUsn'] == 5 and "
                            "d['data']['documents'] == [] and "
                            "[x['guid'] for x in d['data']['remove']['documents']] == ['d1'] and "
                            "[x['guid'] for x in d['data']['delete']['documents']] == ['d2']"))
      << feed.body;
  // The removal sets deleted to 0 and brings its own updateTime, but the name from the update and
  // the key from the upload stay.
  const Json::Value d1 = feed.json["data"]["remove"]["documents"][0];
  EXPECT_EQ(d1["name"].asString(), "b.pdf");
  EXPECT_EQ(d1["deleted"].asInt(), 0);
  EXPECT_EQ(d1["updateTime"].asInt64(), 1700000009000LL);
  EXPECT_EQ(d1["lastSyncTime"].asString(), kTime);
  EXPECT_EQ(d1["documentKey"].asString(), "k");
  // d1 now stands at USN 4, so a client that has seen everything up to 3 still gets the removal.
  EXPECT_EQ(Chunk(3).json["data"]["remove"]["documents"].size(), 1u);
  // Reading the feed takes no USN, so the count is still that of the last change.
  Http state = Post(cloud, "/tbusiness/sync/getSyncState", "{\"type\":2}");
  EXPECT_EQ(state.json["data"]["updateCount"].asInt64(), 5);
}

// Two uploads succeed in this test, the first d1 and the d2 with a real file. Every other one must
// leave the counter alone, which the last line checks.
TEST_F(DocumentsTest, RefusalsApplyNothing) {
  ASSERT_EQ(Post(cloud, "/tbusiness/sync/createSync", Change("d1", "a.pdf")).json["code"].asInt(), 0);
  // A held guid can't be created again. The answer names it in uniqueKey, so that a client can
  // tell which entry clashed.
  Http held = Post(cloud, "/tbusiness/sync/createSync", Change("d1", "again.pdf"));
  EXPECT_EQ(held.json["code"].asInt(), 50300);
  EXPECT_EQ(held.json["data"]["uniqueKey"].asString(), "d1");

  // Up to here the key "k" was accepted although this test stored no file for it. From here on a
  // documentKey must belong to a stored file.
  cloud.SetKeyCheck(true);
  const std::string metaId = cloud.SeedFile(kOpenId, "a.pdf", "abc");
  EXPECT_EQ(metaId.size(), 32u);
  // The refusal lists the unknown keys as an array in data, unlike the clash above, which answers
  // with an object.
  Http noFile = Post(cloud, "/tbusiness/sync/createSync", Change("d2", "b.pdf", "nothing"));
  EXPECT_EQ(noFile.json["code"].asInt(), 10004);
  EXPECT_EQ(noFile.json["data"][0].asString(), "nothing");
  EXPECT_EQ(Post(cloud, "/tbusiness/sync/updateSync", Change("d1", "b.pdf", "")).json["code"].asInt(), 10004);
  Http withFile = Post(cloud, "/tbusiness/sync/createSync", Change("d2", "b.pdf", metaId));
  EXPECT_EQ(withFile.json["code"].asInt(), 0) << withFile.body;

  // Each row is valid JSON of the wrong shape: a missing guid, an object or a text where an array
  // belongs, a number in place of a guid, or a limit of zero. The HTTP status stays 200, and only
  // the code in the envelope tells of the refusal.
  const char* const malformed[][2] = {
      {"/tbusiness/sync/createSync", R"({"type":2,"documents":[{"name":"no guid"}]})"},
      {"/tbusiness/sync/updateSync", R"({"type":2,"documents":{}})"},
      {"/tbusiness/sync/deleteSync", R"({"type":2,"delete":{"documents":[7]}})"},
      {"/tbusiness/sync/deleteSync", R"({"type":2,"remove":{"documents":[{"updateTime":1}]}})"},
      {"/tbusiness/document/getBatch", R"({"list":"d1"})"},
      {"/tbusiness/document/getList", R"({"maxEntries":0})"},
  };
  for (const auto& m : malformed) {
    Http h = Post(cloud, m[0], m[1]);
    EXPECT_EQ(h.status, 200) << m[0];
    EXPECT_NE(h.json["code"].asInt(), 0) << m[0] << " " << m[1];
  }
  EXPECT_EQ(cloud.UpdateCount(kOpenId, kSyncDocuments), 2);
}

// After the three creations d1, d2 and d3 hold USN 1, 2 and 3; the deletion moves d2 to USN 4,
// which puts it first in a descending list.
TEST_F(DocumentsTest, FetchesByGuidBatchAndDescendingList) {
  for (const char* g : {"d1", "d2", "d3"}) Post(cloud, "/tbusiness/sync/createSync", Change(g, std::string(g) + ".pdf"));
  Post(cloud, "/tbusiness/sync/deleteSync", R"({"type":2,"delete":{"documents":["d2"]}})");

  Http one = Post(cloud, "/tbusiness/document/get", R"({"guid":"d1"})");
  EXPECT_EQ(one.json["data"]["name"].asString(), "d1.pdf");
  EXPECT_EQ(one.json["data"]["updateSequenceNum"].asInt64(), 1);
  EXPECT_EQ(Post(cloud, "/tbusiness/document/get", R"({"guid":"none"})").json["code"].asInt(), 10001);

  // The batch answers in the order asked for, leaves out the guid it does not know without an
  // error, and still returns the deleted d2, marked -1.
  Http batch = Post(cloud, "/tbusiness/document/getBatch", R"({"list":["d3","none","d2"]})");
  ASSERT_EQ(batch.json["data"].size(), 2u);
  EXPECT_EQ(batch.json["data"][0]["guid"].asString(), "d3");
  EXPECT_EQ(batch.json["data"][1]["deleted"].asInt(), -1);

  // beforeUsn is exclusive: 4 leaves out d2, which holds USN 4, and 1 leaves nothing. Without it
  // the list starts at the newest change and includes deleted documents.
  struct List {
    const char* body;
    std::vector<std::string> guids;
  } lists[] = {
      {R"({"maxEntries":10,"sortField":2,"sortType":1})", {"d2", "d3", "d1"}},
      {R"({"beforeUsn":4,"maxEntries":10})", {"d3", "d1"}},
      {R"({"beforeUsn":4,"maxEntries":1})", {"d3"}},
      {R"({"beforeUsn":1,"maxEntries":10})", {}},
  };
  for (const auto& l : lists) {
    Http h = Post(cloud, "/tbusiness/document/getList", l.body);
    // Looping over a null value would also give no guids, so the last row needs this check to tell
    // an empty array from no data.
    ASSERT_TRUE(h.json["data"].isArray()) << h.body;
    std::vector<std::string> guids;
    for (const auto& d : h.json["data"]) guids.push_back(d["guid"].asString());
    EXPECT_EQ(guids, l.guids) << l.body;
  }
}

// Trace of the counter: "mine" is created at 1, the foreign commit puts "theirs" at 2, and the
// update of "mine" takes 3.
TEST_F(DocumentsTest, AForeignCommitBetweenTwoRequestsCountsInTheNextAnswer) {
  Json::Value foreign = J(R"({"type":2,"createSync":{"documents":[{"guid":"theirs","name":"t.pdf"}]}})");
  // The foreign packet lands after the first createSync has its answer, which is why that answer
  // still counts 1.
  cloud.CommitAfter("/tbusiness/sync/createSync", 1, kOpenId, foreign);
  Http first = Post(cloud, "/tbusiness/sync/createSync", Change("mine", "m.pdf"));
  EXPECT_EQ(first.json["data"]["updateCount"].asInt64(), 1);
  Http second = Post(cloud, "/tbusiness/sync/updateSync", Change("mine", "n.pdf"));
  EXPECT_EQ(second.json["data"]["updateCount"].asInt64(), 3);
  EXPECT_EQ(second.json["data"]["documents"][0]["updateSequenceNum"].asInt64(), 3);
  // The clash shows that the foreign document was really stored and not just counted.
  EXPECT_EQ(Post(cloud, "/tbusiness/sync/createSync", Change("theirs", "x.pdf")).json["code"].asInt(), 50300);
}

// Each fault is set for a single use, so the refusal is spent before the 503 is set, and the 503
// before the unsigned request is sent.
TEST_F(DocumentsTest, EveryDocumentPathTakesScriptedFaults) {
  const char* const all[] = {"/tbusiness/sync/createSync",  "/tbusiness/sync/updateSync",
                             "/tbusiness/sync/deleteSync",  "/tbusiness/document/get",
                             "/tbusiness/document/getBatch", "/tbusiness/document/getList"};
  for (const char* path : all) {
    SCOPED_TRACE(path);
    standin::cloud::CloudFault refusal;
    refusal.replaceEnvelope = true;
    refusal.envelopeCode = 23000;
    refusal.envelopeMsg = "full";
    cloud.SetFault(path, refusal, 1);
    // The same upload body goes to the fetch paths too, since the scripted envelope takes the
    // place of their answer.
    Http refused = Post(cloud, path, Change("f", "f.pdf"));
    EXPECT_EQ(refused.json["code"].asInt(), 23000);
    standin::cloud::CloudFault status;
    status.transport.status = 503;
    cloud.SetFault(path, status, 1);
    EXPECT_EQ(Post(cloud, path, "{}").status, 503);
    // Unsigned requests never reach the path.
    EXPECT_EQ(Post(cloud, path, "{}", kOpenId, "wrong").status, 401);
  }
  // A complete document was sent to createSync and updateSync above. A count of 0 shows that the
  // scripted refusal kept it out of the store.
  EXPECT_EQ(cloud.UpdateCount(kOpenId, kSyncDocuments), 0);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
