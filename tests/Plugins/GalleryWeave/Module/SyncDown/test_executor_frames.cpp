// The two executors' frames: what their Initialize needs.
#include <gtest/gtest.h>

#include "Plugins/GalleryWeave/Module/SyncDown/SyncDown.h"
#include "Plugins/GalleryWeave/Module/SyncUp/SyncUp.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::AlbumDb;

// SyncDown initialises with neither controller nor database, whereas SyncUp refuses a null in
// either place and then succeeds on the same object once both are given. The log is read after
// both refusals, so it does not tell them apart.
TEST_F(AlbumDb, ExecutorInitializeTakesWhatTheFrameNeeds) {
  auto db = Open();
  weavehost::RecordingController host;
  AlbumSpace::SyncDown down;
  EXPECT_TRUE(down.Initialize(nullptr, nullptr));
  AlbumSpace::SyncUp up;
  EXPECT_FALSE(up.Initialize(nullptr, db.get()));
  EXPECT_FALSE(up.Initialize(&host, nullptr));
  EXPECT_TRUE(albumtest::AlbumLogHas("Controller or SyncDb is empty"));
  EXPECT_TRUE(up.Initialize(&host, db.get()));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
