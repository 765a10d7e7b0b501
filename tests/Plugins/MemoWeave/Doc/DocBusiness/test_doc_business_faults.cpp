// Every document request under the cloud's and the network's faults: the call fails, and the
// caller's list, counters and elements stay as they were but for the code the reply carried.
// Time-outs run in a copy of this program whose transfer module gives up after 1 s.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>

#include "tests/Plugins/MemoWeave/support/DocServerFixture.h"
#include "tests/support/ShortTimeoutCopy.h"

namespace {
namespace OLMAR_UNITY_ID {

using SyncService::DocumentList;
using notetest::DocPtr;
using standin::cloud::CloudFault;
namespace docpaths = notetest::docpaths;
namespace paths = standin::cloud::paths;

// Only the presence of this environment variable counts. It tells the test at the end of the file
// that it is running inside the copy.
const char* const kChildMark = "DOC_BUSINESS_TIMEOUT_CHILD";
// Has to match the suite and name of that test exactly, because the copy is started with it;
// renaming one means renaming the other.
const char* const kTimeoutTest = "DocBusinessFaults.EveryCallFailsOnATimeOut";
const char* const kDefaultTime = "2010-6-7 00:00:00.000";
// More documents than one page holds, so the feed needs a second page: 50 entries first, then the
// remaining 10.
constexpr int kSeeded = 60;
constexpr int kPage = 50;
// An element's code before the call; kept where no reply was read.
constexpr int kCodeBefore = 77;
// Stands for "the code is as before" in the rows. It must differ from every code a reply can leave
// there, such as 0, -1 and 10002.
constexpr int kKept = -1000;

enum class Call { Chunk, Get, Batch, Create, Update, Recycle, Delete };

const char* NameOf(Call c) {
  switch (c) {
    case Call::Chunk: return "getSyncChunk at page 2";
    case Call::Get: return "document/get";
    case Call::Batch: return "getBatch";
    case Call::Create: return "createSync";
    case Call::Update: return "updateSync";
    case Call::Recycle: return "deleteSync, recycle bin";
    case Call::Delete: return "deleteSync, for good";
  }
  // Reached only by a value outside the enumeration. Having no default lets the compiler point out
  // a case that was forgotten.
  return "";
}

const char* PathOf(Call c) {
  switch (c) {
    case Call::Chunk: return paths::kSyncChunk;
    case Call::Get: return docpaths::kGet;
    case Call::Batch: return docpaths::kGetBatch;
    case Call::Create: return docpaths::kCreateSync;
    case Call::Update: return docpaths::kUpdateSync;
    // Both kinds of delete use one path; the element's status tells them apart.
    default: return docpaths::kDeleteSync;
  }
}

CloudFault Malformed() {
  CloudFault f;
  f.transport.malformedBody = true;
  return f;
}
CloudFault NonObjectRoot() {
  CloudFault f;
  f.nonObjectRoot = true;
  return f;
}
// The member is named by its path from the root, such as "data.type", or "data" for the whole
// part.
CloudFault Without(const char* member) {
  CloudFault f;
  f.removeMember = member;
  return f;
}

class DocBusinessFaults : public notetest::DocServerFixture {
 protected:
  void SetUp() override {
    DocServerFixture::SetUp();
    // The cloud's time is the account's start value, so a reply that may set it shows no change.
    cloud.SetDocumentTime(kDefaultTime);
    for (int i = 0; i < kSeeded; ++i) SeedDoc("s" + std::to_string(i));
    Local().maxEntries = kPage;
  }

  // Runs the call with fault on its request (page 2 of the feed) and checks that nothing of the
  // caller's changed but the element's code, which becomes code (kKept: unchanged). The result.
  bool RunFaulted(Call call, const CloudFault& fault, int code, int row) {
    // A new guid for every run keeps a create or delete from meeting the document of an earlier
    // row.
    const std::string guid = "u" + std::to_string(row);
    // The batch reads its code for itself and leaves the elements' codes alone.
    if (call == Call::Batch) code = kKept;
    // The record starts level with the cloud's current count, so a change found afterwards comes
    // from the call under test.
    Local().documentUSN = cloud.UpdateCount(notetest::kOpenId, standin::cloud::kSyncDocuments);
    Local().lastSyncTime = kDefaultTime;
    const int64_t usnBefore = Local().documentUSN;
    bool ok = false;
    // The first page is read without a fault, so list, count and high hold real values when the
    // second request fails. That call must neither add to the 50 entries nor move a counter,
    // although high is both its starting point and one of its outputs. There is no element here,
    // so the expected code is not used.
    if (call == Call::Chunk) {
      Local().documentUSN = 0;
      DocumentList list;
      long long count = 0, high = 0;
      // This set is shared by all workers and would otherwise still hold the guids of earlier
      // runs.
      SyncService::DocBServerWorker::m_syncGUIDS.clear();
      EXPECT_TRUE(server.GetSyncChunk(0, kPage, count, high, list));
      EXPECT_EQ(list.size(), static_cast<std::size_t>(kPage));
      const long long countBefore = count, highBefore = high;
      cloud.SetFault(PathOf(call), fault, 1);
      ok = server.GetSyncChunk(high, kPage, count, high, list);
      EXPECT_EQ(list.size(), static_cast<std::size_t>(kPage));
      EXPECT_EQ(count, countBefore);
      EXPECT_EQ(high, highBefore);
      EXPECT_EQ(Local().documentUSN, 0);
      return ok;
    }
    // The two reads need a document the cloud has, so they use the seeded "s0".
    DocPtr d = MakeDoc(call == Call::Get || call == Call::Batch ? "s0" : guid, 0, 33);
    d->name = "keep";
    d->updateSequenceNum = 3;
    d->errorCode = kCodeBefore;
    // The status selects the operation: 21 creates, 22 updates, 23 moves to the recycle bin and 24
    // deletes for good. It must fit the path that gets the fault, or the fault would wait for a
    // request that is not made.
    d->localDataStatus = call == Call::Create ? 21 : call == Call::Update ? 22 : call == Call::Recycle ? 23
                       : call == Call::Delete ? 24 : 33;
    cloud.SetFault(PathOf(call), fault, 1);
    if (call == Call::Get) {
      ok = server.GetDocumentInfo(d);
    } else if (call == Call::Batch) {
      // The list holds the same pointer, so the checks on d below see whatever the batch did to
      // its element.
      DocumentList list = {d};
      ok = server.GetCloudDocInfos(list, true);
      EXPECT_EQ(list.size(), 1u);
    } else if (call == Call::Create || call == Call::Update) {
      // One method serves both; it reads the status to choose between createSync and updateSync.
      ok = server.SyncCreateSync(d);
    } else {
      ok = server.SyncDeleteSync(d);
    }
    EXPECT_EQ(d->name, "keep");
    // A delete that stands takes its document's new USN.
    if (!ok) {
      EXPECT_EQ(d->updateSequenceNum, 3);
    }
    EXPECT_EQ(d->errorCode, code == kKept ? kCodeBefore : code);
    // This holds even for a delete that stands, because its reply carried no count to take over.
    EXPECT_EQ(Local().documentUSN, usnBefore);
    EXPECT_EQ(Local().lastSyncTime, kDefaultTime);
    return ok;
  }
};

TEST_F(DocBusinessFaults, EveryCallFailsAndKeepsWhatTheCallerHeld) {
  const Json::Value wrongData = Parse("[1]");
  const Json::Value objectData = Parse(R"({"guid":"s0"})");
  struct Row {
    const char* name;
    CloudFault fault;
    int code;                 // the element's code afterwards
    std::vector<Call> calls;  // those the row applies to
    bool ok = false;
  };
  const std::vector<Call> all = {Call::Chunk, Call::Get, Call::Batch, Call::Create,
                                 Call::Update, Call::Recycle, Call::Delete};
  // The code shows how far reading got. Without a readable envelope it stays as it was, a root
  // that is no object gives -1, and an error envelope gives its own code. With wrong or missing
  // data it is 0 although the call fails, so a 0 in the element does not prove success; only the
  // return value does.
  const std::vector<Row> rows = {
      {"HTTP 401", notetest::Status(401), kKept, all},
      {"HTTP 500", notetest::Status(500), kKept, all},
      {"an error envelope", notetest::Answer(10002, objectData), 10002, all},
      {"malformed JSON", Malformed(), kKept, all},
      {"a root that is no object", NonObjectRoot(), -1, all},
      {"data of another type", notetest::Answer(0, wrongData), 0,
       {Call::Chunk, Call::Get, Call::Create, Call::Update, Call::Recycle, Call::Delete}},
      {"getBatch: data an object", notetest::Answer(0, objectData), 0, {Call::Batch}},
      {"getSyncChunk: remove of another type",
       notetest::Answer(0, Parse(R"({"updateCount":60,"chunkHighUsn":60,"type":2,"remove":[1]})")), 0, {Call::Chunk}},
      {"getSyncChunk: delete of another type",
       notetest::Answer(0, Parse(R"({"updateCount":60,"chunkHighUsn":60,"type":2,"delete":"x"})")), 0, {Call::Chunk}},
      {"no updateCount", Without("data.updateCount"), 0, {Call::Chunk, Call::Create, Call::Update}},
      {"no chunkHighUsn", Without("data.chunkHighUsn"), 0, {Call::Chunk}},
      {"no type", Without("data.type"), 0, {Call::Chunk}},
      {"no data", Without("data"), 0, all},
      {"updateCount below chunkHighUsn",
       notetest::Answer(0, Parse(R"({"updateCount":100,"chunkHighUsn":120,"type":2})")), 0, {Call::Chunk}},
      {"a body cut mid-way", notetest::Cut(), kKept, all},
      // The Part keeps these optional for deletes: the call stands, no count is taken.
      {"deleteSync: no updateCount", Without("data.updateCount"), 0, {Call::Recycle, Call::Delete}, true},
  };
  int row = 0;
  for (const Row& r : rows) {
    for (Call call : r.calls) {
      SCOPED_TRACE(std::string(r.name) + " at " + NameOf(call));
      // A fault that was not used up must not hit the next call.
      cloud.ClearFaults();
      EXPECT_EQ(RunFaulted(call, r.fault, r.code, ++row), r.ok);
    }
  }
  // Comes from the row with an updateCount of 100 and a chunkHighUsn of 120: the page claims to
  // reach beyond the last change, so it is refused as a whole.
  EXPECT_TRUE(notetest::LogHas("updateCount < chunkHighUsn"));
  EXPECT_TRUE(notetest::LogHas("SyncDeleteSync , not find data key"));
  EXPECT_TRUE(notetest::LogHas("DocumentGet has not data"));
  // Replies are logged by their envelope, never whole: they carry the account's documents.
  EXPECT_EQ(notetest::LogText().find("key-s0"), std::string::npos);
}

// In the copy: one line per call, read by the parent.
void RunTimeoutsInCopy(notetest::DocServerFixture& f) {
  CloudFault slow;
  // The answer comes later than the copy is willing to wait, so the transfer gives up before any
  // reply is read.
  slow.transport.delayMs = shorttimeout::kSlowAnswerMs;
  std::ostringstream out;
  {
    DocumentList list;
    long long count = 0, high = 0;
    bool first = f.server.GetSyncChunk(0, kPage, count, high, list);
    f.cloud.SetFault(paths::kSyncChunk, slow, 1);
    bool second = f.server.GetSyncChunk(high, kPage, count, high, list);
    // The two results are printed side by side, so "chunk=10" means that the first page succeeded
    // and the second failed, not ten.
    out << "result chunk=" << first << second << " list=" << list.size() << " count=" << count << " high=" << high
        << "\n";
  }
  auto element = [](const std::string& guid, int status) {
    DocPtr d = notetest::DocServerFixture::MakeDoc(guid, 0, status);
    d->errorCode = kCodeBefore;
    d->name = "keep";
    return d;
  };
  // Each status has to lead to the path beside it, since the slow answer is set for that path
  // alone.
  const struct {
    const char* name;
    const char* path;
    std::function<bool(const DocPtr&)> call;
    int status;
  } calls[] = {
      {"get", docpaths::kGet, [&f](const DocPtr& d) { return f.server.GetDocumentInfo(d); }, 33},
      {"batch", docpaths::kGetBatch,
       [&f](const DocPtr& d) {
         DocumentList l = {d};
         return f.server.GetCloudDocInfos(l, true);
       },
       33},
      {"create", docpaths::kCreateSync, [&f](const DocPtr& d) { return f.server.SyncCreateSync(d); }, 21},
      {"update", docpaths::kUpdateSync, [&f](const DocPtr& d) { return f.server.SyncCreateSync(d); }, 22},
      {"delete", docpaths::kDeleteSync, [&f](const DocPtr& d) { return f.server.SyncDeleteSync(d); }, 24},
  };
  for (const auto& c : calls) {
    const long long usn = f.Local().documentUSN;
    DocPtr d = element("s0", c.status);
    f.cloud.SetFault(c.path, slow, 1);
    const bool ok = c.call(d);
    // The counter is printed as a difference, so the expected line does not depend on how many
    // documents were seeded.
    out << "result " << c.name << "=" << ok << " code=" << d->errorCode << " name=" << d->name
        << " usn=" << (f.Local().documentUSN - usn) << "\n";
  }
  // The lines are gathered first and written in one go, so other output is less likely to fall
  // between them. The parent picks them out by the word "result" at the start.
  std::cout << out.str() << std::flush;
}

TEST_F(DocBusinessFaults, EveryCallFailsOnATimeOut) {
  // The same test runs in both processes. This branch does the work in the copy and must return,
  // or the copy would start another copy of itself.
  if (std::getenv(kChildMark)) {
    RunTimeoutsInCopy(*this);
    return;
  }
  const std::string folder = shorttimeout::CopyBeside(testsupport::SelfName());
  std::string out;
  // The copy has to end with 0, so a failed check inside it fails here too, with its output shown.
  ASSERT_EQ(shorttimeout::RunCopy(folder, testsupport::SelfName(), kTimeoutTest, {std::string(kChildMark) + "=1"},
                                  &out),
            0)
      << out;
  // A code of 77 is the one set before the call, which shows that no reply was read. The feed
  // keeps the count and position of its first page.
  const std::vector<std::string> expected = {
      "chunk=10 list=50 count=60 high=50", "get=0 code=77 name=keep usn=0",   "batch=0 code=77 name=keep usn=0",
      "create=0 code=77 name=keep usn=0",  "update=0 code=77 name=keep usn=0", "delete=0 code=77 name=keep usn=0"};
  EXPECT_EQ(shorttimeout::ResultLines(out), expected) << out;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
