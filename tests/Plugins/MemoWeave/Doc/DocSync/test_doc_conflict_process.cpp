// A pass's final actions: the same-guid table (a changed file pairing as a modify), renamed cloud
// documents whose name a local one holds, the first pass, the sign-out pass that downloads
// nothing, and the bytes and guids the pass logs.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"
#include "Plugins/MemoWeave/Doc/DocPool/UploadDoc.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocConflict.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSyncProxy.h"
#include "Plugins/MemoWeave/Doc/DocSyncParam.h"
#include "tests/Plugins/MemoWeave/support/DocServerFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using notetest::DocPtr;
using SyncService::Doc_Sync_Param;

// 2026-12-18 09:30:05 UTC.
constexpr long long kPassMs = 1797586205000LL;

// These tests feed hand-built cloud and local lists to DocConflict, step by step and then through
// Process, which settles matching guids, renames clashing cloud documents and adds up the bytes to
// move. Results are read from the Document objects themselves, since the steps rewrite action,
// name and time in place. Renames also pass through the DocSyncProxy singleton, whose cache the
// fixture empties around a test. A fixed clock makes the stamp in a new name predictable.
class DocConflictTest : public notetest::DocServerFixture {
 public:
  // The stored count of 7 matters: with 0, a poll turns into a first sync, as the first case of
  // PassKindsAndTotals shows.
  void SetUp() override {
    DocServerFixture::SetUp();
    SyncService::DocSyncProxy::instance().ClearQueue();
    SyncService::DocConflict::SetClock([] { return kPassMs; });
    Local().documentUSN = 7;
  }
  // The clock and the proxy queue are static state that outlives the fixture, so both are reset
  // here or they would leak into the next test.
  void TearDown() override {
    SyncService::DocConflict::SetClock(nullptr);
    SyncService::DocSyncProxy::instance().ClearQueue();
    DocServerFixture::TearDown();
  }
  // The action is the code the tests read back as localDataStatus: 52 to 54 on the cloud side, 1
  // to 5 on the local side. The default deleted value of 1 makes a live document.
  static DocPtr Doc(const std::string& guid, int action, int deleted = 1, const std::string& name = "n.pdf",
                    int size = 0) {
    DocPtr d = MakeDoc(guid, deleted, action);
    d->name = name;
    d->documentSize = size;
    return d;
  }
  // What the upload cache hands to the next pass, as "guid:action".
  static std::vector<std::string> UploadCache() {
    std::vector<std::string> out;
    std::list<DocPtr> list;
    auto& proxy = SyncService::DocSyncProxy::instance();
    SyncService::UploadDoc up;
    // The proxy is lent an UploadDoc that lives on this stack frame, so the pointer must go back
    // to null before returning or the singleton would keep a dangling one.
    proxy.m_uploadDoc = &up;
    proxy.GetUploadQueueData(list);
    proxy.m_uploadDoc = nullptr;
    for (const DocPtr& d : list) out.push_back(d->guid + ":" + std::to_string(d->localDataStatus));
    return out;
  }
  // Changes the given document and returns the same pointer, so a time can be set inside a table
  // row.
  static DocPtr Timed(DocPtr d, long long updateTime) {
    d->updateTime = updateTime;
    return d;
  }
  SyncService::DocConflict conflict;
};

// In each row one side wins and the other ends with 20 (local) or 30 (cloud). The cloud usually
// wins with its action less 20, as 52 gives 32. The local side wins when it holds 3 or 4 against
// 52, or 4 against 53, and then keeps its action plus 20, so 52 against 3 gives 30 and 23. A cloud
// 54 beats all five local actions. Local 5 gives the same results as local 2.
TEST_F(DocConflictTest, SameGuidTable) {
  struct Case {
    int cloud, local, cloudFinal, localFinal;
  } cases[] = {
      {52, 1, 32, 20}, {52, 2, 32, 20}, {52, 5, 32, 20}, {52, 3, 30, 23}, {52, 4, 30, 24},
      {53, 1, 33, 20}, {53, 2, 33, 20}, {53, 3, 33, 20}, {53, 5, 33, 20}, {53, 4, 30, 24},
      {54, 1, 34, 20}, {54, 2, 34, 20}, {54, 3, 34, 20}, {54, 4, 34, 20}, {54, 5, 34, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cloud) + " against " + std::to_string(c.local));
    Doc_Sync_Param param(SyncService::DOC_POLL_SYNC);
    DocPtr cloud = Doc("g", c.cloud), local = Doc("g", c.local);
    param.request.cloudList = {cloud};
    param.request.localList = {local};
    conflict.HandSameGuidConflicts(param);
    EXPECT_EQ(cloud->localDataStatus, c.cloudFinal);
    EXPECT_EQ(local->localDataStatus, c.localFinal);
    // The mark goes on the cloud document whichever side wins; what matters is that a local one
    // with the same guid was found.
    EXPECT_TRUE(cloud->settledAgainstLocal);
    EXPECT_EQ(param.response.conflictGuids, std::set<std::string>{"g"});
  }
}

// Without a partner, cloud actions drop by 20 and local ones rise by 20, except local 5, which
// becomes 36. A cloud document that already carries a final action, here 32, passes through
// unchanged.
TEST_F(DocConflictTest, UnmatchedDocumentsTakeTheirPlainActions) {
  Doc_Sync_Param param(SyncService::DOC_POLL_SYNC);
  // Guids differing in case are different documents here.
  param.request.cloudList = {Doc("c52", 52), Doc("c53", 53), Doc("c54", 54), Doc("cache", 32), Doc("G", 52)};
  param.request.localList = {Doc("l1", 1), Doc("l2", 2), Doc("l3", 3), Doc("l4", 4), Doc("l5", 5), Doc("g", 2)};
  conflict.HandSameGuidConflicts(param);
  EXPECT_EQ(notetest::GuidCodes(param.request.cloudList),
            (std::vector<std::string>{"c52:32", "c53:33", "c54:34", "cache:32", "G:32"}));
  EXPECT_EQ(notetest::GuidCodes(param.request.localList),
            (std::vector<std::string>{"l1:21", "l2:22", "l3:23", "l4:24", "l5:36", "g:22"}));
  EXPECT_TRUE(param.response.conflictGuids.empty());
  for (const DocPtr& d : param.request.cloudList) EXPECT_FALSE(d->settledAgainstLocal);
}

// A rename needs both documents live, names equal to the letter, and guids that differ by more
// than case. The stamp goes before the extension, so Plan.docx becomes Plan(20261218-093005).docx.
// The guid comparison here ignores case, unlike the one in HandSameGuidConflicts, where g and G
// stay apart.
TEST_F(DocConflictTest, SameNameRenamesTheCloudDocumentOnce) {
  // The stamp is a calendar time, so the zone is pinned to make kPassMs read as 093005 on any
  // machine.
  notetest::ScopedTimeZone tz("UTC");
  struct Case {
    const char* name;
    DocPtr cloud;
    std::vector<DocPtr> local;
    std::string newName;  // empty: unchanged
  } cases[] = {
      {"live on both sides", Doc("A", 52, 1, "Plan.docx"), {Doc("B", 1, 1, "Plan.docx")},
       "Plan(20261218-093005).docx"},
      {"two local holders, one rename", Doc("A", 52, 1, "Plan.docx"),
       {Doc("B", 1, 1, "Plan.docx"), Doc("C", 2, 1, "Plan.docx")}, "Plan(20261218-093005).docx"},
      {"no extension keeps the dot", Doc("A", 52, 1, "report"), {Doc("B", 1, 1, "report")},
       "report(20261218-093005)."},
      {"guids differing in case are one document", Doc("abc", 52, 1, "Plan.docx"), {Doc("ABC", 2, 1, "Plan.docx")},
       ""},
      {"local side recycled", Doc("A", 52, 1, "Plan.docx"), {Doc("B", 3, 0, "Plan.docx")}, ""},
      {"cloud side recycled", Doc("A", 53, 0, "Plan.docx"), {Doc("B", 1, 1, "Plan.docx")}, ""},
      {"names differ in case", Doc("A", 52, 1, "plan.docx"), {Doc("B", 1, 1, "Plan.docx")}, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc_Sync_Param param(SyncService::DOC_POLL_SYNC);
    // The names are copied before the call because a rename changes the shared Document that the
    // table row points to.
    const std::string oldName = c.cloud->name;
    std::vector<std::string> localNames;
    for (const DocPtr& l : c.local) localNames.push_back(l->name);
    // A marker value: a document left alone still has 5 afterwards, and a renamed one carries the
    // pass time.
    c.cloud->updateTime = 5;
    param.request.cloudList = {c.cloud};
    param.request.localList.assign(c.local.begin(), c.local.end());
    conflict.HandSameNameDiffGuidConflicts(param);
    if (c.newName.empty()) {
      EXPECT_EQ(c.cloud->name, oldName);
      EXPECT_EQ(c.cloud->updateTime, 5);
      EXPECT_TRUE(UploadCache().empty());
    } else {
      EXPECT_EQ(c.cloud->name, c.newName);
      EXPECT_EQ(c.cloud->updateTime, kPassMs);
      // Stored rows are needed for the hand-over; the cache holds the guid either way.
      SyncService::DocSyncProxy::instance().ClearQueue();
    }
    // The cloud document gives way, so local names must stay as they were even when two of them
    // hold the same name.
    for (std::size_t i = 0; i < c.local.size(); ++i) EXPECT_EQ(c.local[i]->name, localNames[i]);
  }
  EXPECT_TRUE(notetest::LogHas("Find conflict name diff guid [Plan.docx :A-B]"));
}

TEST_F(DocConflictTest, ARenamedDocumentGoesUpWithTheNextPass) {
  // The upload cache is turned back into documents from stored rows, so A needs a Document row and
  // the File row its fileID points to.
  Cli("insert into Document (guid, deleted, createTime, updateTime, name, mime, documentSize, fileID) values "
      "('A', 1, 0, 0, 'Plan.docx', 'docx', 1, 'fA');"
      "insert into File (guid, status, path, fileSize, checkSum, fileCreateTime, metaType, mimeType) values "
      "('fA', 3, '/nowhere', 1, 'c', 0, 3, 'docx');");
  Doc_Sync_Param param(SyncService::DOC_POLL_SYNC);
  param.request.cloudList = {Doc("A", 52, 1, "Plan.docx")};
  param.request.localList = {Doc("B", 1, 1, "Plan.docx")};
  conflict.HandSameNameDiffGuidConflicts(param);
  // A came from the cloud as 52 but is queued as 2, a local edit, because its new name exists only
  // on this side.
  EXPECT_EQ(UploadCache(), std::vector<std::string>{"A:2"});
}

// Process picks the pass kind, settles the lists and sums the sizes. In the last case the cloud
// gives 1 + 2 and the live local l gives 1000, so 1003. Cloud x counts although its action became
// 30, while local x (deleted -1) and r (0) do not.
TEST_F(DocConflictTest, PassKindsAndTotals) {
  struct Case {
    const char* name;
    SyncService::NOTE_DOC_MSG id;
    long long localUsn;
    std::vector<DocPtr> cloud, local;
    SyncService::NOTE_DOC_MSG finalId;
    std::vector<std::string> cloudOut;
    unsigned long long bytes;
    bool firstNotice;
  } cases[] = {
      {"first pass sorts newest first", SyncService::DOC_POLL_SYNC, 0,
       {Timed(Doc("old", 52, 1, "o", 10), 1), Doc("bin", 53, 0, "b", 20), Timed(Doc("new", 52, 1, "n", 30), 2)}, {},
       SyncService::DOC_FIRST_SYNC, {"new:32", "old:32", "bin:33"}, 60, true},
      {"a push is never a first pass", SyncService::DOC_MQTT_POLL_SYNC, 0, {Doc("a", 52, 1, "a", 1)}, {},
       SyncService::DOC_MQTT_POLL_SYNC, {"a:32"}, 1, false},
      {"sign-out without uploads downloads nothing", SyncService::DOC_LOGOUT_SYNC, 7,
       {Doc("a", 52, 1, "a", 1), Doc("b", 53, 0, "b", 2), Doc("c", 54, -1, "c", 4)}, {},
       SyncService::DOC_LOGOUT_SYNC, {}, 0, false},
      {"sign-out with an upload keeps the cloud list", SyncService::DOC_LOGOUT_SYNC, 7, {Doc("a", 52, 1, "a", 1)},
       {Doc("l", 1, 1, "l", 8)}, SyncService::DOC_LOGOUT_SYNC, {"a:32"}, 9, false},
      {"every cloud action and only live local documents count", SyncService::DOC_POLL_SYNC, 7,
       {Doc("x", 52, 1, "x", 1), Doc("y", 54, -1, "y", 2)},
       {Doc("x", 4, -1, "x", 100), Doc("l", 2, 1, "l", 1000), Doc("r", 3, 0, "r", 10000)}, SyncService::DOC_POLL_SYNC,
       {"x:30", "y:34"}, 1003, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Window messages are cleared for each case, so the first-sync notice is counted for this pass
    // alone.
    controller.Clear();
    // A count of 0 makes a poll a first sync but leaves a push as it is, which the first two cases
    // compare.
    Local().documentUSN = c.localUsn;
    SyncService::DocAccountHelper::instance().m_cloudUser->documentUSN = c.localUsn;
    Doc_Sync_Param param(c.id);
    param.request.cloudList.assign(c.cloud.begin(), c.cloud.end());
    param.request.localList.assign(c.local.begin(), c.local.end());
    EXPECT_TRUE(conflict.Process(param));
    // Process may rewrite msgID in the param, so code that runs after it must read the kind from
    // there and not from the message it started with.
    EXPECT_EQ(param.msgID, c.finalId);
    // A sign-out pass with nothing to upload comes back with an empty cloud list and 0 bytes. One
    // local upload is enough to keep the list, and the total is then 1 + 8 = 9.
    EXPECT_EQ(notetest::GuidCodes(param.request.cloudList), c.cloudOut);
    EXPECT_EQ(param.response.totalFileSize, c.bytes);
    EXPECT_EQ(WindowMessages("DOCUMENT_FIRST_SYNC").size(), c.firstNotice ? 1u : 0u);
  }
  EXPECT_TRUE(notetest::LogHas("find conflict guid size[1][x]"));
}

// The length in the log line is 40 guids of 36 characters plus 39 separators: 1440 + 39 = 1479.
TEST_F(DocConflictTest, LongGuidListsAreOnlyCounted) {
  Doc_Sync_Param param(SyncService::DOC_POLL_SYNC);
  for (int i = 0; i < 40; ++i) {
    char guid[40];
    std::snprintf(guid, sizeof guid, "%08d-0000-0000-0000-000000000000", i);
    param.request.localList.push_back(Doc(guid, 1));
  }
  conflict.HandFlowConflicts(param);
  EXPECT_TRUE(notetest::LogHas("document need sync guid size[40][too many guids ,length = 1479][7-"));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
