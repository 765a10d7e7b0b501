// The fault matrix of a whole pass with changes both ways: whatever breaks and wherever, no stored
// count passes a change that was not applied, and once the fault clears the failed-data scan and
// a poll bring every local edit to the stand-in and every cloud change to disk, nothing twice.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <tuple>

#include "tests/Plugins/MemoWeave/support/DocPassFixture.h"
#include "tests/support/TestBytes.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::paths;
namespace docpaths = notetest::docpaths;
using standin::cloud::CloudFault;

enum class Place { State, SecondChunk, Batch, FileInfo, Download, PreUpload, Part, Create, Delete };
enum class Kind { Status401, Status500, Envelope, Malformed, CutBody, Dropped };

// SecondChunk shares its path with the first page, so the path alone does not place that fault;
// the matrix test counts requests for it.
const char* PathOf(Place p) {
  switch (p) {
    case Place::State: return paths::kSyncState;
    case Place::SecondChunk: return paths::kSyncChunk;
    case Place::Batch: return docpaths::kGetBatch;
    case Place::FileInfo: return paths::kFileInfo;
    case Place::Download: return paths::kDownload;
    case Place::PreUpload: return paths::kPreUpload;
    case Place::Part: return paths::kRangeUpload;
    case Place::Create: return docpaths::kCreateSync;
    case Place::Delete: return docpaths::kDeleteSync;
  }
  return "";
}

CloudFault FaultOf(Kind k) {
  CloudFault f;
  switch (k) {
    case Kind::Status401: f.transport.status = 401; break;
    case Kind::Status500: f.transport.status = 500; break;
    // The failure sits in the reply's envelope while the transport settings keep their defaults,
    // so the client has to look past the HTTP status.
    case Kind::Envelope:
      f.replaceEnvelope = true;
      f.envelopeCode = 50000;
      f.envelopeMsg = "scripted failure";
      break;
    case Kind::Malformed: f.transport.malformedBody = true; break;
    case Kind::CutBody: f.transport.closeAfterBytes = 10; break;
    case Kind::Dropped: f.transport.dropConnection = true; break;
  }
  return f;
}

// 4,194,304 + 4,096 = 4,198,400 bytes, just over the 4 MiB limit given to SetPartRule, so the
// upload has a part request to break.
constexpr std::size_t kPartedSize = 4 * 1024 * 1024 + 4096;  // two parts of the cloud's rule

class DocSyncFaults : public notetest::DocPassFixture {
 public:
  // Three synced documents, then changes on both sides.
  void Prepare() {
    CloudDoc("k1", "k1.pdf", "k1 v1");
    CloudDoc("k2", "k2.pdf", "k2 v1");
    CloudDoc("k3", "k3.pdf", "k3 v1");
    // With one document a page, the three later cloud changes need more than one page, which gives
    // the SecondChunk fault a request to hit.
    StoreAccount(0, 1);  // one document a page
    ASSERT_TRUE(Poll());
    // Both sides must start level, or the later comparisons with usnCn, usnK2 and usnCr would
    // prove nothing.
    ASSERT_EQ(StoredUsn(), CloudCount());
    cloud.SetPartRule(1024 * 1024, 4 * 1024 * 1024);
    parted = testsupport::Pattern(kPartedSize, 7);
    LocalNew("ln", "ln.pdf", parted);
    // The two sides touch different guids: ln, k1 and k3 here, cn, k2 and cr in the cloud. No
    // change overrides another, so all six must survive.
    LocalEdit("k1", "k1 edited here");
    LocalRecycle("k3");
    usnCn = CloudDoc("cn", "cn.pdf", "cloud new");
    usnK2 = CloudDoc("k2", "k2.pdf", "k2 v2");
    usnCr = CloudDoc("cr", "cr.pdf", "recycled elsewhere", 0);
  }

  // No stored count is past a cloud change that is neither on disk nor recorded in its row for the
  // failed-data scan.
  void ExpectNoCountPastUnapplied() {
    // A missing file reads as an empty string through the map's index operator, so it counts as
    // not applied.
    auto disk = Disk();
    // A row left with an action from 30 to 34 can be found again by the failed-data scan, so the
    // count may pass that change.
    const auto recorded = [this](const std::string& guid) {
      return !Rows("select guid from Document where guid = '" + guid + "' and localDataStatus between 30 and 34;")
                  .empty();
    };
    if (disk["cn/cn.pdf"] != "cloud new" && !recorded("cn")) {
      // The comparison is strict: a stored count equal to usnCn would tell the next poll that cn
      // is already here, and it would not be fetched again.
      EXPECT_LT(StoredUsn(), usnCn);
    }
    if (disk["k2/k2.pdf"] != "k2 v2" && !recorded("k2")) {
      EXPECT_LT(StoredUsn(), usnK2);
    }
    if (disk["cr/cr.pdf"] != "recycled elsewhere" && !recorded("cr")) {
      EXPECT_LT(StoredUsn(), usnCr);
    }
  }

  // After the fault: the failed-data scan, the pass it queues, and a poll.
  void Recover() {
    cloud.ClearFaults();
    // The log callbacks capture locals of the test by reference, so they are removed before more
    // passes run.
    cloud.SetRequestLog(nullptr);
    // SyncOffMidBatch leaves sync off, and a poll does nothing in that state.
    control->SetControl(SyncService::NoteControlInfo::SyncOn);
    // Counted before the scan, because the queued pass may send its state request at once; a later
    // count could include it and wait for one pass too many.
    const std::size_t states = StateRequests();
    // A refilled cache queues a pass on the sync thread; the poll below waits for it.
    if (SyncService::DocSyncProxy::instance().ResetFailedData() > 0) {
      ASSERT_TRUE(WaitForPasses(states + 1));
    }
    // The result is not checked here; ExpectConverged judges by what is stored on both sides.
    Poll();
  }

  void ExpectConverged() {
    const auto element = [this](const std::string& guid) {
      return cloud.Element(notetest::kOpenId, standin::cloud::kSyncDocuments, guid);
    };
    // The documentKey is read from the cloud's own element, so this checks the bytes that the
    // committed document points to and not merely that an upload took place.
    EXPECT_EQ(Md5(cloud.FileBytes(element("ln")["documentKey"].asString())), Md5(parted));
    EXPECT_EQ(cloud.FileBytes(element("k1")["documentKey"].asString()), "k1 edited here");
    EXPECT_EQ(element("k3")["deleted"].asInt(), 0);
    auto disk = Disk();
    EXPECT_EQ(disk["cn/cn.pdf"], "cloud new");
    EXPECT_EQ(disk["k2/k2.pdf"], "k2 v2");
    EXPECT_EQ(disk["cr/cr.pdf"], "recycled elsewhere");
    EXPECT_EQ(disk["k1/k1.pdf"], "k1 edited here");
    EXPECT_EQ(Rows("select guid, deleted from Document where guid in ('cr', 'k3') order by guid;"),
              (std::vector<std::vector<std::string>>{{"cr", "0"}, {"k3", "0"}}));
    EXPECT_TRUE(Rows("select guid from Document where dirty = 1;").empty());
    EXPECT_EQ(StoredUsn(), CloudCount());
    // Nothing goes or comes twice.
    cloud.ClearRequests();
    EXPECT_TRUE(Poll());
    for (const char* p : {docpaths::kCreateSync, docpaths::kUpdateSync, docpaths::kDeleteSync, paths::kDownload,
                          paths::kPreUpload})
      EXPECT_TRUE(cloud.RequestsTo(p).empty()) << p;
  }

  std::string parted;
  int64_t usnCn = 0, usnK2 = 0, usnCr = 0;
};

class DocSyncFaultMatrix : public DocSyncFaults, public ::testing::WithParamInterface<std::tuple<Place, Kind>> {};

TEST_P(DocSyncFaultMatrix, RecoversWithoutLossOrRepeats) {
  Prepare();
  const Place place = std::get<0>(GetParam());
  const CloudFault fault = FaultOf(std::get<1>(GetParam()));
  // The first page has to succeed, so that the pass breaks with part of the feed already pulled.
  if (place == Place::SecondChunk)
    notetest::FaultAtNth(cloud, paths::kSyncChunk, paths::kSyncChunk, fault, 2);
  else
    cloud.SetFault(PathOf(place), fault);
  // The outcome of the broken pass is left open; the rule on the stored count has to hold either
  // way.
  Poll();
  ExpectNoCountPastUnapplied();
  Recover();
  ExpectConverged();
}

// Both arrays are indexed by enumerator value, so they must keep the order of Place and Kind.
// Place::Part with Kind::CutBody gives Part_CutBody. GoogleTest needs these names to be unique.
std::string MatrixName(const ::testing::TestParamInfo<std::tuple<Place, Kind>>& info) {
  static const char* const places[] = {"State", "SecondChunk", "Batch", "FileInfo", "Download",
                                       "PreUpload", "Part", "Create", "Delete"};
  static const char* const kinds[] = {"Status401", "Status500", "Envelope", "Malformed", "CutBody", "Dropped"};
  return std::string(places[static_cast<int>(std::get<0>(info.param))]) + "_" +
         kinds[static_cast<int>(std::get<1>(info.param))];
}

// Nine places times six kinds give 54 runs, each with its own Prepare.
INSTANTIATE_TEST_SUITE_P(Faults, DocSyncFaultMatrix,
                         ::testing::Combine(::testing::Values(Place::State, Place::SecondChunk, Place::Batch,
                                                              Place::FileInfo, Place::Download, Place::PreUpload,
                                                              Place::Part, Place::Create, Place::Delete),
                                            ::testing::Values(Kind::Status401, Kind::Status500, Kind::Envelope,
                                                              Kind::Malformed, Kind::CutBody, Kind::Dropped)),
                         MatrixName);

// The request log callback commits fx when the first chunk request is seen, so the cloud's count
// moves while the pass is under way. The exchange on done keeps later pages from committing it
// again.
TEST_F(DocSyncFaults, AForeignCommitBetweenPullAndPush) {
  Prepare();
  std::atomic<bool> done{false};
  int64_t usnForeign = 0;
  cloud.SetRequestLog([&](const std::string& line) {
    if (line.find(paths::kSyncChunk) != std::string::npos && !done.exchange(true))
      usnForeign = CloudDoc("fx", "fx.pdf", "foreign");
  });
  Poll();
  cloud.SetRequestLog(nullptr);
  // Shows that the callback ran; without the commit the checks below would pass for no reason.
  ASSERT_GT(usnForeign, 0);
  ExpectNoCountPastUnapplied();
  // The pass may or may not have picked fx up. If it did not, the stored count must stay below the
  // foreign commit, even though the pass's own uploads raise the cloud's count beyond it.
  if (Disk().count("fx/fx.pdf") == 0) {
    EXPECT_LT(StoredUsn(), usnForeign);
  }
  Recover();
  EXPECT_EQ(Disk()["fx/fx.pdf"], "foreign");
  ExpectConverged();
}

// The cloud has stored the new document, but the reply breaks off after 5 bytes, so this side
// cannot tell. The last argument limits the fault to one request, and recovery has to settle ln
// without sending it again on the final poll.
TEST_F(DocSyncFaults, ACreateAppliedWhoseReplyWasCut) {
  Prepare();
  CloudFault cut;
  cut.transport.closeAfterBytes = 5;
  cloud.SetFault(docpaths::kCreateSync, cut, 1);
  Poll();
  ExpectNoCountPastUnapplied();
  Recover();
  ExpectConverged();
}

// Sync is switched off at the first download request, with other changes still waiting. Those left
// over must be below the stored count or recorded in their rows, so that Recover can finish them
// once sync is on again.
TEST_F(DocSyncFaults, SyncOffMidBatch) {
  Prepare();
  std::atomic<bool> done{false};
  cloud.SetRequestLog([&](const std::string& line) {
    if (line.find(paths::kDownload) != std::string::npos && !done.exchange(true))
      control->SetControl(SyncService::NoteControlInfo::SyncOff);
  });
  Poll();
  cloud.SetRequestLog(nullptr);
  ExpectNoCountPastUnapplied();
  Recover();
  ExpectConverged();
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
