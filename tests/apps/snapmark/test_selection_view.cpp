// The selection frame rendered into a picture, and its handles dragged with mouse events.
#include <gtest/gtest.h>

#include <QPainter>
#include <vector>

#include "apps/snapmark/ISelectionRectChanged.h"
#include "apps/snapmark/SelectionView.h"
#include "apps/snapmark/THollowCircle.h"
#include "tests/apps/snapmark/SnapMarkTestKit.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace snapmarktest;
using SnapMark::SelectionView;
namespace G = SnapMark::Geometry;

struct RectRecorder : SnapMark::ISelectionRectChanged {
  std::vector<std::pair<QRectF, std::int64_t>> calls;
  void rectChanged(const QRectF& r, std::int64_t flag) override { calls.emplace_back(r, flag); }
};

// A bright picture with a marker in its top-left quarter, so a wrong source rectangle shows.
QImage Picture() {
  QImage image(400, 300, QImage::Format_ARGB32);
  image.fill(QColor(0, 200, 0));
  QPainter p(&image);
  p.fillRect(QRect(0, 0, 200, 150), QColor(250, 250, 0));
  return image;
}

class SnapMarkSelectionView : public ::testing::Test {
 protected:
  RectRecorder recorder;
  SelectionView view{QRect(0, 0, 400, 300), &recorder};
  const QRectF selection{100, 100, 200, 100};  // Qt rows 100-199
};

TEST_F(SnapMarkSelectionView, DrawsTheBrightRegionAndABorderOnlyWithHandles) {
  view.setDrawImage(Picture(), selection);
  QImage hidden = Render(&view);
  Keep(hidden, "selection_hidden");
  EXPECT_EQ(CountColour(hidden, SelectionView::BorderColour(), 10), 0);
  // Inside: the picture's own pixels at the same place (yellow above row 150, green below).
  EXPECT_EQ(hidden.pixelColor(150, 120), QColor(250, 250, 0));
  EXPECT_EQ(hidden.pixelColor(250, 180), QColor(0, 200, 0));
  EXPECT_EQ(hidden.pixelColor(50, 50), QColor(Qt::black));
  EXPECT_EQ(hidden.pixelColor(350, 250), QColor(Qt::black));

  view.setCircleHidden(false);
  QImage shown = Render(&view);
  Keep(shown, "selection_handles");
  // The 1 px border runs round the rectangle (2 x 200 + 2 x 100 less what the handles cover).
  const int border = CountColour(shown, SelectionView::BorderColour(), 10, QRect(90, 90, 222, 122));
  EXPECT_GT(border, 520);
  EXPECT_LT(border, 700);
  EXPECT_EQ(shown.pixelColor(150, 120), QColor(250, 250, 0));  // 1 px wide: the inside is untouched
  // Each handle shows at its place: the top-middle one around (200, 100) in Qt's rows.
  EXPECT_GT(CountColour(shown, SelectionView::BorderColour(), 60, QRect(196, 96, 8, 8)), 4);
}

TEST_F(SnapMarkSelectionView, NothingIsDrawnWithoutAPicture) {
  view.setDrawImage(QImage(), selection);
  view.setCircleHidden(true);
  const QImage image = Render(&view);
  EXPECT_EQ(CountColour(image, Qt::black, 0), 400 * 300);
}

TEST_F(SnapMarkSelectionView, HandleDrags) {
  struct Case {
    const char* what;
    int code;
    QPointF press;
    std::vector<QPointF> steps;
    QRectF rect;
    QPointF dragged;  // the dragged handle's centre afterwards
  } cases[] = {
      {"corner past the opposite corner flips", G::kTL, {100, 200}, {{250, 150}, {400, 50}}, {300, 50, 100, 50},
       {400, 50}},
      {"edge onto the opposite edge: width 0", G::kMR, {300, 150}, {{100, 170}}, {100, 100, 0, 100}, {100, 150}},
      {"top-middle keeps the press x", G::kTM, {202, 200}, {{260, 240}, {330, 250}}, {100, 100, 200, 150},
       {202, 250}},
      {"middle-left keeps the press y", G::kML, {100, 147}, {{40, 10}}, {40, 100, 260, 100}, {40, 147}},
      {"beyond the view: not clamped", G::kBR, {300, 100}, {{600, -50}}, {100, -50, 500, 250}, {600, -50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    view.setDrawImage(Picture(), selection);
    view.setCircleHidden(false);
    recorder.calls.clear();
    SnapMark::THollowCircle* handle = view.circle(c.code);
    Press(handle, c.press);
    EXPECT_TRUE(handle->isDragging());
    for (const QPointF& s : c.steps) Move(handle, s);
    Release(handle, c.steps.back());
    EXPECT_FALSE(handle->isDragging());
    ASSERT_EQ(recorder.calls.size(), c.steps.size());  // one report per drag step
    for (const auto& call : recorder.calls) EXPECT_EQ(call.second, c.code);
    EXPECT_EQ(recorder.calls.back().first, c.rect);
    EXPECT_EQ(view.drawingRect(), c.rect);
    EXPECT_EQ(G::HandleCentre(handle->origin()), c.dragged);
  }
}

TEST_F(SnapMarkSelectionView, ADragNotBegunOnAHandleMovesNothing) {
  view.setDrawImage(Picture(), selection);
  view.setCircleHidden(false);
  SnapMark::THollowCircle* handle = view.circle(G::kBR);
  const QPointF before = handle->origin();
  Move(handle, {20, 20});
  Release(handle, {20, 20});
  EXPECT_EQ(handle->origin(), before);
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(view.drawingRect(), selection);
  // The middle handles re-centre on the new corners after a corner drag.
  Press(view.circle(G::kTR), {300, 200});
  Move(view.circle(G::kTR), {340, 260});
  EXPECT_EQ(G::HandleCentre(view.circle(G::kTM)->origin()), QPointF(220, 260));
  EXPECT_EQ(G::HandleCentre(view.circle(G::kMR)->origin()), QPointF(340, 180));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
