// File and thumbnail downloads of the cloud-disk client: byte-exact content, encoded query
// values, failures that keep the good local copy, the stop flag set from another thread and
// progress.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskArrivalDigest.h"
#include "tests/Plugins/MemoWeave/support/CloudDiskTest.h"

using namespace notetest;
namespace fs = std::filesystem;

namespace {
namespace OLMAR_UNITY_ID {

const char* const kOldContent = "the good old copy";

class CloudDiskDownload : public CloudDiskTest {
 protected:
  // A cloud file of the signed-in account, described as GetFileInfo leaves it.
  std::shared_ptr<File> CloudFile(const std::string& bytes, int32_t metaType = 3, const std::string& thumb = "") {
    auto file = std::make_shared<File>();
    file->metaId = cloud.SeedFile(kOpenId, "doc.bin", bytes, metaType, "bin", thumb);
    file->uploadUrl = cloud.FileServiceUrl();
    file->metaType = metaType;
    file->path = files + "/store/doc.bin";
    file->thumbPath = files + "/store/thumb_doc.bin";
    file->thumbStyle = "w270h270";
    file->thumbWidth = 270;
    file->thumbHeight = 270;
    return file;
  }
  // Nothing but the target itself in its folder: no temporary file left behind.
  std::vector<std::string> FolderOf(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
      names.push_back(e.path().filename().string());
    return names;
  }
};

TEST_F(CloudDiskDownload, DownloadIsByteExactWithAsMediaByKindAndEncodedQuery) {
  const std::vector<std::pair<int32_t, std::string>> kinds = {{1, "true"},  {2, "true"},  {4, "true"},
                                                              {3, "false"}, {99, "false"}, {0, "false"}};
  auto& client = MakeClient();
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.first);
    const std::string bytes = Pattern(100000 + kind.first, kind.first);
    auto file = CloudFile(bytes, kind.first);
    file->path = files + "/new/kind" + std::to_string(kind.first) + "/file.bin";  // missing folders
    cloud.ClearRequests();
    int32_t code = 5;
    ASSERT_TRUE(client.Download(file, code));
    EXPECT_EQ(code, 5);
    EXPECT_EQ(testsupport::ReadFile(file->path), bytes);
    auto gets = cloud.RequestsTo(paths::kDownload);
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].QueryValue("asMedia"), kind.second);
    EXPECT_EQ(gets[0].QueryValue("openid"), kOpenId);
    EXPECT_EQ(gets[0].QueryValue("metaId"), file->metaId);
    // The token holds "+", "/" and "=": only encoded do they survive the query.
    auto tokens = cloud.RequestsTo(paths::kStsToken);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].json["tokenType"].asInt(), 2);
    const std::string query = gets[0].query;
    EXPECT_EQ(query.find('+'), std::string::npos);
    EXPECT_NE(query.find("stsToken=%2B%2F"), std::string::npos) << query;
    EXPECT_EQ(FolderOf(file->path), std::vector<std::string>{"file.bin"});
  }
}

TEST_F(CloudDiskDownload, ThumbnailComesByItsEncodedPathWithTheCachedUploadToken) {
  const std::string thumb = Pattern(4000, 9);
  auto& client = MakeClient();
  auto file = CloudFile("content", 1, thumb);
  int32_t code = 3;
  ASSERT_TRUE(client.GetThumb(file, code));
  EXPECT_EQ(code, 3);
  EXPECT_EQ(testsupport::ReadFile(file->thumbPath), thumb);
  ASSERT_TRUE(client.GetThumb(file, code));
  auto gets = cloud.RequestsTo(std::string(paths::kThumbPrefix) + file->metaId + "/w270h270");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_NE(gets[0].query.find("stsToken=%2B%2F"), std::string::npos) << gets[0].query;
  auto tokens = cloud.RequestsTo(paths::kStsToken);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].json["tokenType"].asInt(), 1);

  // A style with a slash stays one path segment and the service finds no such thumbnail.
  file->thumbStyle = "w1/h1";
  EXPECT_FALSE(client.GetThumb(file, code));
  EXPECT_EQ(code, 404);
  EXPECT_EQ(testsupport::ReadFile(file->thumbPath), thumb);

  auto noMetaId = CloudFile("c", 1, thumb);
  noMetaId->metaId.clear();
  auto flat = CloudFile("c", 1, thumb);
  flat->thumbStyle = "w0h0";
  flat->thumbWidth = 0;
  for (const auto& bad : {noMetaId, flat}) {
    cloud.ClearRequests();
    code = 0;
    EXPECT_FALSE(client.GetThumb(bad, code));
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(cloud.Requests().empty());
  }
}

TEST_F(CloudDiskDownload, FailuresKeepTheOldCopyAndLeaveNoTemporaryFile) {
  struct Case {
    const char* name;
    bool unknownFile;
    CloudFault fault;
    int32_t code;
    int32_t lastCode;
  };
  auto cut = [](const std::string& header, bool drop) {
    CloudFault f;
    f.transport.closeAfterBytes = 1000;
    f.codeHeader = header;
    f.dropCodeHeader = drop;
    return f;
  };
  CloudFault wrongDigest;
  wrongDigest.wrongMd5 = true;
  const std::vector<Case> cases = {
      {"404", true, CloudFault(), 404, 404},
      {"cut, code 25001", false, cut("25001", false), 25001, 25001},
      {"cut, code 0", false, cut("0", false), -1, 77},
      {"cut, no code", false, cut("", true), 0, 0},
      {"wrong x-yun-md5", false, wrongDigest, -1, 77},
  };
  auto& client = MakeClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = CloudFile(Pattern(50000, 7));
    if (c.unknownFile) file->metaId = "0123456789abcdef01234567";
    fs::create_directories(files + "/store");
    testsupport::WriteFile(file->path, kOldContent);
    cloud.ClearFaults();
    if (!c.unknownFile) cloud.SetFault(paths::kDownload, c.fault, 1);
    file->errorCode = 77;
    int32_t code = 12;
    EXPECT_FALSE(client.Download(file, code));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(file->errorCode, c.lastCode);
    EXPECT_EQ(testsupport::ReadFile(file->path), kOldContent);
    EXPECT_FALSE(fs::exists(file->path + ".cdtmp"));
  }
  // A stale temporary file is never resumed: the next download starts at byte 0.
  auto file = CloudFile(Pattern(50000, 8));
  testsupport::WriteFile(file->path + ".cdtmp", "stale prefix");
  int32_t code = 0;
  ASSERT_TRUE(client.Download(file, code));
  EXPECT_EQ(testsupport::ReadFile(file->path), Pattern(50000, 8));
  EXPECT_FALSE(fs::exists(file->path + ".cdtmp"));

  // The thumbnail: a wrong digest and a refusal keep the old one too.
  auto thumbed = CloudFile("c", 1, Pattern(3000, 1));
  testsupport::WriteFile(thumbed->thumbPath, kOldContent);
  CloudFault thumbDigest;
  thumbDigest.wrongMd5 = true;
  cloud.SetFault(paths::kThumbPrefix, thumbDigest, 1);
  EXPECT_FALSE(client.GetThumb(thumbed, code));
  EXPECT_EQ(code, -1);
  thumbed->metaId = "0123456789abcdef01234567";
  EXPECT_FALSE(client.GetThumb(thumbed, code));
  EXPECT_EQ(code, 404);
  EXPECT_EQ(thumbed->errorCode, 404);
  EXPECT_EQ(testsupport::ReadFile(thumbed->thumbPath), kOldContent);
  EXPECT_FALSE(fs::exists(thumbed->thumbPath + ".cdtmp"));
}

TEST_F(CloudDiskDownload, SyncOffStopsDownloadsAtTheTokenRequest) {
  auto& client = MakeClient();
  auto file = CloudFile("bytes");
  int32_t code = 0;
  ASSERT_TRUE(client.Download(file, code));
  control->SetControl(NoteControlInfo::SyncOff);
  cloud.ClearRequests();
  EXPECT_FALSE(client.Download(file, code));
  EXPECT_EQ(code, -1);
  EXPECT_TRUE(cloud.Requests().empty());
  EXPECT_EQ(testsupport::ReadFile(file->path), "bytes");
}

// Checked downloads on many threads at once, as the pool runs them in a first sync: each thread
// has its own client, and every digest taken on the way starts and ends while the others run.
TEST_F(CloudDiskDownload, ManyCheckedDownloadsAtOnceAllArriveWhole) {
  constexpr int kThreads = 8;
  constexpr int kFilesEach = 12;
  struct Job {
    CloudDiskClientModule* client = nullptr;
    std::vector<std::shared_ptr<File>> files;
    std::vector<std::string> bytes;
    int arrived = 0;
  };
  std::vector<Job> jobs(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    jobs[t].client = &MakeClient();
    for (int i = 0; i < kFilesEach; ++i) {
      // Sizes around the digest's read block, so some bodies take several steps.
      const std::string bytes = Pattern(40000 + 23000 * ((t * kFilesEach + i) % 13), t * 100 + i);
      auto file = CloudFile(bytes);
      file->path = files + "/many/" + std::to_string(t) + "/" + std::to_string(i) + ".bin";
      jobs[t].files.push_back(file);
      jobs[t].bytes.push_back(bytes);
    }
  }
  std::vector<std::thread> threads;
  for (auto& job : jobs) {
    threads.emplace_back([&job] {
      for (const auto& file : job.files) {
        int32_t code = 0;
        if (job.client->Download(file, code)) ++job.arrived;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(jobs[t].arrived, kFilesEach) << "thread " << t;
    for (int i = 0; i < kFilesEach; ++i) {
      EXPECT_EQ(testsupport::ReadFile(jobs[t].files[i]->path), jobs[t].bytes[i]) << t << "/" << i;
      EXPECT_FALSE(fs::exists(jobs[t].files[i]->path + ".cdtmp"));
    }
  }
  EXPECT_EQ(cloud.RequestsTo(paths::kDownload).size(), static_cast<size_t>(kThreads * kFilesEach));
}

struct Progress {
  std::mutex lock;
  std::vector<std::pair<double, double>> reports;
  std::atomic<bool> bodyStarted{false};
  double bodySize = 0;  // the token request reports too: only the file's body counts
  static int Report(void* self, double total, double now) {
    auto* p = static_cast<Progress*>(self);
    std::lock_guard<std::mutex> guard(p->lock);
    p->reports.emplace_back(total, now);
    if (total == p->bodySize && now > 0) p->bodyStarted = true;
    return 0;
  }
};

TEST_F(CloudDiskDownload, ProgressRisesToTheFileSize) {
  const std::string bytes = Pattern(400000, 10);
  auto file = CloudFile(bytes);
  CloudFault slow;
  slow.transport.trickleBytes = 65536;
  slow.transport.trickleIntervalMs = 20;
  cloud.SetFault(paths::kDownload, slow, 1);
  auto& client = MakeClient();
  Progress progress;
  client.SetDownloadFunc(&Progress::Report, &progress);
  int32_t code = 0;
  ASSERT_TRUE(client.Download(file, code));
  client.SetDownloadFunc(nullptr, nullptr);
  // The token request reports too; the download's reports are those that expect the file's size.
  double last = 0;
  bool rose = false;
  for (const auto& r : progress.reports) {
    if (r.first != static_cast<double>(bytes.size())) continue;
    EXPECT_GE(r.second, last);
    rose = rose || (r.second > 0 && r.second < static_cast<double>(bytes.size()));
    last = r.second;
  }
  EXPECT_TRUE(rose);
  EXPECT_EQ(last, static_cast<double>(bytes.size()));

  // The download's digest step stands in front of the owner's callback only while the body
  // comes: afterwards the client's other requests report to it again, and once it is removed a
  // download reports to nobody.
  client.SetDownloadFunc(&Progress::Report, &progress);
  ASSERT_TRUE(client.Download(file, code));
  progress.reports.clear();
  std::string token;
  ASSERT_TRUE(client.GetTempToken(token));
  EXPECT_FALSE(progress.reports.empty());
  client.SetDownloadFunc(nullptr, nullptr);
  progress.reports.clear();
  ASSERT_TRUE(client.Download(file, code));
  EXPECT_EQ(testsupport::ReadFile(file->path), bytes);
  EXPECT_TRUE(progress.reports.empty());
}

TEST_F(CloudDiskDownload, StopFromAnotherThreadEndsASlowBodyAndHoldsUntilCleared) {
  const std::string bytes = Pattern(200000, 11);
  auto file = CloudFile(bytes);
  fs::create_directories(files + "/store");
  testsupport::WriteFile(file->path, kOldContent);
  CloudFault slow;
  slow.transport.trickleBytes = 1024;
  slow.transport.trickleIntervalMs = 20;  // about four seconds for the whole body
  cloud.SetFault(paths::kDownload, slow, 1);
  auto& client = MakeClient();
  Progress progress;
  progress.bodySize = static_cast<double>(bytes.size());
  client.SetDownloadFunc(&Progress::Report, &progress);
  std::thread stopper([&] {
    WaitUntil([&] { return progress.bodyStarted.load(); }, 10000);
    client.StopDownload(true);
  });
  const auto start = std::chrono::steady_clock::now();
  int32_t code = 0;
  EXPECT_FALSE(client.Download(file, code));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(progress.bodyStarted.load());
  EXPECT_EQ(code, -1);  // broke off after status 200, whose "code" header was "0"
  EXPECT_TRUE(client.IsStopDownload());
  EXPECT_EQ(testsupport::ReadFile(file->path), kOldContent);
  EXPECT_FALSE(fs::exists(file->path + ".cdtmp"));

  // Still set: even the token request ends at once.
  EXPECT_FALSE(client.Download(file, code));
  EXPECT_EQ(code, -1);
  client.StopDownload(false);
  EXPECT_FALSE(client.IsStopDownload());
  client.SetDownloadFunc(nullptr, nullptr);
  ASSERT_TRUE(client.Download(file, code));
  EXPECT_EQ(testsupport::ReadFile(file->path), bytes);
}

// The digest runs on a thread of its own beside the body: whichever way a download of a body of
// several read blocks fails while that thread works, the good copy stays, no temporary file is
// left and the thread is gone when Download returns.
TEST_F(CloudDiskDownload, DigestThreadFailuresKeepTheOldCopyAndLeaveNoThread) {
  const std::string digestThread = SyncService::CloudDiskArrivalDigest::kThreadName;
  const std::string bytes = Pattern(3 * 1024 * 1024 + 5, 12);
  struct Case {
    const char* name;
    CloudFault fault;
    bool stop;
    int32_t code;
  };
  CloudFault wrongDigest;
  wrongDigest.wrongMd5 = true;
  CloudFault cut;
  cut.transport.closeAfterBytes = 2 * 1024 * 1024;
  cut.codeHeader = "0";
  CloudFault slow;
  slow.transport.trickleBytes = 256 * 1024;
  slow.transport.trickleIntervalMs = 20;
  const std::vector<Case> cases = {
      {"wrong digest", wrongDigest, false, -1},
      {"body cut after two MiB", cut, false, -1},
      {"stopped during the body", slow, true, -1},
  };
  auto& client = MakeClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = CloudFile(bytes);
    fs::create_directories(files + "/store");
    testsupport::WriteFile(file->path, kOldContent);
    cloud.ClearFaults();
    cloud.SetFault(paths::kDownload, c.fault, 1);
    // Whether the digest's thread ran beside the body, seen from the receiving thread.
    struct Watch {
      std::string name;
      double bodySize = 0;
      std::atomic<bool> bodyStarted{false};
      std::atomic<int> threadsSeen{0};
      static int Report(void* self, double total, double now) {
        auto* w = static_cast<Watch*>(self);
        if (total != w->bodySize || now <= 0) return 0;
        w->bodyStarted = true;
        w->threadsSeen = std::max(w->threadsSeen.load(), ThreadsNamed(w->name));
        return 0;
      }
    } watch;
    watch.name = digestThread;
    watch.bodySize = static_cast<double>(bytes.size());
    client.SetDownloadFunc(&Watch::Report, &watch);
    std::thread stopper;
    if (c.stop) {
      stopper = std::thread([&] {
        WaitUntil([&] { return watch.bodyStarted.load(); }, 10000);
        client.StopDownload(true);
      });
    }
    int32_t code = 12;
    EXPECT_FALSE(client.Download(file, code));
    if (stopper.joinable()) stopper.join();
    client.StopDownload(false);
    client.SetDownloadFunc(nullptr, nullptr);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(watch.threadsSeen.load(), 1);
    EXPECT_EQ(ThreadsNamed(digestThread), 0);
    EXPECT_EQ(testsupport::ReadFile(file->path), kOldContent);
    EXPECT_FALSE(fs::exists(file->path + ".cdtmp"));
  }
  // The same body without a fault arrives whole, checked, and leaves no thread either.
  cloud.ClearFaults();
  auto file = CloudFile(bytes);
  int32_t code = 0;
  ASSERT_TRUE(client.Download(file, code));
  EXPECT_EQ(testsupport::ReadFile(file->path), bytes);
  EXPECT_EQ(ThreadsNamed(digestThread), 0);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
