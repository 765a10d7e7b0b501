// The geometry in the program's coordinates (y upwards), with the numbers of its own rules.
#include <gtest/gtest.h>

#include "apps/snapmark/Geometry.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace SnapMark::Geometry;

TEST(SnapMarkGeometry, ToolBarPlacementAndReleaseClamp) {
  const QRectF screen(0, 0, 1440, 900);
  struct Case {
    const char* what;
    QRectF selection;
    QPointF origin;
  } cases[] = {
      {"right-aligned, 48 below", {500, 400, 600, 300}, {728, 352}},
      {"touching the bottom: y = 0", {500, 20, 600, 300}, {728, 0}},
      {"past the right edge: clamped to it", {1000, 400, 600, 300}, {1068, 352}},
      {"narrow at the left edge: x negative", {10, 400, 100, 100}, {-262, 352}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToolBarOrigin(c.selection, screen), c.origin) << c.what;
  }
  EXPECT_EQ(ToolBarReleaseOrigin({-30, -5}), QPointF(0, 0));
  EXPECT_EQ(ToolBarReleaseOrigin({2000, 1500}), QPointF(2000, 1500));  // right and top stay
}

TEST(SnapMarkGeometry, OneFlipServesWindowServerAndWidgets) {
  // A window 100 from the top of a 900-high main screen, 200 high: bottom at 600 in y-up terms.
  EXPECT_EQ(FlipRect({50, 100, 300, 200}, 900), QRectF(50, 600, 300, 200));
  EXPECT_EQ(FlipRect(FlipRect({50, 100, 300, 200}, 900), 900), QRectF(50, 100, 300, 200));
  EXPECT_EQ(FlipPoint({7, 10}, 100), QPointF(7, 90));
}

TEST(SnapMarkGeometry, MakeRectRoundsToSinglePrecision) {
  EXPECT_EQ(TMakeRect({300, 50}, {100, 250}), QRectF(100, 50, 200, 200));
  const QRectF r = TMakeRect({0.1, 0.1}, {0.3, 0.3});
  EXPECT_EQ(r.x(), static_cast<double>(0.1f));
  EXPECT_EQ(r.width(), static_cast<double>(0.3f - 0.1f));
}

TEST(SnapMarkGeometry, HandlesSitOnTheRectangle) {
  const auto o = PlaceHandles({100, 200, 50, 30});
  EXPECT_EQ(HandleCentre(o[kTL]), QPointF(100, 230));
  EXPECT_EQ(HandleCentre(o[kTM]), QPointF(125, 230));
  EXPECT_EQ(HandleCentre(o[kMR]), QPointF(150, 215));
  EXPECT_EQ(HandleCentre(o[kBR]), QPointF(150, 200));
  EXPECT_EQ(o[kBL], QPointF(96, 196));
}

TEST(SnapMarkGeometry, FollowingAHandle) {
  const QRectF start(100, 100, 200, 100);  // corners at x 100/300, y 100/200
  struct Case {
    const char* what;
    int flag;
    float x, y;
    QRectF rect;
  } cases[] = {
      {"top-left outwards", kTL, 50, 250, {50, 100, 250, 150}},
      {"top-left past the opposite corner flips", kTL, 400, 50, {300, 50, 100, 50}},
      {"bottom-right past both edges", kBR, 20, 260, {20, 200, 80, 60}},
      {"right edge onto the left: width 0", kMR, 100, 150, {100, 100, 0, 100}},
      {"top edge down past the bottom", kTM, 200, 40, {100, 40, 200, 60}},
      {"bottom edge beyond the view", kBM, 200, -500, {100, -500, 200, 700}},
  };
  for (const auto& c : cases) {
    auto o = PlaceHandles(start);
    EXPECT_EQ(FollowHandle(o, c.flag, c.x, c.y), c.rect) << c.what;
    // The middle handles are re-centred between their corners.
    EXPECT_EQ(HandleCentre(o[kBM]).x(), (HandleCentre(o[kBL]).x() + HandleCentre(o[kBR]).x()) / 2) << c.what;
  }
  auto o = PlaceHandles(start);
  FollowHandle(o, kTL, 400, 50);
  // Codes stay with the handles: top-left now stands at the bottom right.
  EXPECT_EQ(HandleCentre(o[kTL]), QPointF(400, 50));
  EXPECT_EQ(FollowHandle(o, 9, 1, 1), QRectF());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
