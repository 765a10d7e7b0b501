// Whole, part and thumbnail uploads of the cloud-disk client, checked by the digests the stand-in
// file service computes of what it received.
#include <cstdlib>
#include <filesystem>

#include "tests/Plugins/MemoWeave/support/CloudDiskTest.h"

using namespace notetest;
namespace fs = std::filesystem;

namespace {
namespace OLMAR_UNITY_ID {

// 5,368,709,120 bytes, above the 4,294,967,296 that 32 bits can count. The LL suffix makes the
// multiplication 64-bit; in plain int it would overflow.
constexpr int64_t kFiveGiB = 5LL * 1024 * 1024 * 1024;

CloudFault Answer(int code, const Json::Value& data) {
  CloudFault f;
  f.replaceEnvelope = true;
  f.envelopeCode = code;
  f.envelopeMsg = "m";
  f.envelopeData = data;
  return f;
}

// One part loaded by the client's own transfer module, as the owners prepare it.
class Part {
 public:
  // The client must have been initialised, because the part is read through its transfer module.
  // Whether that worked is kept in loaded, which a test checks before it uses the bytes.
  Part(CloudDiskClientModule& client, const std::string& path, int64_t partSize, int index) {
    plan.bPart = true;
    plan.llPartSize = partSize;
    plan.nPartIndex = index;
    loaded = client.GetCurl()->CreateUploadInfo(path, &plan);
  }
  // The buffer belongs to this object and is released with free. The data goes first, as its
  // pointer is stored in the block freed after it; without a buffer there is nothing to release.
  ~Part() {
    if (!plan.pSendBuf) return;
    std::free(plan.pSendBuf->pData);
    std::free(plan.pSendBuf);
  }
  // Copies what lies between the current position and the end of the buffer. There is no null
  // check, so loaded has to be true.
  std::string Bytes() const { return std::string(plan.pSendBuf->pCur, plan.pSendBuf->pEnd); }

  stFileUploadInfo plan;
  bool loaded = false;
};

class CloudDiskUpload : public CloudDiskTest {};

TEST_F(CloudDiskUpload, WholeUploadArrivesIntactWithItsHeaders) {
  auto& client = MakeClient();
  const std::string bytes = Pattern(300000, 1);
  auto file = LocalFile("whole.pdf", bytes);
  Announce(client, file);
  // The outputs start at values the upload must change: version -1 becomes 1, reset true becomes
  // false, and both codes end at 0.
  int64_t version = -1;
  bool reset = true;
  int32_t code = -9;
  file->errorCode = 5;
  ASSERT_TRUE(client.Upload(file, version, reset, code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(file->errorCode, 0);
  EXPECT_EQ(version, 1);
  EXPECT_FALSE(reset);
  const Json::Value stored = cloud.File(file->metaId);
  EXPECT_EQ(stored["state"].asString(), "complete");
  EXPECT_EQ(stored["md5"].asString(), Md5(bytes));
  EXPECT_EQ(cloud.FileBytes(file->metaId), bytes);

  auto sent = cloud.RequestsTo(paths::kUpload);
  ASSERT_EQ(sent.size(), 1u);
  const CloudRequest& put = sent[0];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.Header("Content-Type"), "application/octet-stream;charset=UTF-8");
  EXPECT_EQ(put.Header("x-yun-openid"), kOpenId);
  EXPECT_EQ(put.Header("x-yun-metaid"), file->metaId);
  EXPECT_EQ(put.Header("x-yun-checksum"), file->checkSum);
  EXPECT_EQ(put.Header("x-yun-checksum-version"), "1");
  EXPECT_EQ(put.Header("x-biz-source"), "4");
  EXPECT_EQ(put.Header("x-biz-version"), "3006000.20240321171112");
  EXPECT_FALSE(put.Header("x-yun-ststoken").empty());
  // A header that was not sent reads as an empty string; a whole upload has no part index.
  EXPECT_EQ(put.Header("x-yun-partidx"), "");
  // The account headers of the meta requests are not part of an upload.
  EXPECT_EQ(put.Header("token"), "");
  std::vector<std::string> names;
  for (const auto& h : put.headers)
    if (h.first.compare(0, 2, "x-") == 0) names.push_back(h.first);
  // The x- headers must arrive in ascending order of name. The seven are the ones read above:
  // openid, metaid, checksum, checksum-version, ststoken and the two x-biz ones.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.size(), 7u);
}

TEST_F(CloudDiskUpload, EveryPartArrivesIncludingARetriedOneWithOneTokenRequest) {
  constexpr int64_t kPartSize = 64 * 1024;
  cloud.SetPartRule(1024, kPartSize);
  auto& client = MakeClient();
  // 3 * 65,536 + 1,000 = 197,608 bytes, which makes three full parts and a last one of 1,000.
  const std::string bytes = Pattern(3 * kPartSize + 1000, 2);
  auto file = LocalFile("parts.bin", bytes);
  CloudDiskFileInfo info = Announce(client, file);
  ASSERT_TRUE(info.needAsPart);
  ASSERT_EQ(info.partSize, kPartSize);

  // The second part's first PUT is refused with HTTP 503: its code is that status.
  CloudFault refused;
  refused.transport.status = 503;
  std::list<std::string> sums;
  for (int index = 0; index < 4; ++index) {
    Part part(client, file->path, kPartSize, index);
    ASSERT_TRUE(part.loaded);
    const std::string piece = part.Bytes();
    // substr stops at the end of the string, so for index 3, starting at 196,608, it yields the
    // 1,000 bytes that are left.
    ASSERT_EQ(piece, bytes.substr(index * kPartSize, kPartSize));
    int64_t version = -1;
    bool reset = true;
    int32_t code = -9;
    if (index == 1) {
      cloud.SetFault(paths::kRangeUpload, refused, 1);
      EXPECT_FALSE(client.RangeUpload(file, part.plan, Md5(piece), static_cast<int64_t>(piece.size()), version, reset,
                                      code));
      EXPECT_EQ(code, 503);
      EXPECT_EQ(file->errorCode, 503);
      // A refused part leaves the version as it was.
      EXPECT_EQ(version, -1);
    }
    // For index 1 this sends the same plan a second time. It works only if the refused attempt
    // left the buffer able to be sent again from its start.
    ASSERT_TRUE(
        client.RangeUpload(file, part.plan, Md5(piece), static_cast<int64_t>(piece.size()), version, reset, code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(file->errorCode, 0);
    // Added after the part has succeeded, once per part and in index order; the stored parts are
    // compared in that order and the list is then used to confirm the upload.
    sums.push_back(Md5(piece));
  }
  const Json::Value stored = cloud.File(file->metaId);
  ASSERT_EQ(stored["parts"].size(), 4u);
  int index = 0;
  for (const auto& sum : sums) EXPECT_EQ(stored["parts"][std::to_string(index++)].asString(), sum);
  auto sent = cloud.RequestsTo(paths::kRangeUpload);
  // Four parts plus the refused attempt. The last part is therefore at index 4 of the requests,
  // although its part index is 3.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[4].Header("x-yun-partidx"), "3");
  EXPECT_EQ(sent[4].Header("x-yun-length"), "1000");
  EXPECT_EQ(sent[4].Header("x-yun-checksum"), sums.back());

  bool reset = true;
  int32_t code = -9;
  ASSERT_TRUE(client.ConfirmRangeUpload(file, sums, reset, code));
  EXPECT_EQ(cloud.File(file->metaId)["md5"].asString(), Md5(bytes));
  EXPECT_EQ(cloud.FileBytes(file->metaId), bytes);
  // All parts and the confirmation share the one cached upload token.
  EXPECT_EQ(Count(paths::kStsToken), 1u);
}

TEST_F(CloudDiskUpload, TheLastPartOfAFiveGiBSparseFileIsReadAtItsSixtyFourBitOffset) {
  // 5 GiB divided by 3 MiB is 1706 with a remainder, so the last part has index 1706, starts at
  // byte 5,366,611,968 and holds the remaining 2,097,152 bytes.
  constexpr int64_t kPartSize = 3LL * 1024 * 1024;
  cloud.SetPartRule(1024, kPartSize);
  auto& client = MakeClient();
  auto file = LocalFile("huge.bin", "");
  // Extends the empty file without writing data, so where the file system supports holes it takes
  // up hardly any disk space.
  fs::resize_file(file->path, kFiveGiB);
  {
    // A marker at the start of the last part, far past 4 GiB.
    std::FILE* f = std::fopen(file->path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    const int64_t lastIndex = kFiveGiB / kPartSize;
    ASSERT_EQ(fseeko(f, static_cast<off_t>(lastIndex * kPartSize), SEEK_SET), 0);
    std::fputs("tail-marker", f);
    // Closing flushes the marker to the file before the part is read through another handle.
    std::fclose(f);
  }
  // The file was created empty, so its real size has to be set before it is announced.
  file->fileSize = kFiveGiB;
  file->checkSum = std::string(32, 'a');
  Announce(client, file);
  const int lastIndex = static_cast<int>(kFiveGiB / kPartSize);
  Part part(client, file->path, kPartSize, lastIndex);
  ASSERT_TRUE(part.loaded);
  const std::string piece = part.Bytes();
  const int64_t expectedLength = kFiveGiB - static_cast<int64_t>(lastIndex) * kPartSize;
  ASSERT_EQ(static_cast<int64_t>(piece.size()), expectedLength);
  // An offset cut to 32 bits would land at 1,071,644,672, where the file holds zeros, and the
  // marker would be missing.
  EXPECT_EQ(piece.compare(0, 11, "tail-marker"), 0);
  int64_t version = -1;
  bool reset = false;
  int32_t code = -9;
  ASSERT_TRUE(client.RangeUpload(file, part.plan, Md5(piece), expectedLength, version, reset, code));
  EXPECT_EQ(cloud.File(file->metaId)["parts"][std::to_string(lastIndex)].asString(), Md5(piece));
  EXPECT_EQ(cloud.RequestsTo(paths::kRangeUpload)[0].Header("x-yun-length"), std::to_string(expectedLength));
}

TEST_F(CloudDiskUpload, AWrongPartDigestIsRefusedByTheService) {
  cloud.SetPartRule(1024, 4096);
  auto& client = MakeClient();
  auto file = LocalFile("bad.bin", Pattern(8192, 3));
  Announce(client, file);
  Part part(client, file->path, 4096, 0);
  int64_t version = -1;
  bool reset = false;
  int32_t code = 0;
  // The digest has the right length but does not match the bytes, so the refusal comes from the
  // service's comparison.
  EXPECT_FALSE(client.RangeUpload(file, part.plan, std::string(32, '0'), 4096, version, reset, code));
  EXPECT_EQ(code, 25003);
  EXPECT_EQ(file->errorCode, 25003);
  EXPECT_TRUE(cloud.File(file->metaId)["parts"].empty());
}

TEST_F(CloudDiskUpload, ThumbnailArrivesWithItsContentTypeAndChecksum) {
  auto& client = MakeClient();
  auto file = LocalFile("photo.png", Pattern(5000, 4), 1, "png");
  Announce(client, file);
  const std::string thumb = Pattern(700, 5);
  file->thumbPath = files + "/thumb_photo.png";
  testsupport::WriteFile(file->thumbPath, thumb);
  // The thumbnail has its own checksum and version. The headers checked below must carry these and
  // not the ones of the main file.
  file->thumbCheckSum = Md5(thumb);
  file->thumbCheckSumVersion = "2";
  file->errorCode = 11;
  int64_t version = -1;
  bool reset = true;
  int32_t code = -9;
  ASSERT_TRUE(client.ThumbUpload(file, version, reset, code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(file->errorCode, 11);  // thumbnails leave the file's code alone
  EXPECT_EQ(cloud.File(file->metaId)["thumbMd5"].asString(), Md5(thumb));
  auto sent = cloud.RequestsTo(paths::kThumbUpload);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Content-Type"), "multipart/form-data;charset=UTF-8");
  EXPECT_EQ(sent[0].Header("x-yun-checksum"), Md5(thumb));
  EXPECT_EQ(sent[0].Header("x-yun-checksum-version"), "2");
}

TEST_F(CloudDiskUpload, AnswersWithoutDataOrWithRefusals) {
  auto& client = MakeClient();
  auto file = LocalFile("d.pdf", "data less");
  Announce(client, file);
  file->thumbPath = file->path;
  Part part(client, file->path, 4, 0);
  struct Case {
    const char* name;
    const char* path;
    CloudFault fault;
    bool wholeOk, partOk, thumbOk;
    int32_t code;
  };
  // Both members are present, but the version is text instead of a number. Such a reply counts as
  // a success, and the version is ignored.
  Json::Value textVersion(Json::objectValue);
  textVersion["version"] = "7";
  textVersion["reset"] = true;
  // Success and code are separate results. With code 0 and no data, the whole and thumbnail
  // uploads return true while the code is -1, but a part upload returns false. Code 25999 fails
  // all three.
  const std::vector<Case> cases = {
      {"code 0 without data", "/fs/api/file/", Answer(0, Json::Value()), true, false, true, -1},
      {"waits for confirmation", "/fs/api/file/", Answer(25999, Json::Value()), false, false, false, 25999},
      {"version as text", "/fs/api/file/", Answer(0, textVersion), true, true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t version = 5;
    bool reset = false;
    int32_t code = 0;
    // Three uses, one for each kind of upload made below.
    cloud.SetFault(c.path, c.fault, 3);
    EXPECT_EQ(client.Upload(file, version, reset, code), c.wholeOk);
    EXPECT_EQ(code, c.code);
    // The -1 for missing data is reported through the code argument and not stored in the file,
    // whose error code becomes 0.
    EXPECT_EQ(file->errorCode, c.code == -1 ? 0 : c.code);
    code = 0;
    EXPECT_EQ(client.RangeUpload(file, part.plan, "s", 4, version, reset, code), c.partOk);
    EXPECT_EQ(code, c.code);
    code = 0;
    EXPECT_EQ(client.ThumbUpload(file, version, reset, code), c.thumbOk);
    EXPECT_EQ(code, c.code);
    // None of these replies holds a numeric version, so the caller's 5 stays, even where the text
    // "7" was sent.
    EXPECT_EQ(version, 5);
    cloud.ClearFaults();
  }
}

TEST_F(CloudDiskUpload, NothingIsSentForAMissingFileOrWhileSyncIsOff) {
  auto& client = MakeClient();
  auto file = LocalFile("gone.pdf", "x");
  Announce(client, file);
  // Removed after the announcement, so the upload itself is what finds the file missing.
  fs::remove(file->path);
  file->thumbPath = files + "/no-thumb.png";
  int64_t version = 0;
  bool reset = false;
  int32_t code = 0;
  file->errorCode = 3;
  EXPECT_FALSE(client.Upload(file, version, reset, code));
  EXPECT_EQ(code, 20001);
  // A missing file is reported through the code argument alone; the file's own error code keeps
  // its earlier value.
  EXPECT_EQ(file->errorCode, 3);
  code = 0;
  EXPECT_FALSE(client.ThumbUpload(file, version, reset, code));
  EXPECT_EQ(code, 20001);

  control->SetControl(NoteControlInfo::SyncOff);
  // The file is put back so that its absence cannot be the reason for the next failure.
  testsupport::WriteFile(file->path, "x");
  code = 8;
  EXPECT_FALSE(client.Upload(file, version, reset, code));
  EXPECT_EQ(code, 8);  // the cached token was good, so only the sync switch stopped it
  EXPECT_TRUE(cloud.RequestsTo(paths::kUpload).empty());
  EXPECT_TRUE(cloud.RequestsTo(paths::kThumbUpload).empty());

  // Without a good token the refused token request comes first.
  auto& fresh = MakeClient();
  EXPECT_FALSE(fresh.Upload(file, version, reset, code));
  // The same call gives a different code here: this client has to fetch a token first, and that
  // failure is reported as -1.
  EXPECT_EQ(code, -1);
}

TEST_F(CloudDiskUpload, TheStopFlagFailsUploadsUntilCleared) {
  auto& client = MakeClient();
  auto file = LocalFile("stop.pdf", Pattern(1000, 6));
  Announce(client, file);
  std::string token;
  ASSERT_TRUE(client.GetReusableToken(token));  // cached: the stop reaches the PUT itself
  client.StopDownload(true);
  int64_t version = 0;
  bool reset = false;
  int32_t code = 0;
  EXPECT_FALSE(client.Upload(file, version, reset, code));
  EXPECT_EQ(code, 42);
  // Unlike the missing file above, a stopped transfer is also recorded in the file's error code.
  EXPECT_EQ(file->errorCode, 42);
  EXPECT_TRUE(client.IsStopDownload());
  client.StopDownload(false);
  // The same client and file work again once the flag is cleared, and the success resets the code
  // to 0.
  EXPECT_TRUE(client.Upload(file, version, reset, code));
  EXPECT_EQ(code, 0);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
