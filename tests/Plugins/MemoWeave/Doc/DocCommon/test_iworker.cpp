// The document worker base: each worker's own clients, and its transfers stopped from another
// thread until it starts them again.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Doc/DocBusiness/DocBServerWorker.h"
#include "Plugins/MemoWeave/Doc/DocCommon/IWorker.h"
#include "outside/cloud/CloudPaths.h"
#include "tests/Plugins/MemoWeave/support/DocFixture.h"
#include "tests/support/TestBytes.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

using SyncService::IWorker;
namespace paths = standin::cloud::paths;

class IWorkerTest : public notetest::DocFixture {
 protected:
  std::shared_ptr<SyncService::File> CloudFile(const std::string& bytes) {
    auto file = std::make_shared<SyncService::File>();
    file->metaId = cloud.SeedFile(notetest::kOpenId, "doc.bin", bytes, 3, "bin");
    file->uploadUrl = cloud.FileServiceUrl();
    file->metaType = 3;
    file->path = storage + "/doc.bin";
    return file;
  }
};

TEST_F(IWorkerTest, AStopFromAnotherThreadEndsASlowDownloadAndHoldsUntilStarted) {
  IWorker worker, other;
  ASSERT_TRUE(worker.Init(nullptr));
  ASSERT_TRUE(other.Init(nullptr));
  ASSERT_TRUE(worker.m_cloudDiskClient && worker.m_bServerWorker && worker.m_bServerWorker->m_curl);
  EXPECT_NE(worker.m_bServerWorker->m_curl, other.m_bServerWorker->m_curl);

  // 200000 bytes at 1024 a step make 196 steps of 20 ms, about 3.9 seconds.
  const std::string bytes = testsupport::Pattern(200000, 5);
  auto file = CloudFile(bytes);
  standin::cloud::CloudFault slow;
  slow.transport.trickleBytes = 1024;
  slow.transport.trickleIntervalMs = 20;  // about four seconds for the whole body
  cloud.SetFault(paths::kDownload, slow, 1);
  std::thread stopper([&] {
    // Waits for the request to reach the cloud, so that the stop hits a running transfer and not a
    // download yet to begin.
    WaitUntil([&] { return !cloud.RequestsTo(paths::kDownload).empty(); }, 10000);
    worker.StopCurlTask();
  });
  const auto start = std::chrono::steady_clock::now();
  int32_t code = 0;
  EXPECT_FALSE(worker.m_cloudDiskClient->Download(file, code));
  stopper.join();
  // Less than a full transfer takes at this pace, so the failure came from the stop.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // The flag is the worker's own, and it holds.
  EXPECT_TRUE(worker.m_cloudDiskClient->IsStopDownload());
  EXPECT_FALSE(other.m_cloudDiskClient->IsStopDownload());
  EXPECT_FALSE(worker.m_cloudDiskClient->Download(file, code));

  worker.StartCurlTask();
  EXPECT_FALSE(worker.m_cloudDiskClient->IsStopDownload());
  ASSERT_TRUE(worker.m_cloudDiskClient->Download(file, code));
  EXPECT_EQ(testsupport::ReadFile(file->path), bytes);
}

TEST_F(IWorkerTest, AWorkerWithoutClientsLogsAndAnInitReplacesBoth) {
  IWorker empty;
  // Init has not run, so both calls find no client; they have to log that and return.
  empty.StopCurlTask();
  empty.StartCurlTask();
  EXPECT_TRUE(notetest::LogHas("stop transfers: worker without a cloud-disk client"));
  EXPECT_TRUE(notetest::LogHas("start transfers: worker without a cloud-disk client"));

  ASSERT_TRUE(empty.Init(nullptr));
  // Kept for comparing addresses only: the second Init replaces both clients, so these pointers
  // must not be dereferenced after it.
  const SyncService::CloudDiskClientModule* disk = empty.m_cloudDiskClient.get();
  const SyncService::DocBServerWorker* business = empty.m_bServerWorker.get();
  ASSERT_TRUE(empty.Init(nullptr));
  EXPECT_NE(empty.m_cloudDiskClient.get(), disk);
  EXPECT_NE(empty.m_bServerWorker.get(), business);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
