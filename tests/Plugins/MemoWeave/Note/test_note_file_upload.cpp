// A note resource's file going to the stand-in cloud disk whole: the pre-upload, thumbnails,
// confirmations, aborts, the full cloud space and the codes the upload gives back.
#include <atomic>

#include "tests/Plugins/MemoWeave/support/FileUploadTest.h"
#include "tests/support/ShortTimeoutCopy.h"

using namespace notetest;

namespace {
namespace OLMAR_UNITY_ID {

// Runs uploads of a whole file against a scripted cloud disk and compares the result from several
// sides: the return value, the code given back by reference, the fields of the file and its
// resource, and the requests the cloud recorded. Quota, part rule, faults and sync control are set
// before Upload, because they steer the answers it meets. A successful pre-upload gives the file
// its metaId and the resource its key; thumbnail, file and confirmation follow, and a failure
// after that point normally ends in an abort. Tests that loop over cases clear the recorded
// requests first, so counts belong to one case.
constexpr std::int32_t kTimedOut = 28;
// The delayed answer in the time-out test has to take longer than this, or the request would
// succeed.
constexpr int kShortTimeoutSeconds = 1;

// Adds thumbnails to the base fixture for the tests on thumbnail advice.
class FileUpload : public FileUploadTest {
 protected:
  // A thumbnail beside the file, as the resource's File row names it.
  std::string AddThumb(const std::shared_ptr<File>& file, unsigned seed) {
    const std::string thumb = Pattern(700, seed);
    file->thumbPath = file->path + ".thumb.png";
    testsupport::WriteFile(file->thumbPath, thumb);
    // The checksum is taken from the same bytes that were just written, so the row and the
    // thumbnail on disk agree. Changing one without the other would describe a different picture.
    file->thumbCheckSum = Md5Sum(thumb);
    file->thumbCheckSumVersion = "1";
    return thumb;
  }
};

// The plain path: one pre-upload, one transfer, nothing else. The 300000 bytes stay below the
// fixture's part rule, so asParts is false.
TEST_F(FileUpload, AWholeFileArrivesAndItsResourceCarriesTheCloudKey) {
  const std::string bytes = Pattern(300000, 1);
  auto file = LocalFile("whole.pdf", bytes);
  std::int32_t code = 0;
  ASSERT_TRUE(Upload(file, code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(file->status, kUploaded);
  ASSERT_FALSE(file->metaId.empty());
  // The resource takes its key from the metaId that the pre-upload gave the file, which is how the
  // note later finds the file.
  EXPECT_EQ(lastResource->resourceKey, file->metaId);
  EXPECT_EQ(lastResource->domainAddr, cloud.FileServiceUrl());
  const Json::Value stored = cloud.File(file->metaId);
  EXPECT_EQ(stored["state"].asString(), "complete");
  EXPECT_FALSE(stored["asParts"].asBool());
  EXPECT_EQ(stored["md5"].asString(), Md5SumOfFile(file->path));
  EXPECT_EQ(cloud.FileBytes(file->metaId), bytes);
  EXPECT_EQ(Count(paths::kPreUpload), 1u);
  const auto puts = cloud.RequestsTo(paths::kUpload);
  ASSERT_EQ(puts.size(), 1u);
  // The checksum header covers the whole file, since there is just one transfer.
  EXPECT_EQ(puts[0].Header("x-yun-checksum"), Md5SumOfFile(file->path));
  for (const char* path : {paths::kRangeUpload, paths::kThumbUpload, paths::kConfirmUpload,
                           paths::kConfirmRangeUpload, paths::kAbortUpload})
    EXPECT_EQ(Count(path), 0u) << path;
  EXPECT_TRUE(SpaceFullMessages().empty());
}

TEST_F(FileUpload, AFileTheCloudAlreadyHoldsIsNotSentAgain) {
  const std::string bytes = Pattern(5000, 2);
  // The same owner already holds these bytes under another name, which lets the pre-upload answer
  // that no transfer is needed.
  const std::string seeded = cloud.SeedFile(kOpenId, "earlier.pdf", bytes);
  auto file = LocalFile("again.pdf", bytes);
  const std::size_t mark = LogMark();
  std::int32_t code = 0;
  ASSERT_TRUE(Upload(file, code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(file->status, kUploaded);
  // The skipped upload still gets a cloud entry of its own; the resource must not point at the
  // seeded one.
  EXPECT_NE(file->metaId, seeded);
  EXPECT_EQ(lastResource->resourceKey, file->metaId);
  EXPECT_EQ(lastResource->domainAddr, cloud.FileServiceUrl());
  EXPECT_EQ(cloud.File(file->metaId)["state"].asString(), "complete");
  // The counts are unsigned, so a sum of 0 means that each of the three is 0.
  EXPECT_EQ(Count(paths::kUpload) + Count(paths::kRangeUpload) + Count(paths::kThumbUpload), 0u);
  EXPECT_NE(LogFrom(mark, "you do not need to upload").find("you do not need to upload"), std::string::npos);
}

TEST_F(FileUpload, AnUploadAnswered25999IsConfirmedOrAborted) {
  struct Case {
    const char* name;
    // When false, confirmFault is not applied and the cloud's own confirmation answer stands.
    bool confirmRefused;
    CloudFault confirmFault;
    bool ok;
    const char* storedState;  // empty: dropped by the abort
  };
  const std::vector<Case> cases = {
      {"confirmed", false, CloudFault(), true, "complete"},
      {"confirmation refused by HTTP 503", true, Status(503), false, ""},
      {"confirmation answered 25006", true, Answer(25006), false, ""},
  };
  // Makes the cloud answer the transfer with 25999, so that the upload has to ask for a
  // confirmation before it counts as done.
  cloud.SetConfirmNeeded(true);
  unsigned seed = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.ClearRequests();
    // Each case needs bytes of its own: content that the cloud already holds would be answered
    // without a transfer, and no confirmation would follow.
    const std::string bytes = Pattern(2000, seed);
    auto file = LocalFile("confirm" + std::to_string(seed++) + ".pdf", bytes);
    // The fault covers one request, which is enough because a refused confirmation is not
    // repeated: exactly one is expected below.
    if (c.confirmRefused) cloud.SetFault(paths::kConfirmUpload, c.confirmFault, 1);
    std::int32_t code = 0;
    EXPECT_EQ(Upload(file, code), c.ok);
    cloud.ClearFaults();
    // The confirmation gives no code: the upload's stays.
    EXPECT_EQ(code, kNeedConfirm);
    const auto confirms = cloud.RequestsTo(paths::kConfirmUpload);
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].json["metaId"].asString(), file->metaId);
    // A file sent whole is confirmed as part 0, with the index sent as text while mode is a
    // number.
    EXPECT_EQ(confirms[0].json["partIdx"].asString(), "0");
    EXPECT_EQ(confirms[0].json["checkSum"].asString(), file->checkSum);
    EXPECT_EQ(confirms[0].json["checkSumVersion"].asString(), "1");
    EXPECT_EQ(confirms[0].json["mode"].asInt(), 1);
    // A refused confirmation costs one abort, which also removes the cloud's entry; a granted one
    // leaves it complete.
    EXPECT_EQ(Count(paths::kAbortUpload), c.ok ? 0u : 1u);
    EXPECT_EQ(file->status == kUploaded, c.ok);
    // Tests the first character, so the empty string leads to the branch that expects no entry.
    if (*c.storedState) {
      EXPECT_EQ(cloud.File(file->metaId)["state"].asString(), c.storedState);
      EXPECT_EQ(cloud.FileBytes(file->metaId), bytes);
    } else {
      EXPECT_TRUE(cloud.File(file->metaId).isNull());
    }
  }
}

// Follows the order thumbnail, then file. A failed thumbnail therefore ends the upload before the
// file is sent, which is why those cases expect 0 uploads and 1 abort.
TEST_F(FileUpload, ThumbnailAdviceIsFollowed) {
  // Extra data for the pre-upload answer. Without it a picture gets a thumbnail, so this case
  // shows that the advice outweighs the picture type.
  Json::Value noThumbnail(Json::objectValue);
  noThumbnail["thumbnail"]["shouldCreate"] = false;
  noThumbnail["thumbnail"]["width"] = 270;
  struct Case {
    const char* name;
    std::int32_t metaType;
    bool scriptedNoThumbnail;  // the pre-upload answer advises against a thumbnail
    std::vector<std::pair<const char*, CloudFault>> faults;
    bool ok;
    std::int32_t code;
    // Expected request counts, in the order of the last four numbers of each row. For example 1,
    // 1, 1, 0 means that the thumbnail was sent, its confirmation failed, the upload was aborted
    // and the file never went.
    std::size_t thumbs, confirms, aborts, uploads;
  };
  // The fifth case scripts no confirmation fault: the cloud itself refuses to confirm, and 25999
  // from the thumbnail stays as the code. In the fourth the scripted 0 confirms it and the file
  // follows.
  const std::vector<Case> cases = {
      {"a picture gets its thumbnail", 1, false, {}, true, 0, 1, 0, 0, 1},
      {"a document gets none", 3, false, {}, true, 0, 0, 0, 0, 1},
      {"advice not to create one", 1, true, {}, true, 0, 0, 0, 0, 1},
      {"thumbnail 25999, confirmed", 1, false,
       {{paths::kThumbUpload, Answer(kNeedConfirm)}, {paths::kConfirmUpload, Answer(0)}}, true, 0, 1, 1, 0, 1},
      {"thumbnail 25999, confirmation refused", 1, false, {{paths::kThumbUpload, Answer(kNeedConfirm)}}, false,
       kNeedConfirm, 1, 1, 1, 0},
      {"thumbnail refused by HTTP 503", 1, false, {{paths::kThumbUpload, Status(503)}}, false, 503, 1, 0, 1, 0},
  };
  unsigned seed = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.ClearRequests();
    const std::string bytes = Pattern(3000, seed);
    auto file = LocalFile("picture" + std::to_string(seed) + ".png", bytes, c.metaType, "png");
    const std::string thumb = AddThumb(file, seed + 100);
    ++seed;
    // Has to come after the file is set up, because the scripted answer is made for this very
    // file.
    if (c.scriptedNoThumbnail) AnswerNextPreUpload(file, noThumbnail);
    for (const auto& f : c.faults) cloud.SetFault(f.first, f.second, 1);
    // Cleared a second time because preparing the scripted answer announces the file to the cloud,
    // and that request must not count as part of the upload.
    cloud.ClearRequests();
    // Starts at -1 so that an expected 0 proves that the upload wrote the code.
    std::int32_t code = -1;
    EXPECT_EQ(Upload(file, code), c.ok);
    cloud.ClearFaults();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(Count(paths::kThumbUpload), c.thumbs);
    EXPECT_EQ(Count(paths::kConfirmUpload), c.confirms);
    EXPECT_EQ(Count(paths::kAbortUpload), c.aborts);
    EXPECT_EQ(Count(paths::kUpload), c.uploads);
    if (c.ok) {
      EXPECT_EQ(cloud.FileBytes(file->metaId), bytes);
      const Json::Value stored = cloud.File(file->metaId);
      // A scripted answer to the thumbnail request replaces the cloud's handling of it, so after
      // 25999 the thumbnail is not stored even though the upload succeeds.
      const bool thumbStored = c.thumbs == 1 && c.faults.empty();
      EXPECT_EQ(stored["hasThumb"].asBool(), thumbStored);
      if (thumbStored) {
        EXPECT_EQ(stored["thumbMd5"].asString(), Md5Sum(thumb));
      }
    } else {
      EXPECT_TRUE(cloud.File(file->metaId).isNull());
    }
  }
}

// LocaltoCloud turns 23000 into the resource status 13 and every other code into 14.
TEST_F(FileUpload, AFullCloudSpaceTellsTheWindowAtOnceAndGives23000) {
  // The file of 10 bytes is over this quota of 5, so the refusal already comes with the
  // pre-upload.
  cloud.SetQuota(kOpenId, 5);
  auto file = LocalFile("big.pdf", Pattern(10, 3));
  const std::size_t mark = LogMark();
  std::int32_t code = 0;
  EXPECT_FALSE(Upload(file, code));
  EXPECT_EQ(code, kSpaceFull);
  // The refused pre-upload gives no metaId, so the resource stays without a key.
  EXPECT_TRUE(lastResource->resourceKey.empty());
  const auto messages = SpaceFullMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_FALSE(messages[0].flag1);
  EXPECT_TRUE(messages[0].flag2);
  // The window gets JSON text whose msg object holds the details. exdata is the text "2", not a
  // number, and resMsg is a single blank.
  const Json::Value msg = Parse(messages[0].text)["msg"];
  EXPECT_EQ(msg["exdata"].asString(), "2");
  EXPECT_EQ(msg["resMsg"].asString(), " ");
  EXPECT_EQ(msg["resCode"].asInt(), 0);
  EXPECT_EQ(msg["recordIdTable"].size(), 0u);
  // Neither a transfer nor an abort: the upload was never accepted, so the cloud has nothing to
  // drop.
  EXPECT_EQ(Count(paths::kUpload) + Count(paths::kAbortUpload), 0u);
  EXPECT_NE(LogFrom(mark, "PreUpload code:23000").find("PreUpload code:23000"), std::string::npos);
}

// The meta requests carry the transfer module's time-out (file transfers only give up on a stall).
TEST_F(FileUpload, ATimedOutRequestGives28) {
  struct Case {
    const char* name;
    const char* path;
    bool asParts;
    std::size_t aborts;
  };
  const std::vector<Case> cases = {
      {"pre-upload, tried three times", paths::kPreUpload, false, 0},
      {"range confirmation, then aborted", paths::kConfirmRangeUpload, true, 1},
  };
  // Shortens the time-out of the client that sends the meta requests; the 28 expected below is
  // libcurl's code for an operation that timed out.
  D().cloudDiskClient->GetCurl()->SetTimeout(kShortTimeoutSeconds);
  CloudFault slow;
  slow.transport.delayMs = shorttimeout::kSlowAnswerMs;
  unsigned seed = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first value is the size above which files go in parts. With -1 even these 10 bytes are
    // split into 4, 4 and 2; with 2 to the power of 40 they go whole.
    cloud.SetPartRule(c.asParts ? -1 : 1LL << 40, 4);
    cloud.ClearRequests();
    auto file = LocalFile("slow" + std::to_string(seed) + ".pdf", Pattern(10, seed));
    ++seed;
    // A count of -1 keeps the fault in place until ClearFaults, so repeated attempts meet the slow
    // answer too.
    cloud.SetFault(c.path, slow, -1);
    std::int32_t code = 0;
    EXPECT_FALSE(Upload(file, code));
    cloud.ClearFaults();
    EXPECT_EQ(code, kTimedOut);
    // A pre-upload that timed out gave no metaId to abort, while the range confirmation already
    // has one.
    EXPECT_EQ(Count(paths::kAbortUpload), c.aborts);
    EXPECT_TRUE(SpaceFullMessages().empty());
  }
}

TEST_F(FileUpload, FaultsAtEachRequestEndTheUploadWithTheirCode) {
  struct Case {
    const char* name;
    bool asParts;
    const char* path;
    CloudFault fault;
    std::int32_t code;
    std::size_t aborts;
    bool keyed;  // the resource got the cloud key before the fault
  };
  // Data for a confirmation that is answered with code 0 but reports the file as unfinished. The
  // upload has to fail on the status alone, so false is returned together with code 0.
  Json::Value incomplete(Json::objectValue);
  incomplete["status"] = 400;
  incomplete["reset"] = false;
  // The first three rows fail in the pre-upload and expect no abort and no key. The others fail
  // later and expect one abort. An answer of 0 without data becomes -1.
  const std::vector<Case> cases = {
      {"pre-upload refused by HTTP 503", false, paths::kPreUpload, Status(503), 503, 0, false},
      {"pre-upload answered 10005", false, paths::kPreUpload, Answer(10005), 10005, 0, false},
      {"pre-upload without data", false, paths::kPreUpload, Answer(0), -1, 0, false},
      {"whole upload refused by HTTP 503", false, paths::kUpload, Status(503), 503, 1, true},
      {"whole upload answered 25003", false, paths::kUpload, Answer(25003), 25003, 1, true},
      {"range confirmation refused by HTTP 503", true, paths::kConfirmRangeUpload, Status(503), 503, 1, true},
      {"range confirmation not complete", true, paths::kConfirmRangeUpload, Answer(0, incomplete), 0, 1, true},
      {"range confirmation answered 25006", true, paths::kConfirmRangeUpload, Answer(25006), 25006, 1, true},
  };
  unsigned seed = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.SetPartRule(c.asParts ? -1 : 1LL << 40, 4);
    cloud.ClearRequests();
    auto file = LocalFile("fault" + std::to_string(seed) + ".pdf", Pattern(10, seed));
    ++seed;
    cloud.SetFault(c.path, c.fault, -1);
    std::int32_t code = 0;
    EXPECT_FALSE(Upload(file, code));
    cloud.ClearFaults();
    EXPECT_EQ(code, c.code);
    EXPECT_NE(file->status, kUploaded);
    EXPECT_EQ(Count(paths::kAbortUpload), c.aborts);
    // The key is set straight after the pre-upload and is not taken back by the abort, so a keyed
    // resource alone doesn't prove that its file arrived.
    EXPECT_EQ(!lastResource->resourceKey.empty(), c.keyed);
    if (c.keyed) {
      EXPECT_TRUE(cloud.File(file->metaId).isNull()) << "the abort drops the unfinished upload";
    }
    EXPECT_TRUE(SpaceFullMessages().empty());
  }
}

// The transfer fails with 503 and the abort with 502. The later code replaces the earlier one, so
// the caller sees 502.
TEST_F(FileUpload, AFailedAbortGivesBackItsOwnCode) {
  auto file = LocalFile("abort.pdf", Pattern(10, 50));
  cloud.SetFault(paths::kUpload, Status(503), -1);
  cloud.SetFault(paths::kAbortUpload, Status(502), -1);
  std::int32_t code = 0;
  EXPECT_FALSE(Upload(file, code));
  EXPECT_EQ(code, 502);
  EXPECT_EQ(Count(paths::kAbortUpload), 1u);
}

TEST_F(FileUpload, NothingGoesUpOnceSyncIsSwitchedOff) {
  {
    SCOPED_TRACE("off before the upload");
    cloud.ClearRequests();
    control->SetControl(SyncService::NoteControlInfo::SyncOff);
    auto file = LocalFile("off.pdf", Pattern(10, 60));
    // Starts at -1 to show that a switched-off upload still resets the code to 0; callers must
    // look at the return value.
    std::int32_t code = -1;
    EXPECT_FALSE(Upload(file, code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(cloud.Requests().empty());
    // The second block needs sync on at its start, since its switch-off has to happen in the
    // middle of an upload.
    control->SetControl(SyncService::NoteControlInfo::SyncOn);
  }
  {
    SCOPED_TRACE("off while the pre-upload is answered");
    // A local copy of the pointer, because a lambda can't capture a member by name.
    auto* control = this->control;
    // Atomic so that the callback can set it from whichever thread logs the request. The exchange
    // lets the first pre-upload line alone switch sync off.
    std::atomic<bool> switched{false};
    cloud.SetRequestLog([control, &switched](const std::string& line) {
      if (line.find("preUpload.do") != std::string::npos && !switched.exchange(true))
        control->SetControl(SyncService::NoteControlInfo::SyncOff);
    });
    auto file = LocalFile("later.pdf", Pattern(10, 61));
    std::int32_t code = -1;
    EXPECT_FALSE(Upload(file, code));
    // The callback refers to the local flag, so it has to be removed before the block ends.
    cloud.SetRequestLog(nullptr);
    EXPECT_TRUE(switched.load());
    EXPECT_EQ(code, 0);
    // The first block sent nothing, so the single pre-upload counted here belongs to this one.
    EXPECT_EQ(Count(paths::kPreUpload), 1u);
    // The key is kept although sync went off before the transfer.
    EXPECT_EQ(lastResource->resourceKey, file->metaId);
    // The stop sends no abort either, unlike a failed transfer.
    EXPECT_EQ(Count(paths::kUpload) + Count(paths::kThumbUpload) + Count(paths::kAbortUpload), 0u);
  }
}

TEST_F(FileUpload, AMissingFileOrAnOwnerThatIsNoResourceSendsNothing) {
  auto file = LocalFile("owner.pdf", Pattern(10, 70));
  cloud.ClearRequests();
  std::int32_t code = -1;
  // UploadFile is called directly so that the test can choose the file and the owner: first no
  // file, then no owner, then a note in place of a resource.
  EXPECT_FALSE(D().UploadFile(nullptr, LocalResource(), code));
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(D().UploadFile(file, nullptr, code));
  EXPECT_FALSE(D().UploadFile(file, CloudNote("not-a-resource"), code));
  EXPECT_TRUE(cloud.Requests().empty());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
