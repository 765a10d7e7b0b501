// The document engine's entry as far as it is built: queued removal jobs run on its own thread.
#include <gtest/gtest.h>

#include <filesystem>

#include "Plugins/MemoWeave/Doc/DocWorker.h"
#include "tests/Plugins/MemoWeave/support/DocFixture.h"
#include "tests/support/TestHelpers.h"

using namespace SyncService;
namespace fs = std::filesystem;

namespace {
namespace OLMAR_UNITY_ID {

class DocWorkerTest : public notetest::DocFixture {};

TEST_F(DocWorkerTest, QueuedRemovalJobsRunOnTheWorkersThread) {
  const std::string outside = testsupport::MakeTempDir("outside") + "/keep.txt";
  testsupport::WriteFile(outside, "x");
  fs::create_directories(documents + "g/sub");
  testsupport::WriteFile(documents + "g/a.pdf", "x");
  testsupport::WriteFile(documents + "g/old.pdf", "x");
  fs::create_directories(documents + "empty");
  DocWorker engine;
  engine.Init();
  EXPECT_TRUE(engine.RecvMsg(REMOVE_FILE, outside));
  EXPECT_TRUE(engine.RecvMsg(REMOVE_PARENT_OTHER_FILE, documents + "g/a.pdf"));
  EXPECT_TRUE(engine.RecvMsg(REMOVE_STORE_EMPTY_PATH, documents));
  // A document folder that cannot be listed ends its job, not the thread.
  const std::string second = testsupport::MakeTempDir("second");
  control->SetStoragePath(second);
  fs::remove_all(second + "/Note");
  EXPECT_TRUE(engine.RecvMsg(REMOVE_STORE_EMPTY_PATH, second + "/Note/Document/"));
  EXPECT_TRUE(engine.RecvMsg(REMOVE_FILE, documents + "g"));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(documents + "g"); }, 5000));
  EXPECT_FALSE(fs::exists(documents + "empty"));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(notetest::LogHas("Std exception :"));
  engine.Stop();
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
