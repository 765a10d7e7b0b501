// Video thumbnails fetched again: which resources are tried, how often, the notice to the window
// and the client version stored afterwards.
#include <filesystem>
#include <string>

#include "tests/Plugins/MemoWeave/support/RetryCloud.h"

using namespace notetest;

namespace {
namespace OLMAR_UNITY_ID {

constexpr int kCurrentVersion = 3006000;

// Thumbnail requests for one cloud file, whatever the style.
std::size_t ThumbRequests(standin::cloud::StandinCloud& cloud, const std::string& metaId) {
  std::size_t n = 0;
  for (const auto& r : cloud.Requests())
    if (r.path.rfind(std::string(paths::kThumbPrefix) + metaId + "/", 0) == 0) ++n;
  return n;
}

TEST_F(RetryCloud, LiveVideosGetTheirThumbnailsAgainAndTheWindowHearsWhich) {
  auto shown = PutFailedResource("v1", "mp4", Bytes(1000, 1), "thumb of v1");
  auto missing = PutFailedResource("v2", "mp4", Bytes(1000, 2));  // no thumbnail on the cloud disk
  auto recycled = PutFailedResource("v3", "mp4", Bytes(1000, 3), "thumb of v3");
  Cli("update Resource set deleted = 0 where guid = 'v3';");
  auto picture = PutFailedResource("p1", "jpg", Bytes(1000, 4), "thumb of p1");
  const auto rowBefore = RowOf("File", shown->guid);

  helper->UpdateVideoThumb();

  const auto notices = Sent(kChangeCmd);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].exdataText, R"({"lastUpdateCount":0,"resources":["v1"]})");
  const Json::Value& msg = notices[0].root["msg"];
  EXPECT_EQ(notices[0].root["moduleId"].asInt(), 2);
  EXPECT_EQ(msg["resMsg"].asString(), " ");
  EXPECT_EQ(msg["resCode"].asInt(), 0);
  EXPECT_EQ(msg["recordIdTable"], Json::Value(Json::arrayValue));
  EXPECT_EQ(controller.MessageCount(), 1u);

  // The style follows the video's size: 540 x 960 scaled to a width of 270.
  EXPECT_EQ(cloud.RequestsTo(std::string(paths::kThumbPrefix) + shown->metaId + "/w270h480").size(), 1u);
  EXPECT_EQ(testsupport::ReadFile(shown->thumbPath), "thumb of v1");
  EXPECT_EQ(ThumbRequests(cloud, missing->metaId), 3u);
  EXPECT_EQ(ThumbRequests(cloud, recycled->metaId), 0u);
  EXPECT_EQ(ThumbRequests(cloud, picture->metaId), 0u);
  EXPECT_FALSE(std::filesystem::exists(recycled->thumbPath));
  EXPECT_FALSE(std::filesystem::exists(picture->thumbPath));
  EXPECT_TRUE(cloud.RequestsTo(paths::kDownload).empty());
  EXPECT_EQ(RowOf("File", shown->guid), rowBefore);
  EXPECT_EQ(account->ReadClientVersion(), kCurrentVersion);
  EXPECT_TRUE(notetest::LogHas("resource:v1 thumbnail download successful"));
}

TEST_F(RetryCloud, WithoutVideosTheNoticeHoldsOnlyTheCountAndTheVersionIsStored) {
  // No resource at all: nothing is sent, nothing stored.
  const int before = account->ReadClientVersion();
  ASSERT_NE(before, kCurrentVersion);
  helper->UpdateVideoThumb();
  EXPECT_EQ(controller.MessageCount(), 0u);
  EXPECT_EQ(account->ReadClientVersion(), before);

  PutFailedResource("p1", "jpg", Bytes(1000, 5), "thumb of p1");
  PutFailedResource("t1", "txt", Bytes(1000, 6));
  helper->UpdateVideoThumb();
  const auto notices = Sent(kChangeCmd);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].exdataText, R"({"lastUpdateCount":0})");
  EXPECT_EQ(account->ReadClientVersion(), kCurrentVersion);
  for (const auto& r : cloud.Requests())
    EXPECT_NE(r.path.rfind(paths::kThumbPrefix, 0), 0u) << r.path;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
