// Telling the cloud of created, changed, recycled and deleted documents: the bodies as the
// server reads them, what the replies write back, and the account's count when another client
// commits between two calls.
#include <gtest/gtest.h>

#include "tests/Plugins/MemoWeave/support/DocServerFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using SyncService::DocumentList;
using notetest::DocPtr;
namespace docpaths = notetest::docpaths;

// The cloud is set to report this time with its replies. It differs from the default below, so a
// test can see whether a call stored it.
const char* const kCloudTime = "2031-05-10 12:00:00.000";
const char* const kDefaultTime = "2010-6-7 00:00:00.000";

class DocUploadCalls : public notetest::DocServerFixture {
 protected:
  void SetUp() override {
    DocServerFixture::SetUp();
    cloud.SetDocumentTime(kCloudTime);
  }
  // A live element with a quoted name, to show escaping in the body, and a size beyond 32 bits.
  static DocPtr Sample(const std::string& guid, int localDataStatus) {
    DocPtr d = MakeDoc(guid, 1, localDataStatus);
    d->createTime = 1000;
    d->updateTime = 2000;
    d->name = "a \"b\".pdf";
    d->mime = "application/pdf";
    d->documentKey = "k";
    d->domainAddr = "d";
    d->documentSize = 3000000000LL;
    return d;
  }
};

// The cases build on each other and must stay in this order: all act on document A, and each
// lastUpdateCount is the account's USN left by the case before. The code picks the call: 21
// creates, 22 and 36 update, 23 moves to the recycle bin and 24 deletes. With code 0 a delete
// request still goes out, but with neither list in it.
TEST_F(DocUploadCalls, BodiesAsTheServerReadsThem) {
  // The document as it is sent. Its USN, errorCode and localDataStatus are local matters and do
  // not appear.
  const std::string document =
      R"({"createTime":1000,"deleted":1,"documentKey":"k","documentSize":3000000000,"domainAddr":"d",)"
      R"("guid":"A","mime":"application/pdf","name":"a \"b\".pdf","updateTime":2000})";
  struct Case {
    int localDataStatus;
    bool remove;  // deleteSync
    const char* path;
    std::string body;
    long long usnAfter;
    // The state of A in the cloud after the call: 1 live, 0 recycle bin, -1 deleted.
    int cloudDeleted;
  } cases[] = {
      {21, false, docpaths::kCreateSync, R"({"documents":[)" + document + R"(],"lastUpdateCount":0,"type":2})", 1, 1},
      {22, false, docpaths::kUpdateSync, R"({"documents":[)" + document + R"(],"lastUpdateCount":1,"type":2})", 2, 1},
      {36, false, docpaths::kUpdateSync, R"({"documents":[)" + document + R"(],"lastUpdateCount":2,"type":2})", 3, 1},
      {23, true, docpaths::kDeleteSync,
       R"({"lastUpdateCount":3,"remove":{"documents":[{"guid":"A","updateTime":2000}],"lastUpdateCount":3,"type":2},"type":2})",
       4, 0},
      {24, true, docpaths::kDeleteSync, R"({"delete":{"documents":["A"]},"lastUpdateCount":4,"type":2})", 5, -1},
      {0, true, docpaths::kDeleteSync, R"({"lastUpdateCount":5,"type":2})", 5, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.localDataStatus);
    cloud.ClearRequests();
    // The time is reset so that each call has to store it anew. documentUSN is left as it is,
    // because the next body depends on it.
    Local().lastSyncTime = kDefaultTime;
    DocPtr d = Sample("A", c.localDataStatus);
    // A value no reply gives. It stays for code 0, where the reply lists no document to take a USN
    // from.
    d->updateSequenceNum = -7;
    d->errorCode = 3;
    EXPECT_TRUE(c.remove ? server.SyncDeleteSync(d) : server.SyncCreateSync(d));
    const auto requests = cloud.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, c.path);
    EXPECT_EQ(requests[0].body, c.body);
    EXPECT_EQ(Local().documentUSN, c.usnAfter);
    EXPECT_EQ(Local().lastSyncTime, kCloudTime);
    EXPECT_EQ(d->errorCode, 0);
    // The call that changed nothing in the cloud lists no document.
    EXPECT_EQ(d->updateSequenceNum, c.localDataStatus == 0 ? -7 : c.usnAfter);
    EXPECT_EQ(cloud.Element(notetest::kOpenId, standin::cloud::kSyncDocuments, "A")["deleted"].asInt(),
              c.cloudDeleted);
  }
}

// The account stands at USN 10. A count of 11 can hold just our own change and is stored together
// with the time; at 15 both stay as they were, yet the call succeeds. Create and update need a
// numeric updateCount and a currentTime and otherwise fail without writing the listed USN. Delete
// accepts a reply without them.
TEST_F(DocUploadCalls, RepliesAsTheyAreRead) {
  struct Case {
    const char* name;
    bool remove;
    standin::cloud::CloudFault reply;
    bool ok;
    long long documentUSN;
    const char* lastSyncTime;
    long long usn;
    int errorCode;
  } cases[] = {
      {"another document listed only", false,
       notetest::Answer(0, Parse(R"({"updateCount":11,"currentTime":"T","documents":[{"guid":"other","updateSequenceNum":9}]})")),
       true, 11, "T", 3, 0},
      {"the guid twice: the first wins, unreadable entries skipped", false,
       notetest::Answer(0, Parse(R"({"updateCount":11,"currentTime":"T","documents":[{"guid":"A"},
           {"guid":"A","updateSequenceNum":"5"},{"guid":"A","updateSequenceNum":20},{"guid":"A","updateSequenceNum":30}]})")),
       true, 11, "T", 20, 0},
      {"a count beyond ours plus one holds another client's change", false,
       notetest::Answer(0, Parse(R"({"updateCount":15,"currentTime":"T"})")), true, 10, "T", 3, 0},
      {"data {}", false, notetest::Answer(0, Json::Value(Json::objectValue)), false, 10, kDefaultTime, 3, 0},
      {"a count without a time changes no count", false,
       notetest::Answer(0, Parse(R"({"updateCount":11,"documents":[{"guid":"A","updateSequenceNum":11}]})")), false,
       10, kDefaultTime, 3, 0},
      {"a count as text", false, notetest::Answer(0, Parse(R"({"updateCount":"11","currentTime":"T"})")), false, 10,
       kDefaultTime, 3, 0},
      {"a refusal", false, notetest::Answer(10002, Parse(R"({"updateCount":11,"currentTime":"T"})")), false, 10,
       kDefaultTime, 3, 10002},
      {"delete, data {}", true, notetest::Answer(0, Json::Value(Json::objectValue)), true, 10, kDefaultTime, 3, 0},
      {"delete, every member", true,
       notetest::Answer(0, Parse(R"({"updateCount":11,"currentTime":"T","documents":[{"guid":"A","updateSequenceNum":11}]})")),
       true, 11, "T", 11, 0},
      {"delete, members of other types skipped", true,
       notetest::Answer(0, Parse(R"({"updateCount":"11","currentTime":5,"documents":{"guid":"A"}})")), true, 10,
       kDefaultTime, 3, 0},
      {"delete, a count beyond ours plus one", true, notetest::Answer(0, Parse(R"({"updateCount":12})")), true, 10,
       kDefaultTime, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Local().documentUSN = 10;
    Local().lastSyncTime = kDefaultTime;
    // The scripted path must match the code given to the element below: 22 goes to updateSync, 23
    // to deleteSync.
    cloud.SetFault(c.remove ? docpaths::kDeleteSync : docpaths::kUpdateSync, c.reply, 1);
    DocPtr d = Sample("A", c.remove ? 23 : 22);
    d->updateSequenceNum = 3;
    // Each case overwrites the 99 with the reply's code. When the reply is accepted but its data
    // is unusable, that code is 0 while the call returns false, so errorCode alone does not show
    // success.
    d->errorCode = 99;
    EXPECT_EQ(c.remove ? server.SyncDeleteSync(d) : server.SyncCreateSync(d), c.ok);
    EXPECT_EQ(Local().documentUSN, c.documentUSN);
    EXPECT_EQ(Local().lastSyncTime, c.lastSyncTime);
    EXPECT_EQ(d->updateSequenceNum, c.usn);
    EXPECT_EQ(d->errorCode, c.errorCode);
  }
  EXPECT_TRUE(notetest::LogHas("data has not updateCount"));
  EXPECT_TRUE(notetest::LogHas("data has not currentTime"));
}

// The USNs become A 1, foreign 2 and B 3. The reply to B reports a count of 3 where 2 would be
// ours alone, so the account stays at 1 and the next feed begins there. Moving on to 3 would skip
// foreign for good. The price is that B, our own change, is pulled once more.
TEST_F(DocUploadCalls, ACommitOfAnotherClientBetweenTwoCallsIsStillPulled) {
  Json::Value packet = Parse(R"({"type":2,"createSync":{"documents":[{"guid":"foreign","name":"f.pdf"}]}})");
  cloud.CommitAfter(docpaths::kCreateSync, 1, notetest::kOpenId, packet);
  EXPECT_TRUE(server.SyncCreateSync(Sample("A", 21)));
  EXPECT_EQ(Local().documentUSN, 1);
  DocPtr b = Sample("B", 21);
  EXPECT_TRUE(server.SyncCreateSync(b));
  // The document's own USN is taken from the reply even though the account's count is not.
  EXPECT_EQ(b->updateSequenceNum, 3);
  EXPECT_EQ(Local().documentUSN, 1);

  DocumentList list;
  long long count = 0, high = 0;
  ASSERT_TRUE(PageFeed(list, count, high));
  EXPECT_EQ(notetest::GuidCodes(list), (std::vector<std::string>{"foreign:52", "B:52"}));
  EXPECT_EQ(count, 3);
}

TEST_F(DocUploadCalls, AWorkerWithoutItsModuleSendsNothing) {
  // Built without a module, unlike the fixture's server. The element and the list are valid, so
  // each refusal below comes from the worker itself.
  SyncService::DocBServerWorker empty;
  DocPtr d = Sample("A", 21);
  DocumentList list = {d};
  long long count = 1, high = 2;
  EXPECT_FALSE(empty.SyncCreateSync(d));
  EXPECT_FALSE(empty.SyncDeleteSync(d));
  EXPECT_FALSE(empty.GetDocumentInfo(d));
  EXPECT_FALSE(empty.GetCloudDocInfos(list, false));
  EXPECT_FALSE(empty.GetSyncChunk(0, 50, count, high, list));
  EXPECT_FALSE(empty.GetBeforeSyncChunk(10, 50, list));
  EXPECT_TRUE(cloud.Requests().empty());
  // The outputs keep the caller's values when nothing could be asked.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(high, 2);
}

TEST_F(DocUploadCalls, WithoutAnAccountRecordOrAnElementNothingIsSent) {
  auto& helper = SyncService::DocAccountHelper::instance();
  // The helper is one shared instance, so its user has to be put back. The checks in between are
  // EXPECTs for that reason: a failing ASSERT would leave the test early and later tests would run
  // without an account.
  const std::shared_ptr<SyncService::User> saved = helper.m_localUser;
  helper.m_localUser.reset();
  DocumentList list;
  long long count = 1, high = 2;
  EXPECT_FALSE(server.SyncCreateSync(Sample("A", 21)));
  EXPECT_FALSE(server.SyncDeleteSync(Sample("A", 24)));
  EXPECT_FALSE(server.GetSyncChunk(0, 50, count, high, list));
  // Restored before the null elements are tried, so that those refusals are due to the element and
  // not to the missing account.
  helper.m_localUser = saved;
  EXPECT_FALSE(server.SyncCreateSync(nullptr));
  EXPECT_FALSE(server.SyncDeleteSync(nullptr));
  EXPECT_FALSE(server.GetDocumentInfo(nullptr));
  list.push_back(nullptr);
  // The list holds one null element and nothing else. It is passed over, which leaves nothing to
  // ask for.
  EXPECT_FALSE(server.GetCloudDocInfos(list, false));
  EXPECT_TRUE(cloud.Requests().empty());
  EXPECT_EQ(count, 1);
  EXPECT_EQ(high, 2);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
