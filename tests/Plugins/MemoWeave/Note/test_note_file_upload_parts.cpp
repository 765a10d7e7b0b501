// Files that the cloud disk takes in parts: the plan, the digests and lengths each part is sent
// with, retries of a failing part, and answers that allow no plan.
#include <chrono>
#include <filesystem>
#include <limits>

#include "tests/Plugins/MemoWeave/support/FileUploadTest.h"

using namespace notetest;
using SyncService::NoteSyncHelperPrivate;

namespace {
namespace OLMAR_UNITY_ID {

// Uploads small files under a part rule of a few bytes and compares the recorded range requests
// with pieces cut from the same content. The upload plans its parts from the file size and the
// part size, digests and sends each in order, then confirms with the list of digests. A failing
// part is tried up to three times and leaves the cloud's entry in place, whereas an impossible
// plan aborts it. The last test calls the plan functions directly, so sizes of several GiB need no
// file.
constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;
constexpr std::int64_t kMiB = 1024LL * 1024;
constexpr std::int64_t kFourGiB = 4 * kGiB;
constexpr std::int64_t kFiveGiB = 5 * kGiB;
// The least pause after each failed attempt, used as a lower bound on the elapsed time.
constexpr std::int64_t kRetryPauseMs = 100;

class FileUploadParts : public FileUploadTest {
 protected:
  // Every file above nothing goes in parts of partSize.
  void PartsOf(std::int64_t partSize) { cloud.SetPartRule(-1, partSize); }
};

TEST_F(FileUploadParts, EachPartGoesWithItsLengthAndDigestAndTheWholeArrives) {
  struct Case {
    const char* name;
    std::size_t size;
    std::int64_t partSize;
    // Expected part lengths in sending order. An empty file has none, yet it is still confirmed
    // and ends up complete.
    std::vector<std::int64_t> lengths;
    bool upperCaseDigests;
  };
  const std::vector<Case> cases = {
      {"ten bytes in fours", 10, 4, {4, 4, 2}, false},
      {"twelve bytes in fours", 12, 4, {4, 4, 4}, false},
      {"an empty file", 0, 4, {}, false},
      {"upper-case digests", 10, 4, {4, 4, 2}, true},
      {"one part", 3, 4, {3}, false},
  };
  CipherDouble& cipherDouble = UseCipherDouble();
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected digests are the same for both settings, so the upload has to bring the module's
    // answer to one letter case before sending it.
    cipherDouble.upperCase = c.upperCaseDigests;
    PartsOf(c.partSize);
    cloud.ClearRequests();
    const std::string bytes = Pattern(c.size, seed++);
    auto file = LocalFile("parts" + std::to_string(seed) + ".bin", bytes);
    const std::size_t mark = LogMark();
    std::int32_t code = 0;
    ASSERT_TRUE(Upload(file, code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(file->status, kUploaded);
    EXPECT_EQ(lastResource->resourceKey, file->metaId);
    EXPECT_EQ(lastResource->domainAddr, cloud.FileServiceUrl());

    const Json::Value stored = cloud.File(file->metaId);
    EXPECT_TRUE(stored["asParts"].asBool());
    EXPECT_EQ(stored["state"].asString(), "complete");
    EXPECT_EQ(stored["md5"].asString(), Md5SumOfFile(file->path));
    EXPECT_EQ(cloud.FileBytes(file->metaId), bytes);

    const auto sent = cloud.RequestsTo(paths::kRangeUpload);
    // Has to stop the test on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(sent.size(), c.lengths.size());
    std::vector<std::string> digests;
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      // Cuts the expected piece at the running offset: ten bytes in fours start at 0, 4 and 8 and
      // give 4, 4 and 2 bytes.
      const std::string piece = bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(c.lengths[i]));
      digests.push_back(Md5Sum(piece));
      // Part indexes start at 0 on the wire, while the log counts from 1, as in 1/3.
      EXPECT_EQ(sent[i].Header("x-yun-partidx"), std::to_string(i));
      EXPECT_EQ(sent[i].Header("x-yun-length"), std::to_string(c.lengths[i]));
      EXPECT_EQ(sent[i].Header("x-yun-checksum"), digests.back());
      EXPECT_EQ(sent[i].body, piece);
      offset += c.lengths[i];
    }
    const auto confirms = cloud.RequestsTo(paths::kConfirmRangeUpload);
    // One confirmation covers the whole file, even when it has no parts.
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].json["metaId"].asString(), file->metaId);
    std::vector<std::string> confirmed;
    for (const auto& sum : confirms[0].json["checkSumList"]) confirmed.push_back(sum.asString());
    // Compares the order as well: the digests have to be listed by part index.
    EXPECT_EQ(confirmed, digests);
    EXPECT_EQ(Count(paths::kAbortUpload), 0u);
    EXPECT_EQ(Count(paths::kUpload), 0u);

    const std::string log = LogFrom(mark, "uploading file succeesed,mateID:" + file->metaId);
    for (std::size_t i = 0; i < c.lengths.size(); ++i)
      EXPECT_NE(log.find("upload succeesed, " + std::to_string(i + 1) + "/" + std::to_string(c.lengths.size())),
                std::string::npos)
          << log;
  }
}

TEST_F(FileUploadParts, AFailingPartIsTriedThreeTimesWithPausesAndNoAbort) {
  struct Case {
    const char* name;
    int failures;
    bool ok;
  };
  const std::vector<Case> cases = {{"fails twice, then goes", 2, true}, {"fails three times", 3, false}};
  PartsOf(4);
  unsigned seed = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.ClearRequests();
    const std::string bytes = Pattern(10, seed++);
    auto file = LocalFile("retry" + std::to_string(seed) + ".bin", bytes);
    cloud.SetFault(paths::kRangeUpload, Status(503), c.failures);
    const std::size_t mark = LogMark();
    // A steady clock, so that a change of the system time can't upset the measured pauses.
    const auto start = std::chrono::steady_clock::now();
    std::int32_t code = 0;
    EXPECT_EQ(Upload(file, code), c.ok);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    cloud.ClearFaults();
    // Three failures need at least 300 ms, so a pause follows the last failed attempt too.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), c.failures * kRetryPauseMs);
    // Even the upload that gives up sends no abort, unlike a failed confirmation of the parts.
    EXPECT_EQ(Count(paths::kAbortUpload), 0u);

    const auto sent = cloud.RequestsTo(paths::kRangeUpload);
    // Every attempt sends the first part again.
    for (int i = 0; i < c.failures && i < static_cast<int>(sent.size()); ++i)
      EXPECT_EQ(sent[i].Header("x-yun-partidx"), "0");
    if (c.ok) {
      EXPECT_EQ(code, 0);
      // Two failed attempts at part 0, then parts 0, 1 and 2, make five requests.
      EXPECT_EQ(sent.size(), 3u + c.failures);
      EXPECT_EQ(cloud.FileBytes(file->metaId), bytes);
      const std::string log = LogFrom(mark, "upload succeesed, 3/3");
      EXPECT_NE(log.find("RangeUpload Fail, cout:2"), std::string::npos);
      EXPECT_EQ(log.find("RangeUpload Fail, cout:3"), std::string::npos);
    } else {
      EXPECT_EQ(code, 503);
      // Three attempts at the first part and nothing more: the remaining parts are not tried once
      // one has failed for good.
      EXPECT_EQ(sent.size(), 3u);
      EXPECT_EQ(Count(paths::kConfirmRangeUpload), 0u);
      EXPECT_NE(file->status, kUploaded);
      // The unfinished upload stays on the cloud disk.
      EXPECT_EQ(cloud.File(file->metaId)["state"].asString(), "announced");
      const std::string log = LogFrom(mark, "RangeUpload Fail, metaId:" + file->metaId);
      for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_EQ(Occurrences(log, "RangeUpload Fail, cout:" + std::to_string(attempt)), 1) << log;
      EXPECT_EQ(log.find("upload succeesed,"), std::string::npos);
    }
  }
}

TEST_F(FileUploadParts, APartThatCannotBeReadOrDigestedCostsAnAttempt) {
  PartsOf(4);
  {
    SCOPED_TRACE("the file is gone: three failed reads");
    auto file = LocalFile("gone.bin", Pattern(10, 30));
    // Removed after the file was described but before the upload, so the announcement still works
    // and reading the part is what fails.
    std::filesystem::remove(file->path);
    const std::size_t mark = LogMark();
    std::int32_t code = 0;
    EXPECT_FALSE(Upload(file, code));
    EXPECT_EQ(code, kLoadFailed);
    // The read comes before the request, so its three failures send nothing.
    EXPECT_EQ(Count(paths::kRangeUpload), 0u);
    EXPECT_EQ(Count(paths::kAbortUpload), 0u);
    EXPECT_EQ(Count(paths::kConfirmRangeUpload), 0u);
    const std::string log = LogFrom(mark, "RangeUpload Fail, metaId:" + file->metaId);
    EXPECT_EQ(Occurrences(log, "RangeUpload Fail, cout:"), 3) << log;
  }
  {
    SCOPED_TRACE("one refused digest: the part is read again and goes");
    CipherDouble& cipherDouble = UseCipherDouble();
    // The first digest is refused and the later ones succeed.
    cipherDouble.refusals = 1;
    cloud.ClearRequests();
    const std::string bytes = Pattern(10, 31);
    auto file = LocalFile("digest.bin", bytes);
    const std::size_t mark = LogMark();
    std::int32_t code = 0;
    EXPECT_TRUE(Upload(file, code));
    // Four digests for three parts: the refused one and one for each part. The refused attempt
    // never reached the cloud, so three requests are counted.
    EXPECT_EQ(cipherDouble.calls, 4);
    EXPECT_EQ(Count(paths::kRangeUpload), 3u);
    EXPECT_EQ(cloud.FileBytes(file->metaId), bytes);
    const std::string log = LogFrom(mark, "uploading file succeesed");
    EXPECT_EQ(Occurrences(log, "RangeUpload Fail, cout:1"), 1) << log;
  }
}

TEST_F(FileUploadParts, AnAnswerThatAllowsNoPartPlanFailsTheUploadAndAbortsIt) {
  struct Case {
    const char* name;
    std::int64_t partSize;
    bool withCipher;
  };
  // The third row is one byte over the largest value of 32 bits, 4294967295, which is the longest
  // part that can be digested.
  const std::vector<Case> cases = {
      {"part size 0", 0, true},
      {"negative part size", -4, true},
      {"a part too large to digest", kFourGiB, true},
      {"no encryption module", 4, false},
  };
  // Kept so that the cases with a module, and the end of the test, can put it back.
  ICipherLocker* loaded = D().cipherLocker;
  unsigned seed = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    D().cipherLocker = c.withCipher ? loaded : nullptr;
    cloud.ClearRequests();
    auto file = LocalFile("noplan" + std::to_string(seed) + ".bin", Pattern(10, seed));
    ++seed;
    // A real announcement, then the scripted answer about it.
    Json::Value extra(Json::objectValue);
    extra["needAsPart"] = true;
    extra["partSize"] = static_cast<Json::Int64>(c.partSize);
    bool announced = false;
    // Gives the metaId of the announced upload, which the abort has to name.
    const std::string metaId = AnswerNextPreUpload(file, extra, &announced);
    ASSERT_TRUE(announced);
    std::int32_t code = 0;
    const std::size_t mark = LogMark();
    EXPECT_FALSE(Upload(file, code));
    // The pre-upload itself succeeded, so the code is 0 and the return value alone tells of the
    // failure.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Count(paths::kRangeUpload), 0u);
    EXPECT_EQ(Count(paths::kConfirmRangeUpload), 0u);
    const auto aborts = cloud.RequestsTo(paths::kAbortUpload);
    // Nothing has been sent yet, but the upload is already announced, so it is dropped with one
    // abort.
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].json["metaId"].asString(), metaId);
    EXPECT_TRUE(cloud.File(metaId).isNull());
    EXPECT_NE(LogFrom(mark, metaId).find(metaId), std::string::npos);
  }
  D().cipherLocker = loaded;
}

// The plan alone, for sizes no test transfers.
TEST(FileUploadPlan, PartCountsAndLengthsStaySixtyFourBit) {
  struct Case {
    const char* name;
    std::int64_t fileSize;
    std::int64_t partSize;
    bool ok;
    std::int64_t count;
    std::int64_t lastLength;
  };
  // The digest length is a 32-bit number, so this is the largest part size that a plan accepts;
  // one more is refused.
  const std::int64_t maxDigested = std::numeric_limits<std::uint32_t>::max();
  // The count is the file size divided by the part size, rounded up. 5 GiB in 4 MiB gives exactly
  // 1280 full parts; ten bytes more give 1281, the last one 10 bytes long. 4 GiB + 1 in single
  // bytes is refused for its number of parts.
  const std::vector<Case> cases = {
      {"ten in fours", 10, 4, true, 3, 2},
      {"twelve in fours", 12, 4, true, 3, 4},
      {"empty", 0, 4, true, 0, 0},
      {"smaller than a part", 3, 4, true, 1, 3},
      {"5 GiB in 4 MiB", kFiveGiB, 4 * kMiB, true, 1280, 4 * kMiB},
      {"5 GiB + 10 in 4 MiB", kFiveGiB + 10, 4 * kMiB, true, 1281, 10},
      {"5 GiB in 3 GiB", kFiveGiB, 3 * kGiB, true, 2, 2 * kGiB},
      {"4 GiB + 1 in 1 GiB", kFourGiB + 1, kGiB, true, 5, 1},
      {"largest digestible part", kFiveGiB, maxDigested, true, 2, kFiveGiB - maxDigested},
      {"more parts than a plan can index", kFourGiB + 1, 1, false, 0, 0},
      {"part size 0", 10, 0, false, 0, 0},
      {"negative part size", 10, -1, false, 0, 0},
      {"part too large to digest", 10, maxDigested + 1, false, 0, 0},
      {"negative file size", -1, 4, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A value no plan gives, so the 0 expected after a refusal proves that the count was written.
    std::int64_t count = -7;
    ASSERT_EQ(NoteSyncHelperPrivate::PlanFileParts(c.fileSize, c.partSize, count), c.ok);
    EXPECT_EQ(count, c.count);
    // Without parts there is no last index to ask for; count - 1 would be -1.
    if (!c.ok || count == 0) continue;
    EXPECT_EQ(NoteSyncHelperPrivate::FilePartLength(c.fileSize, c.partSize, count, count - 1), c.lastLength);
    // Every other part is full, and the parts make the file.
    std::int64_t total = 0;
    // Stepping through the parts stays quick because the largest accepted plan here has 1281 of
    // them.
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t length = NoteSyncHelperPrivate::FilePartLength(c.fileSize, c.partSize, count, i);
      if (i + 1 < count) {
        ASSERT_EQ(length, c.partSize) << i;
      }
      total += length;
    }
    // The sum catches a gap or an overlap that the length of the last part alone might not show.
    EXPECT_EQ(total, c.fileSize);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
