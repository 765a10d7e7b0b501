// The to-do client against the stand-in cloud: request bodies as sent, and its reading of replies.
#include <json/json.h>

#include <string>
#include <vector>

#include "Plugins/MemoWeave/ToDo/Business/ToDoBusinessClient.h"
#include "outside/cloud/CloudPaths.h"
#include "tests/Plugins/MemoWeave/support/SignedInCloud.h"
#include "tests/support/TestHelpers.h"

using namespace notetest;

using namespace SyncService;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

constexpr int kToDos = 1;
constexpr int kPage = 200;

class ToDoClient : public SignedInCloud<ToDoBusinessClient> {
 protected:
  // Plants a reply for the given path, so it has to be called again before each request that needs
  // one. An empty dataJson leaves the envelope's data unset, and drop names a member to take out
  // of the reply, such as "code" or "data".
  void Envelope(const char* path, int code, const std::string& dataJson, const std::string& drop = "") {
    standin::cloud::CloudFault fault;
    fault.replaceEnvelope = true;
    fault.envelopeCode = code;
    fault.envelopeMsg = "m";
    if (!dataJson.empty()) fault.envelopeData = Parse(dataJson);
    fault.removeMember = drop;
    cloud.SetFault(path, fault, 1);
  }
  int64_t Seed(const std::string& json) { return cloud.SeedElement(kOpenId, kToDos, "toDos", Parse(json)); }
  // The status is passed apart from deleted, so a test can make the two disagree. The content
  // holds a double quote to make the client escape it: c"1 must be sent as c\"1.
  static std::shared_ptr<ToDo> Local(const std::string& guid, int status, int deleted = 1) {
    auto r = std::make_shared<ToDo>();
    r->guid = guid;
    r->localDataStatus = status;
    r->deleted = deleted;
    r->createTime = 10;
    r->updateTime = 20;
    r->content = "c\"1";
    r->bgColor = "red";
    r->type = 1;
    r->sort = 1.5;
    r->reminderTime = 30;
    r->symbolInfo = 2;
    r->noticeType = -1;
    return r;
  }
  // Keeps the list order and ends each entry with a space, so an expected text such as "r:0 d:-1 "
  // needs the trailing one too.
  static std::string Summary(const ToDoList& list) {
    std::string out;
    for (const auto& r : list) out += r->guid + ":" + std::to_string(r->deleted) + " ";
    return out;
  }
};

TEST_F(ToDoClient, GetSyncChunkSendsTheSpacedBodyAndReadsEveryList) {
  Seed(R"({"guid":"a","content":"x","sort":3,"type":"1","updateTime":77})");
  Seed(R"({"guid":"b","deleted":0})");
  Seed(R"({"guid":"c","deleted":-1})");
  ToDoBusinessClient& client = MakeClient(false);
  ToDoList list;
  int64_t updateCount = -1, high = -1;
  // Out-parameters start at -1, so the 3 expected for both must have been written by this call:
  // three seeds, the first of them carrying sequence number 1.
  ASSERT_TRUE(client.SyncGetSyncChunk(BusinessClientModule::ToDoSync, 0, kPage, updateCount, high, list));
  EXPECT_EQ(updateCount, 3);
  EXPECT_EQ(high, 3);
  // The element seeded without a deleted member reads as 1; the other two keep their 0 and -1.
  EXPECT_EQ(Summary(list), "a:1 b:0 c:-1 ");
  const ToDo& a = *list.front();
  EXPECT_EQ(a.content, "x");
  EXPECT_EQ(a.sort, 3.0);
  EXPECT_EQ(a.type, 0);  // a text is no integer
  EXPECT_EQ(a.updateTime, 77);
  EXPECT_EQ(a.updateSequenceNum, 1);
  EXPECT_EQ(a.symbolInfo, -1);
  EXPECT_EQ(a.localDataStatus, 0);
  EXPECT_EQ(a.id, -1);
  auto sent = cloud.RequestsTo(paths::kSyncChunk);
  ASSERT_EQ(sent.size(), 1u);
  // Compared as text rather than as parsed JSON, so the spaces and the member order are part of
  // what is checked.
  EXPECT_EQ(sent[0].body, R"({ "type": 1, "afterUsn": 0, "maxEntries": 200 })");
  EXPECT_EQ(sent[0].Header("token"), kToken);
  EXPECT_EQ(sent[0].Header("openId"), kOpenId);
}

TEST_F(ToDoClient, GetSyncChunkReplies) {
  struct Case {
    const char* name;
    int code;
    const char* data;
    const char* drop;
    int64_t afterUsn;
    bool ok;
    int64_t updateCount;
    int64_t high;
    const char* list;
  };
  const Case cases[] = {
      {"only removals go on from their own mark", 0,
       R"({"updateCount":9,"chunkHighUsn":4,"toDos":[],"remove":{"toDos":[{"guid":"r"}]},"delete":{"toDos":[{"guid":"d"}]}})",
       "", 0, true, 9, 4, "r:0 d:-1 "},
      {"no item ends the paging", 0, R"({"updateCount":9,"chunkHighUsn":4,"toDos":[],"remove":null})", "", 0, true, 9,
       9, ""},
      {"first list wins a guid", 0,
       R"({"updateCount":5,"chunkHighUsn":5,"toDos":[{"guid":"g","deleted":0}],"delete":{"toDos":[{"guid":"g"}]}})", "",
       0, true, 5, 5, "g:1 "},
      {"no chunkHighUsn", 0, R"({"updateCount":5,"toDos":[]})", "", 0, false, 5, -1, ""},
      {"no updateCount", 0, R"({"chunkHighUsn":5,"toDos":[]})", "", 0, false, -1, -1, ""},
      {"code other than 0", 10005, R"({"updateCount":5,"chunkHighUsn":5,"toDos":[{"guid":"x"}]})", "", 0, false, -1, -1,
       ""},
      {"code missing", 0, R"({"updateCount":5,"chunkHighUsn":5,"toDos":[]})", "code", 0, false, -1, -1, ""},
      {"data missing", 0, "", "data", 0, false, -1, -1, ""},
      {"data an array", 0, R"([1])", "", 0, false, -1, -1, ""},
      {"items without progress", 0, R"({"updateCount":9,"chunkHighUsn":3,"toDos":[{"guid":"y"}]})", "", 3, false, 9, 3,
       "y:1 "},
  };
  ToDoBusinessClient& client = MakeClient(false);
  for (const Case& c : cases) {
    Envelope(paths::kSyncChunk, c.code, c.data, c.drop);
    ToDoList list;
    int64_t updateCount = -1, high = -1;
    EXPECT_EQ(client.SyncGetSyncChunk(1, c.afterUsn, kPage, updateCount, high, list), c.ok) << c.name;
    // Checked on failure as well, because it shows how far the reading got: without chunkHighUsn
    // the count 5 is already stored, while without updateCount both stay -1.
    EXPECT_EQ(updateCount, c.updateCount) << c.name;
    EXPECT_EQ(high, c.high) << c.name;
    EXPECT_EQ(Summary(list), c.list) << c.name;
  }
  // A body that is not JSON.
  standin::cloud::CloudFault broken;
  broken.transport.malformedBody = true;
  cloud.SetFault(paths::kSyncChunk, broken, 1);
  ToDoList list;
  int64_t updateCount = -1, high = -1;
  EXPECT_FALSE(client.SyncGetSyncChunk(1, 0, kPage, updateCount, high, list));
  EXPECT_EQ(updateCount, -1);
}

// The same list goes through both calls, so a page is added to what is there instead of replacing
// it. The second page starts from 4, the mark of the first. Its delete entry for g is passed over,
// so g stays 1 and does not turn into -1, and only h is appended.
TEST_F(ToDoClient, AGuidOfALaterPageKeepsTheEarlierRecord) {
  ToDoBusinessClient& client = MakeClient(false);
  ToDoList list;
  int64_t updateCount = 0, high = 0;
  Envelope(paths::kSyncChunk, 0, R"({"updateCount":9,"chunkHighUsn":4,"toDos":[{"guid":"g","content":"first"}]})");
  ASSERT_TRUE(client.SyncGetSyncChunk(1, 0, kPage, updateCount, high, list));
  Envelope(paths::kSyncChunk, 0,
           R"({"updateCount":9,"chunkHighUsn":9,"toDos":[{"guid":"h"}],"delete":{"toDos":[{"guid":"g"}]}})");
  ASSERT_TRUE(client.SyncGetSyncChunk(1, 4, kPage, updateCount, high, list));
  EXPECT_EQ(Summary(list), "g:1 h:1 ");
  EXPECT_EQ(list.front()->content, "first");
}

TEST_F(ToDoClient, CombineSyncBodiesHoldOnlyTheGroupsInUseEachWithTypeAndCount) {
  ToDoBusinessClient& client = MakeClient(false);
  struct Case {
    ToDoList packet;
    const char* body;
  };
  // Status picks the group: 1 createSync, 2 updateSync, 3 remove and 4 delete inside deleteSync,
  // while 0 is sent nowhere. Creates and updates carry the whole record, removals only guids. A
  // create goes out with deleted 1 though the record holds 0; an update keeps its 0. The count 7
  // is repeated in each group and at the top, and an empty packet still sends that outer part.
  const Case cases[] = {
      {{Local("n", 1, 0), Local("d", 4)},
       R"({"createSync":{"lastUpdateCount":7,"toDos":[{"bgColor":"red","content":"c\"1","createTime":10,"deleted":1,"guid":"n","noticeType":-1,"reminderTime":30,"sort":1.5,"symbolInfo":2,"type":1,"updateTime":20}],"type":1},"deleteSync":{"delete":{"toDos":["d"]},"lastUpdateCount":7,"type":1},"lastUpdateCount":7,"type":1})"},
      {{Local("u", 2, 0), Local("r", 3), Local("skip", 0)},
       R"({"deleteSync":{"lastUpdateCount":7,"remove":{"toDos":["r"]},"type":1},"lastUpdateCount":7,"type":1,"updateSync":{"lastUpdateCount":7,"toDos":[{"bgColor":"red","content":"c\"1","createTime":10,"deleted":0,"guid":"u","noticeType":-1,"reminderTime":30,"sort":1.5,"symbolInfo":2,"type":1,"updateTime":20}],"type":1}})"},
      {{}, R"({"lastUpdateCount":7,"type":1})"},
  };
  for (const Case& c : cases) {
    // Requests pile up over the loop, so without this the size check below would fail from the
    // second case on.
    cloud.ClearRequests();
    int64_t count = 7;
    int32_t code = 5;
    std::string response;
    EXPECT_TRUE(client.SyncCombineSync(count, c.packet, code, response));
    auto sent = cloud.RequestsTo(paths::kCombineSync);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, c.body);
  }
  // The stand-in stored the create and the update.
  EXPECT_EQ(cloud.Element(kOpenId, kToDos, "n")["content"].asString(), "c\"1");
  EXPECT_EQ(cloud.Element(kOpenId, kToDos, "u")["deleted"].asInt(), 0);
}

TEST_F(ToDoClient, CombineSyncReplies) {
  struct Case {
    const char* name;
    int code;
    const char* data;
    const char* drop;
    bool ok;
    int32_t outCode;
    int64_t count;
    int statusA;
    int64_t usnA;
    int statusB;
  };
  // In the first row a is confirmed: status 1 becomes 0 and it takes number 11. The unknown zz is
  // ignored, and b, named without a number, keeps status 2. An empty object is a success that
  // confirms nothing and leaves the count at 7, whereas an array or missing data fails with code
  // -1. A server code is handed on unchanged.
  const Case cases[] = {
      {"confirms one of two", 0, R"({"updateCount":12,"toDos":[{"guid":"a","updateSequenceNum":11},{"guid":"zz","updateSequenceNum":3},{"guid":"b"}]})",
       "", true, 0, 12, 0, 11, 2},
      {"empty data", 0, R"({})", "", true, 0, 7, 1, 0, 2},
      {"data an array", 0, R"([])", "", false, -1, 7, 1, 0, 2},
      {"data missing", 0, "", "data", false, -1, 7, 1, 0, 2},
      {"server code", 50300, R"({"uniqueKey":"a"})", "", false, 50300, 7, 1, 0, 2},
      {"code missing", 0, R"({"updateCount":12})", "code", false, -1, 7, 1, 0, 2},
  };
  ToDoBusinessClient& client = MakeClient(false);
  for (const Case& c : cases) {
    Envelope(paths::kCombineSync, c.code, c.data, c.drop);
    ToDoList packet = {Local("a", 1), Local("b", 2)};
    int64_t count = 7;
    int32_t code = 99;
    std::string response;
    EXPECT_EQ(client.SyncCombineSync(count, packet, code, response), c.ok) << c.name;
    EXPECT_EQ(code, c.outCode) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_EQ(packet.front()->localDataStatus, c.statusA) << c.name;
    EXPECT_EQ(packet.front()->updateSequenceNum, c.usnA) << c.name;
    EXPECT_EQ(packet.back()->localDataStatus, c.statusB) << c.name;
    // The response text has to reach the caller on a refusal too, as it names the record the
    // server objected to.
    if (c.code == 50300) {
      EXPECT_NE(response.find("uniqueKey"), std::string::npos);
    }
  }
  standin::cloud::CloudFault broken;
  broken.transport.malformedBody = true;
  cloud.SetFault(paths::kCombineSync, broken, 1);
  ToDoList packet = {Local("a", 1)};
  int64_t count = 7;
  int32_t code = 99;
  std::string response;
  EXPECT_FALSE(client.SyncCombineSync(count, packet, code, response));
  EXPECT_EQ(code, -1);
}

// The client is built directly here instead of by MakeClient. The code starts at 0, so the -1
// below proves that it was written, and the empty request log proves that the calls failed before
// anything was sent.
TEST_F(ToDoClient, WithoutTheTransferModuleEveryRequestFailsUnsent) {
  ToDoBusinessClient client;  // InitCurl never ran
  ToDoList list;
  int64_t updateCount = -1, high = -1;
  EXPECT_FALSE(client.SyncGetSyncChunk(1, 0, kPage, updateCount, high, list));
  ToDoList packet = {Local("a", 1)};
  int32_t code = 0;
  std::string response;
  EXPECT_FALSE(client.SyncCombineSync(updateCount, packet, code, response));
  EXPECT_EQ(code, -1);
  EXPECT_TRUE(cloud.Requests().empty());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
