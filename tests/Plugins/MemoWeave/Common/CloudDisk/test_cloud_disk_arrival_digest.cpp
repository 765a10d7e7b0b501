// The digest a download takes on its own thread while the body reaches its temporary file: fed
// along a writer, it must equal the digest of the finished file, refuse a file that was started
// over, and end its thread on every way out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskArrivalDigest.h"
#include "tests/Plugins/MemoWeave/support/CloudDiskTest.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

using notetest::Md5;
using notetest::Pattern;
using notetest::ThreadsNamed;
using SyncService::CloudDiskArrivalDigest;

namespace {
namespace OLMAR_UNITY_ID {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FilePtr Open(const std::string& path, const char* mode) { return FilePtr(std::fopen(path.c_str(), mode), &std::fclose); }

class CloudDiskDigest : public ::testing::Test {
 protected:
  void SetUp() override { path = testsupport::MakeTempDir("digest") + "/body.cdtmp"; }
  void TearDown() override { EXPECT_EQ(ThreadsNamed(CloudDiskArrivalDigest::kThreadName), 0); }
  std::string path;
};

// The writer appends in pieces through a buffered stream, as the transfer module does, feeding
// the digest after each; the buffered tail comes with Finish.
TEST_F(CloudDiskDigest, FedAlongAWriterItGivesTheDigestOfTheWholeFile) {
  struct Case {
    const char* name;
    std::vector<std::size_t> pieces;
  };
  const std::vector<Case> cases = {
      {"one small piece", {10}},
      {"pieces around the read block", {1, 256 * 1024 - 1, 1, 256 * 1024 + 7, 3}},
      {"several blocks in one piece", {3 * 256 * 1024 + 11}},
      {"many odd pieces", std::vector<std::size_t>(40, 4099)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path.c_str());
    CloudDiskArrivalDigest digest(path);
    EXPECT_EQ(ThreadsNamed(CloudDiskArrivalDigest::kThreadName), 1);
    digest.Feed();  // the file is not there yet
    auto out = Open(path, "wb+");
    ASSERT_TRUE(out);
    std::string written;
    unsigned seed = 1;
    for (std::size_t size : c.pieces) {
      const std::string piece = Pattern(size, seed++);
      ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), out.get()), piece.size());
      written += piece;
      digest.Feed();
    }
    // What left the stream's buffer is taken in while the writer goes on, not at the end.
    std::fflush(out.get());
    digest.Feed();
    EXPECT_TRUE(WaitUntil([&] { return digest.Taken() == static_cast<std::int64_t>(written.size()); }));
    out.reset();
    EXPECT_EQ(digest.Finish(), Md5(written));
    EXPECT_EQ(digest.Taken(), static_cast<std::int64_t>(written.size()));
    EXPECT_EQ(digest.Finish(), Md5(written));  // asked again, the same text
    EXPECT_EQ(ThreadsNamed(CloudDiskArrivalDigest::kThreadName), 0);
  }
}

TEST_F(CloudDiskDigest, NoDigestForAFileStartedOverOrNeverWritten) {
  {
    CloudDiskArrivalDigest digest(path);
    digest.Feed();
    EXPECT_EQ(digest.Finish(), "");  // never created
  }
  {
    testsupport::WriteFile(path, "");
    CloudDiskArrivalDigest digest(path);
    EXPECT_EQ(digest.Finish(), "d41d8cd98f00b204e9800998ecf8427e");  // an empty body has one too
  }
  {
    // A repeated request cuts the file and writes it again: what was taken in describes the
    // first attempt, so the digest is given up, whenever the thread sees the new file. (A new
    // file longer than what was taken in may pass unseen; the download then reads it again.)
    const std::string body = Pattern(300000, 4);
    testsupport::WriteFile(path, body.substr(0, 200000));
    CloudDiskArrivalDigest digest(path);
    digest.Feed();
    ASSERT_TRUE(WaitUntil([&] { return digest.Taken() == 200000; }));
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    digest.Feed();
    testsupport::WriteFile(path, body.substr(0, 150000));
    EXPECT_EQ(digest.Finish(), "");
  }
}

// A download given up (cut, refused, stopped) drops its digest without Finish: the thread ends
// at once, even in the middle of a large file, and nothing is left running.
TEST_F(CloudDiskDigest, ADigestDroppedUnfinishedEndsItsThreadAtOnce) {
  const std::string body = Pattern(32 * 1024 * 1024, 9);
  testsupport::WriteFile(path, body);
  for (bool fed : {false, true}) {
    SCOPED_TRACE(fed ? "busy with a large file" : "never fed");
    const auto start = std::chrono::steady_clock::now();
    {
      CloudDiskArrivalDigest digest(path);
      if (fed) {
        digest.Feed();
        ASSERT_TRUE(WaitUntil([&] { return digest.Taken() > 0; }));
      }
    }
    EXPECT_EQ(ThreadsNamed(CloudDiskArrivalDigest::kThreadName), 0);
    // Far less than taking in the rest of the file would cost on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
