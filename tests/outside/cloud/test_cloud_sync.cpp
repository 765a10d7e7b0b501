// The business server of the stand-in cloud: sign-in, sync state, chunks, combined uploads,
// first-sync lists, content fetches and the account configuration.
#include "tests/outside/cloud/CloudTestClient.h"

#include <chrono>
#include <set>

using namespace cloudtest;
using standin::cloud::kSyncDocuments;
using standin::cloud::kSyncNotes;
using standin::cloud::kSyncToDos;

namespace {
namespace OLMAR_UNITY_ID {

// A note for seeding or uploading. deleted is 1 for live, 0 for the recycle bin and -1 for gone.
// The guid is set after parsing, so it needs no escaping.
Json::Value Note(const std::string& guid, int deleted = 1) {
  Json::Value n = J("{\"title\":\"t\",\"noteBookGuid\":\"nb\",\"type\":0}");
  n["guid"] = guid;
  n["deleted"] = deleted;
  return n;
}

// The body of a getSyncChunk request. afterUsn is exclusive, and a maxEntries of 0 is refused by
// the server.
Json::Value ChunkBody(int type, long long afterUsn, int maxEntries) {
  Json::Value b(Json::objectValue);
  b["type"] = type;
  // The cast picks the 64-bit constructor of Json::Value; a plain long long can be ambiguous where
  // Json::Int64 is a different type.
  b["afterUsn"] = static_cast<Json::Int64>(afterUsn);
  b["maxEntries"] = maxEntries;
  b["syncProtocolVersion"] = 100;
  return b;
}


// Only the right pair of openId and token gets through. A userId header with a valid value does
// not stand in for openId, and a refusal shows both as HTTP 401 and as code 401 in the body.
TEST_F(CloudTest, BusinessPathsWantASeededOpenIdAndTokenNeverUserId) {
  struct Case {
    std::vector<std::string> headers;
    long status;
  } cases[] = {
      {{"openId: u-1", "token: tok-1"}, 200},
      {{"openId: u-1", "token: wrong"}, 401},
      {{"openId: u-1"}, 401},
      {{"token: tok-1"}, 401},
      {{"userId: u-1", "token: tok-1"}, 401},
      {{"openId: nobody", "token: tok-1"}, 401},
  };
  for (const auto& c : cases) {
    // Builds the request by hand, since headers have to be left out or misnamed here.
    std::vector<std::string> args = {"-X", "POST", "--data-binary", "{\"type\":0}"};
    for (const auto& h : c.headers) args.insert(args.end(), {"-H", h});
    Http h = Curl(args, cloud.BaseUrl() + "/tbusiness/sync/getSyncState");
    // Checked before the status, so that a failed connection is not taken for a wrong answer.
    ASSERT_EQ(h.exit, 0);
    EXPECT_EQ(h.status, c.status) << c.headers.size();
    EXPECT_EQ(h.json["code"].asInt(), c.status == 200 ? 0 : 401) << h.body;
  }
  // The meta service signs in the same way.
  Http meta = Post(cloud, "/tclouddisk/api/suite/pc/meta/getStsToken.do", "{\"tokenType\":1}", kOpenId, "x");
  EXPECT_EQ(meta.status, 401);
  EXPECT_EQ(meta.json["code"].asInt(), 401);
}

// Each sync type has its own counter: two notes, one to-do and no document give 2, 1 and 0.
TEST_F(CloudTest, SyncStateCountsEachSyncTypeApart) {
  cloud.SeedElement(kOpenId, kSyncNotes, "notes", Note("n1"));
  cloud.SeedElement(kOpenId, kSyncNotes, "notes", Note("n2"));
  cloud.SeedElement(kOpenId, kSyncToDos, "toDos", J("{\"guid\":\"t1\",\"content\":\"x\"}"));
  // Indexed by the type number sent in the request: 0 for notes, 1 for to-dos, 2 for documents.
  const int expected[] = {2, 1, 0};
  for (int type = 0; type < 3; ++type) {
    Http h = Post(cloud, "/tbusiness/sync/getSyncState", "{ \"type\": " + std::to_string(type) + " }");
    ASSERT_EQ(h.json["code"].asInt(), 0) << h.body;
    EXPECT_EQ(h.json["data"]["updateCount"].asInt64(), expected[type]);
  }
  // Two kinds of bad input are kept apart: JSON with an unknown type gets an error code in the
  // envelope, while a body that does not parse gets HTTP 400.
  Http bad = Post(cloud, "/tbusiness/sync/getSyncState", "{\"type\":7}");
  EXPECT_NE(bad.json["code"].asInt(), 0);
  Http notJson = Post(cloud, "/tbusiness/sync/getSyncState", "{type");
  EXPECT_EQ(notJson.status, 400);
}

TEST_F(CloudTest, PagingAMixedStoreReachesItsEndThroughAFullChunkOfOnlyDeletions) {
  // USN 1-2 live, 3-5 recycled or gone, 6 live: with pages of 2 the second page holds only deletions,
  // and its chunkHighUsn must still be its own highest USN, not the update count.
  cloud.SeedElement(kOpenId, kSyncNotes, "noteBooks", J("{\"guid\":\"nb\",\"name\":\"B\"}"));
  cloud.SeedElement(kOpenId, kSyncNotes, "notes", Note("live-1"));
  cloud.SeedElement(kOpenId, kSyncNotes, "notes", Note("bin-1", 0));
  cloud.SeedElement(kOpenId, kSyncNotes, "tags", J("{\"guid\":\"gone-tag\",\"deleted\":-1}"));
  cloud.SeedElement(kOpenId, kSyncNotes, "notes", Note("gone-1", -1));
  cloud.SeedElement(kOpenId, kSyncNotes, "resources", J("{\"guid\":\"r1\",\"noteGuid\":\"live-1\"}"));

  // Collects the guids in the order met, over all pages and all three states, so that a lost or
  // repeated element shows.
  std::vector<std::string> seen;
  long long after = 0;
  std::vector<long long> highs;
  // The limit of 10 pages keeps the loop finite should chunkHighUsn stop moving; three pages are
  // expected.
  for (int page = 0; page < 10; ++page) {
    Http h = PostJson(cloud, "/tbusiness/sync/getSyncChunk", ChunkBody(0, after, 2));
    ASSERT_EQ(h.json["code"].asInt(), 0) << h.body;
    const Json::Value& d = h.json["data"];
    EXPECT_EQ(d["updateCount"].asInt64(), 6);
    // The order of the kinds matters for the expected list. On the last page gone-1 is a note and
    // r1 a resource, so notes have to be read before resources for the guids to come out by USN.
    for (const char* kind : {"noteBooks", "notes", "tags", "resources"}) {
      for (const auto& e : d[kind]) {
        EXPECT_EQ(e["deleted"].asInt(), 1);
        EXPECT_FALSE(e.isMember("content"));
        seen.push_back(e["guid"].asString());
      }
      for (const auto& e : d["remove"][kind]) {
        EXPECT_EQ(e["deleted"].asInt(), 0);
        seen.push_back(e["guid"].asString());
      }
      for (const auto& e : d["delete"][kind]) {
        EXPECT_EQ(e["deleted"].asInt(), -1);
        seen.push_back(e["guid"].asString());
      }
    }
    highs.push_back(d["chunkHighUsn"].asInt64());
    // The paging ends once the page's highest USN has reached the update count.
    if (d["chunkHighUsn"].asInt64() >= d["updateCount"].asInt64()) break;
    // The next page starts after this page's highest USN. Were 6 reported for the second page
    // instead of 4, the loop would end there, and gone-1 and r1 would never be seen.
    after = d["chunkHighUsn"].asInt64();
  }
  // The pages cover USN 1-2, 3-4 and 5-6.
  EXPECT_EQ(highs, (std::vector<long long>{2, 4, 6}));
  EXPECT_EQ(seen, (std::vector<std::string>{"nb", "live-1", "bin-1", "gone-tag", "gone-1", "r1"}));

  // Past the end: nothing, and chunkHighUsn is the update count.
  Http end = PostJson(cloud, "/tbusiness/sync/getSyncChunk", ChunkBody(0, 6, 2));
  EXPECT_EQ(end.json["data"]["chunkHighUsn"].asInt64(), 6);
  EXPECT_TRUE(end.json["data"]["notes"].empty());
  // A page size of 0 could never make progress, and it is refused rather than answered with an
  // empty chunk.
  Http zero = PostJson(cloud, "/tbusiness/sync/getSyncChunk", ChunkBody(0, 0, 0));
  EXPECT_NE(zero.json["code"].asInt(), 0);
}

// To-dos and documents count from 1 each: the document gets USN 1 although two to-dos were stored
// before it.
TEST_F(CloudTest, ToDoAndDocumentChunksUseTheirOwnArraysAndCounters) {
  cloud.SeedElement(kOpenId, kSyncToDos, "toDos", J("{\"guid\":\"t1\",\"content\":\"a\"}"));
  cloud.SeedElement(kOpenId, kSyncToDos, "toDos", J("{\"guid\":\"t2\",\"deleted\":0}"));
  cloud.SeedElement(kOpenId, kSyncDocuments, "documents", J("{\"guid\":\"d1\",\"name\":\"a.pdf\"}"));
  Http todo = Post(cloud, "/tbusiness/sync/getSyncChunk", "{ \"type\": 1, \"afterUsn\": 0, \"maxEntries\": 200 }");
  EXPECT_EQ(todo.json["data"]["toDos"][0]["guid"].asString(), "t1");
  // A recycled to-do is listed under remove and not in the live array, yet it counts towards
  // chunkHighUsn, which is 2.
  EXPECT_EQ(todo.json["data"]["remove"]["toDos"][0]["guid"].asString(), "t2");
  EXPECT_EQ(todo.json["data"]["chunkHighUsn"].asInt64(), 2);
  Http doc = Post(cloud, "/tbusiness/sync/getSyncChunk", "{ \"type\":2, \"afterUsn\": 0, \"maxEntries\": 200}");
  EXPECT_EQ(doc.json["data"]["documents"][0]["updateSequenceNum"].asInt64(), 1);
  EXPECT_FALSE(doc.json["data"]["type"].isNull());
}

// A packet is applied in the order create, update, remove, delete, with one USN for each entry. If
// one entry is refused, nothing of the packet is stored.
TEST_F(CloudTest, CombineSyncAssignsUsnsAndRefusesWholePackets) {
  cloud.SeedElement(kOpenId, kSyncNotes, "notes", Note("held"));
  // With "held" at USN 1 the entries take: nb1 2, c1 3, the update of held 4, the removal of
  // t-unknown 5 and the deletion of held 6.
  Json::Value packet = J(R"({"type":0,"lastUpdateCount":0,
    "createSync":{"type":0,"lastUpdateCount":0,"noteBooks":[{"guid":"nb1","name":"B"}],
                  "notes":[{"guid":"c1","title":"new","noteBookGuid":"nb1","content":"<p>x</p>"}]},
    "updateSync":{"type":0,"lastUpdateCount":0,"notes":[{"guid":"held","title":"changed","contentKey":0}]},
    "deleteSync":{"type":0,"lastUpdateCount":0,"remove":{"tags":["t-unknown"]},"delete":{"notes":["held"]}}})");
  // A stale lastUpdateCount (0 while the cloud is at 1) is not refused.
  Http h = PostJson(cloud, "/tbusiness/sync/combineSync", packet);
  ASSERT_EQ(h.json["code"].asInt(), 0) << h.body;
  const Json::Value& d = h.json["data"];
  EXPECT_EQ(d["updateCount"].asInt64(), 6);
  EXPECT_EQ(d["noteBooks"][0]["updateSequenceNum"].asInt64(), 2);
  // The answer groups entries by kind, in the order they were applied. The note changed twice is
  // listed twice, at index 1 with USN 4 and at index 2 with USN 6.
  EXPECT_EQ(d["notes"][0]["guid"].asString(), "c1");
  EXPECT_EQ(d["notes"][0]["updateSequenceNum"].asInt64(), 3);
  EXPECT_EQ(d["notes"][1]["updateSequenceNum"].asInt64(), 4);
  // Removing a tag the cloud does not know is no error; it is answered like the others and takes a
  // USN.
  EXPECT_EQ(d["tags"][0]["guid"].asString(), "t-unknown");
  EXPECT_EQ(d["notes"][2]["updateSequenceNum"].asInt64(), 6);
  EXPECT_EQ(cloud.NoteContent(kOpenId, "c1"), "<p>x</p>");
  // The deletion only marks the note: it can still be read, with the title that the same packet
  // gave it.
  Json::Value held = cloud.Element(kOpenId, kSyncNotes, "held");
  EXPECT_EQ(held["title"].asString(), "changed");
  EXPECT_EQ(held["deleted"].asInt(), -1);
  // The update sent a contentKey, and it is not kept on the stored note.
  EXPECT_FALSE(held.isMember("contentKey"));

  // keyCheck is set anew for each row, and data is the JSON text that the answer's data must
  // equal.
  struct Refusal {
    const char* name;
    std::string packet;
    bool keyCheck;
    int code;
    std::string data;
  } refusals[] = {
      {"creating a held guid", R"({"type":0,"lastUpdateCount":6,"createSync":{"notes":[{"guid":"fresh"},{"guid":"c1"}]}})",
       false, 50300, R"({"uniqueKey":"c1"})"},
      {"a guid twice in one packet", R"({"type":0,"createSync":{"tags":[{"guid":"g"}],"notes":[{"guid":"g"}]}})", false,
       50300, R"({"uniqueKey":"g"})"},
      {"a resourceKey of no file", R"({"type":0,"createSync":{"notes":[{"guid":"n9"}],"resources":[{"guid":"r9","resourceKey":"nokey"}]}})",
       true, 10004, R"(["nokey"])"},
      {"an entry without guid", R"({"type":0,"updateSync":{"notes":[{"title":"x"}]}})", false, 10005, "null"},
      {"an unknown sync type", R"({"type":5})", false, 10005, "null"},
  };
  // The count must still be 6 after each row. The first and third rows put a good entry before the
  // bad one, so a server that stored entries as it went would show here.
  for (const auto& r : refusals) {
    cloud.SetKeyCheck(r.keyCheck);
    Http refused = Post(cloud, "/tbusiness/sync/combineSync", r.packet);
    EXPECT_EQ(refused.json["code"].asInt(), r.code) << r.name << ": " << refused.body;
    EXPECT_EQ(refused.json["data"], J(r.data)) << r.name;
    EXPECT_EQ(cloud.UpdateCount(kOpenId, kSyncNotes), 6) << r.name << " changed the store";
  }
  // The good entries that stood beside a refused one were not stored either.
  EXPECT_TRUE(cloud.Element(kOpenId, kSyncNotes, "fresh").isNull());
  EXPECT_TRUE(cloud.Element(kOpenId, kSyncNotes, "n9").isNull());

  // With the key check on, a key of a completed file of the account passes.
  const std::string metaId = cloud.SeedFile(kOpenId, "a.png", "png-bytes", 1, "png");
  Json::Value ok = J(R"({"type":0,"createSync":{"resources":[{"guid":"r10","noteGuid":"c1"}]}})");
  ok["createSync"]["resources"][0]["resourceKey"] = metaId;
  EXPECT_EQ(PostJson(cloud, "/tbusiness/sync/combineSync", ok).json["code"].asInt(), 0);
}

// One packet creates t1 and then removes it. The answer has an entry for each step, the count
// reaches 2, and t1 ends in the recycle bin with deleted at 0.
TEST_F(CloudTest, ToDoCombineSyncAnswersInToDos) {
  Http h = Post(cloud, "/tbusiness/sync/combineSync",
                R"({"type":1,"lastUpdateCount":0,"createSync":{"type":1,"lastUpdateCount":0,"toDos":[{"guid":"t1","deleted":1,"content":"milk"}]},
                    "deleteSync":{"type":1,"lastUpdateCount":0,"remove":{"toDos":["t1"]}}})");
  ASSERT_EQ(h.json["code"].asInt(), 0) << h.body;
  EXPECT_EQ(h.json["data"]["toDos"].size(), 2u);
  EXPECT_EQ(h.json["data"]["updateCount"].asInt64(), 2);
  EXPECT_EQ(cloud.Element(kOpenId, kSyncToDos, "t1")["deleted"].asInt(), 0);
  // The notes counter is untouched by a to-do packet.
  EXPECT_EQ(cloud.UpdateCount(kOpenId, kSyncNotes), 0);
}

// Trace of the counter: "mine" is seeded at 1, the foreign note lands at 2, our own update takes 3
// and the direct commit takes 4.
TEST_F(CloudTest, AForeignCommitBetweenTwoRequestsShowsInTheCountAndTheNextChunk) {
  cloud.SeedElement(kOpenId, kSyncNotes, "notes", Note("mine"));
  Json::Value foreign = J(R"({"type":0,"createSync":{"notes":[{"guid":"theirs","title":"other device"}]}})");
  // The foreign packet is set to land after the first chunk request, so that chunk still reports 1
  // while the state request after it reports 2.
  cloud.CommitAfter("/tbusiness/sync/getSyncChunk", 1, kOpenId, foreign);

  Http first = PostJson(cloud, "/tbusiness/sync/getSyncChunk", ChunkBody(0, 0, 200));
  EXPECT_EQ(first.json["data"]["updateCount"].asInt64(), 1);
  Http state = Post(cloud, "/tbusiness/sync/getSyncState", "{\"type\":0}");
  EXPECT_EQ(state.json["data"]["updateCount"].asInt64(), 2);
  // Asking after USN 1 returns just what the other device added.
  Http second = PostJson(cloud, "/tbusiness/sync/getSyncChunk", ChunkBody(0, 1, 200));
  ASSERT_EQ(second.json["data"]["notes"].size(), 1u);
  EXPECT_EQ(second.json["data"]["notes"][0]["guid"].asString(), "theirs");

  // Our own packet after the foreign one: its count covers both.
  Http mine = Post(cloud, "/tbusiness/sync/combineSync",
                   R"({"type":0,"lastUpdateCount":1,"updateSync":{"notes":[{"guid":"mine","title":"x"}]}})");
  EXPECT_EQ(mine.json["data"]["updateCount"].asInt64(), 3);
  // A direct commit answers like the path.
  Json::Value direct = cloud.Commit(kOpenId, J(R"({"type":0,"deleteSync":{"remove":{"notes":["theirs"]}}})"));
  EXPECT_EQ(direct["code"].asInt(), 0);
  EXPECT_EQ(direct["data"]["updateCount"].asInt64(), 4);
}

// The trailing numbers in the seeding below are the USNs; the three notebooks before them take 1
// to 3. All lists here run from the highest USN down.
TEST_F(CloudTest, FirstSyncListsPageDownwardsAndFetchesCarryContentAndItems) {
  for (int i = 1; i <= 3; ++i)
    cloud.SeedElement(kOpenId, kSyncNotes, "noteBooks", J("{\"guid\":\"nb" + std::to_string(i) + "\"}"));
  Json::Value n = Note("n1");
  n["content"] = "<p>hello</p>";
  cloud.SeedElement(kOpenId, kSyncNotes, "notes", n);                                          // 4
  cloud.SeedElement(kOpenId, kSyncNotes, "tags", J(R"({"guid":"t1","noteGuid":"n1","deleted":-1})"));  // 5
  cloud.SeedElement(kOpenId, kSyncNotes, "resources", J(R"({"guid":"r1","noteGuid":"n1"})"));  // 6
  cloud.SeedElement(kOpenId, kSyncNotes, "notes", Note("n2"));                                 // 7
  cloud.SeedElement(kOpenId, kSyncNotes, "notes", Note("bin1", 0));                            // 8
  cloud.SeedElement(kOpenId, kSyncNotes, "notes", Note("bin2", 0));                            // 9

  Http total = Post(cloud, "/tbusiness/note/getTotalNum", "");
  // Counts live notes only: n1 and n2, but neither the two in the recycle bin nor other kinds.
  EXPECT_EQ(total.json["data"].asInt(), 2);

  // Notebooks are paged by USN: the first page holds nb3 and nb2, and beforeUsn 2, being
  // exclusive, leaves nb1.
  Http page1 = Post(cloud, "/tbusiness/noteBook/getList", "{\"maxEntries\":2}");
  ASSERT_EQ(page1.json["data"].size(), 2u);
  EXPECT_EQ(page1.json["data"][0]["guid"].asString(), "nb3");
  Http page2 = Post(cloud, "/tbusiness/noteBook/getList", "{\"maxEntries\":2,\"beforeUsn\":2}");
  ASSERT_EQ(page2.json["data"].size(), 1u);
  EXPECT_EQ(page2.json["data"][0]["guid"].asString(), "nb1");

  // Notes are paged by page number, counted from 1. With one note a page, n2 (USN 7) comes first,
  // then n1 (USN 4), and a page past the end is empty rather than an error.
  Http all1 = Post(cloud, "/tbusiness/note/getAllNote", R"({"maxEntries":1,"pageNum":1,"sortField":0,"syncProtocolVersion":100})");
  Http all2 = Post(cloud, "/tbusiness/note/getAllNote", R"({"maxEntries":1,"pageNum":2,"sortField":0,"syncProtocolVersion":100})");
  Http all3 = Post(cloud, "/tbusiness/note/getAllNote", R"({"maxEntries":1,"pageNum":3,"sortField":0,"syncProtocolVersion":100})");
  EXPECT_EQ(all1.json["data"]["notes"][0]["guid"].asString(), "n2");
  const Json::Value& n1 = all2.json["data"]["notes"][0];
  EXPECT_EQ(n1["guid"].asString(), "n1");
  // A note brings its tags and resources along, including a tag that is already gone, so that the
  // client learns of the deletion.
  EXPECT_EQ(n1["tags"][0]["deleted"].asInt(), -1);
  EXPECT_EQ(n1["resources"][0]["guid"].asString(), "r1");
  EXPECT_TRUE(all3.json["data"]["notes"].empty());

  // The recycle bin is paged by beforeUsn like the notebooks: bin2 holds USN 9, so asking below 9
  // gives bin1 at 8.
  Http bin = Post(cloud, "/tbusiness/service/getRecentlyDeleted", R"({"maxEntries":1,"type":0,"syncProtocolVersion":100})");
  EXPECT_EQ(bin.json["data"]["notes"][0]["guid"].asString(), "bin2");
  Http bin2 = Post(cloud, "/tbusiness/service/getRecentlyDeleted", R"({"maxEntries":1,"beforeUsn":9,"type":0})");
  EXPECT_EQ(bin2.json["data"]["notes"][0]["guid"].asString(), "bin1");

  Http content = Post(cloud, "/tbusiness/note/getContent", "{\"guid\":\"n1\"}");
  EXPECT_EQ(content.json["data"].asString(), "<p>hello</p>");
  // A known note without content succeeds with null data. That differs from an unknown guid, which
  // gets 10001 in the table below.
  Http noContent = Post(cloud, "/tbusiness/note/getContent", "{\"guid\":\"n2\"}");
  EXPECT_EQ(noContent.json["code"].asInt(), 0);
  EXPECT_TRUE(noContent.json["data"].isNull());
  Http item = Post(cloud, "/tbusiness/note/getContentAndItem", "{\"guid\":\"n1\",\"ext\":\"0\"}");
  EXPECT_EQ(item.json["data"]["content"].asString(), "<p>hello</p>");
  EXPECT_EQ(item.json["data"]["deleted"].asInt(), 1);
  EXPECT_EQ(item.json["data"]["tags"].size(), 1u);
  // Each path looks only among its own kind, so the resource r1 is unknown to tag/get. The tag t1
  // is still found although it is marked as gone.
  struct Single {
    const char* path;
    const char* guid;
    int code;
  } singles[] = {
      {"/tbusiness/noteBook/get", "nb2", 0}, {"/tbusiness/tag/get", "t1", 0}, {"/tbusiness/resource/get", "r1", 0},
      {"/tbusiness/tag/get", "r1", 10001},    {"/tbusiness/note/getContent", "nope", 10001},
  };
  for (const auto& s : singles) {
    Http h = Post(cloud, s.path, std::string("{\"guid\":\"") + s.guid + "\",\"ext\":\"0\"}");
    EXPECT_EQ(h.json["code"].asInt(), s.code) << s.path << " " << s.guid;
    if (s.code == 0) {
      EXPECT_EQ(h.json["data"]["guid"].asString(), s.guid);
    }
  }
  Http migrate = Post(cloud, "/tbusiness/migrate/submit", "");
  EXPECT_EQ(migrate.json["code"].asInt(), 0);
}

// The configuration travels as a JSON text inside the JSON answer, so reading it takes a second
// parse.
TEST_F(CloudTest, ConfigurationIsSavedAsTextsAndReadBack) {
  Http fresh = Post(cloud, "/tbusiness/account/getConfig", "{}");
  Json::Value config = J(fresh.json["data"]["config"].asString());
  // An account that has saved nothing still gets a default configuration, but homeFunSort is
  // absent until it is first saved.
  EXPECT_EQ(config["defaultNoteSynced"].asInt(), 0);
  EXPECT_FALSE(fresh.json["data"].isMember("homeFunSort"));

  Json::Value body(Json::objectValue);
  // Both texts end in a newline, which belongs to the value.
  body["config"] = "{\"defaultNoteSynced\":3,\"defaultTodoPopover\":1,\"noteIncomplete\":\"0\"}\n";
  body["homeFunSort"] = "{\"homeFunSort\":[\"album\",\"note\"]}\n";
  EXPECT_EQ(PostJson(cloud, "/tbusiness/account/saveConfig", body).json["code"].asInt(), 0);
  Http read = Post(cloud, "/tbusiness/account/getConfig", "{}");
  EXPECT_EQ(J(read.json["data"]["config"].asString())["defaultNoteSynced"].asInt(), 3);
  // Compared as a text, newline included, so the server must hand back what it was given and not
  // write it anew from parsed JSON.
  EXPECT_EQ(read.json["data"]["homeFunSort"].asString(), body["homeFunSort"].asString());

  // A config that is not a JSON text is refused and the saved one stays.
  Http bad = Post(cloud, "/tbusiness/account/saveConfig", "{\"config\":{\"defaultNoteSynced\":9}}");
  EXPECT_NE(bad.json["code"].asInt(), 0);
  // Looks at the stored account directly: the earlier 3 must still be there, not the 9 of the
  // refused request.
  EXPECT_EQ(J(cloud.Snapshot(kOpenId)["config"].asString())["defaultNoteSynced"].asInt(), 3);
}

// "@file:f" becomes the metaId of the seed's file with id "f", "@fileService" the address of the
// file service, and "@daysAgo:3" a time in milliseconds.
TEST_F(CloudTest, SeedDocumentsResolveFileReferencesAndRefuseWhatDoesNotRead) {
  Json::Value seed = J(R"({"accounts":[{"openId":"s1","token":"st","files":[{"id":"f","name":"a.txt","text":"abc"}],
    "resources":[{"guid":"r","resourceKey":"@file:f","domainAddr":"@fileService"}],
    "toDos":[{"guid":"t"}],
    "documents":[{"guid":"d","deleted":0,"createTime":5,"updateTime":"@daysAgo:3"}]}]})");
  std::string error;
  // Milliseconds since the epoch, the unit in which the seeded updateTime comes out.
  const auto nowMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // The clock is read before and after the load, so the resolved time has to fall between the two,
  // however long the load takes.
  const int64_t before = nowMs();
  ASSERT_TRUE(cloud.LoadSeed(seed, &error)) << error;
  const int64_t after = nowMs();
  Json::Value r = cloud.Element("s1", kSyncNotes, "r");
  // The stored key leads back to the bytes of the seeded file, which shows that the reference was
  // resolved.
  EXPECT_EQ(cloud.FileBytes(r["resourceKey"].asString()), "abc");
  EXPECT_EQ(r["domainAddr"].asString(), cloud.FileServiceUrl());
  EXPECT_EQ(cloud.UpdateCount("s1", kSyncToDos), 1);
  // A time relative to the load: three whole days before it.
  const Json::Value d = cloud.Element("s1", kSyncDocuments, "d");
  const int64_t threeDays = 3LL * 24 * 60 * 60 * 1000;
  // Checked first because a reference left as a text would make asInt64 throw instead of giving a
  // readable failure.
  ASSERT_TRUE(d["updateTime"].isIntegral()) << d;
  EXPECT_GE(d["updateTime"].asInt64(), before - threeDays);
  EXPECT_LE(d["updateTime"].asInt64(), after - threeDays);
  // A plain number is stored as it stands.
  EXPECT_EQ(d["createTime"].asInt64(), 5);

  // reason is a piece of text that the error must contain, so each seed has to fail for its own
  // cause. The last three rows give a day count that is missing, negative or followed by a letter.
  struct Bad {
    const char* seed;
    const char* reason;
  } bad[] = {
      {"[]", "accounts"},
      {R"({"accounts":[{"openId":"x"}]})", "token"},
      {R"({"accounts":[7]})", "openId"},
      {R"({"accounts":[{"openId":"x","token":"t","notes":{}}]})", "array"},
      {R"({"accounts":[{"openId":"x","token":"t","notes":[{"title":"no guid"}]}]})", "guid"},
      {R"({"accounts":[{"openId":"x","token":"t","files":[{"id":"f"}]}]})", "name"},
      {R"({"accounts":[{"openId":"x","token":"t","documents":[{"guid":"d","updateTime":"@daysAgo:"}]}]})", "@daysAgo:"},
      {R"({"accounts":[{"openId":"x","token":"t","documents":[{"guid":"d","updateTime":"@daysAgo:-2"}]}]})", "-2"},
      {R"({"accounts":[{"openId":"x","token":"t","toDos":[{"guid":"d","updateTime":"@daysAgo:3d"}]}]})", "3d"},
  };
  for (const auto& b : bad) {
    // Cleared so that the text of an earlier row can't satisfy the search below.
    error.clear();
    EXPECT_FALSE(cloud.LoadSeed(J(b.seed), &error)) << b.seed;
    EXPECT_NE(error.find(b.reason), std::string::npos) << b.seed << " gave: " << error;
  }
}

// The first-sync lists are kept by index: a note moved to the recycle bin, back, or its change
// seen by another client leaves and joins the right list at once, and page n starts at its place.
TEST_F(CloudTest, FirstSyncListsFollowEveryChangeOfANote) {
  // n0 to n4 take USN 1 to 5.
  for (int i = 0; i < 5; ++i) cloud.SeedElement(kOpenId, kSyncNotes, "notes", Note("n" + std::to_string(i)));
  // The guids of one page of live notes, two to a page, in the order the server lists them.
  auto livePage = [&](int pageNum) {
    Http h = Post(cloud, "/tbusiness/note/getAllNote",
                  R"({"maxEntries":2,"sortField":0,"pageNum":)" + std::to_string(pageNum) + "}");
    std::vector<std::string> out;
    for (const auto& n : h.json["data"]["notes"]) out.push_back(n["guid"].asString());
    return out;
  };
  // The guids in the recycle bin, with a limit above the number of notes in this test.
  auto binned = [&] {
    Http h = Post(cloud, "/tbusiness/service/getRecentlyDeleted", R"({"maxEntries":10,"type":0})");
    std::vector<std::string> out;
    for (const auto& n : h.json["data"]["notes"]) out.push_back(n["guid"].asString());
    return out;
  };
  // Five notes fill two pages and leave the oldest, n0, alone on the third.
  EXPECT_EQ(livePage(1), (std::vector<std::string>{"n4", "n3"}));
  EXPECT_EQ(livePage(3), (std::vector<std::string>{"n0"}));

  // Seeding a guid that is already held changes it and gives it a new USN: n3 takes 6 and n1 takes
  // 7.
  cloud.SeedElement(kOpenId, kSyncNotes, "notes", Note("n3", 0));  // to the recycle bin
  cloud.SeedElement(kOpenId, kSyncNotes, "notes", Note("n1"));     // changed: now the newest
  // The live notes by falling USN are now n1 (7), n4 (5), n2 (3) and n0 (1), which fill two pages
  // exactly and leave the third empty.
  EXPECT_EQ(livePage(1), (std::vector<std::string>{"n1", "n4"}));
  EXPECT_EQ(livePage(2), (std::vector<std::string>{"n2", "n0"}));
  EXPECT_TRUE(livePage(3).empty());
  EXPECT_EQ(binned(), std::vector<std::string>{"n3"});
  EXPECT_EQ(Post(cloud, "/tbusiness/note/getTotalNum", "").json["data"].asInt(), 4);

  // An update that carries deleted 1 brings the note back from the recycle bin. It takes USN 8, so
  // n3 leads the first page again.
  Json::Value back(Json::objectValue);
  back["type"] = kSyncNotes;
  back["updateSync"]["notes"].append(Note("n3"));
  ASSERT_EQ(cloud.Commit(kOpenId, back)["code"].asInt(), 0);
  EXPECT_TRUE(binned().empty());
  EXPECT_EQ(livePage(1), (std::vector<std::string>{"n3", "n1"}));
  EXPECT_EQ(Post(cloud, "/tbusiness/note/getTotalNum", "").json["data"].asInt(), 5);
}

// A benchmark in another process takes the served spans and the requests since its last look;
// its own looks are in neither.
TEST_F(CloudTest, ServedSpansAndRequestsAreTakenOnce) {
  // These two looks empty both lists, so that the counts below cover just the two requests that
  // follow.
  Curl({}, cloud.BaseUrl() + "/standin/served");
  Curl({}, cloud.BaseUrl() + "/standin/requests");
  Post(cloud, "/tbusiness/note/getTotalNum", "");
  Post(cloud, "/tbusiness/sync/getSyncState", R"({"type":0})");
  Http spans = Curl({}, cloud.BaseUrl() + "/standin/served");
  ASSERT_EQ(spans.status, 200);
  ASSERT_EQ(spans.json.size(), 2u) << spans.body;
  // A span is a pair of start and end, and the end can't lie before the start.
  for (const auto& span : spans.json) EXPECT_LE(span[0].asInt64(), span[1].asInt64());
  Http requests = Curl({}, cloud.BaseUrl() + "/standin/requests");
  ASSERT_EQ(requests.json.size(), 2u) << requests.body;
  // Requests are listed in the order in which they were sent here, each with its path, body and
  // headers.
  EXPECT_EQ(requests.json[0]["path"].asString(), "/tbusiness/note/getTotalNum");
  EXPECT_EQ(requests.json[1]["body"].asString(), R"({"type":0})");
  bool signedIn = false;
  // Headers come as a list of name and value pairs, so the sign-in has to be searched for.
  for (const auto& h : requests.json[1]["headers"]) signedIn |= h[0].asString() == "openId" && h[1].asString() == kOpenId;
  EXPECT_TRUE(signedIn);
  // Taking a list empties it. Both are empty now although two looks were made since, which shows
  // that those are not recorded.
  EXPECT_TRUE(Curl({}, cloud.BaseUrl() + "/standin/served").json.empty());
  EXPECT_TRUE(Curl({}, cloud.BaseUrl() + "/standin/requests").json.empty());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
