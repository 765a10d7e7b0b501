// The tool bar at one device pixel per point: picture names, the tool and revoke looks, clicks,
// and dragging it about.
#include <gtest/gtest.h>

#include <QPushButton>

#include "apps/snapmark/Resources.h"
#include "apps/snapmark/ToolBarView.h"
#include "tests/apps/snapmark/SnapMarkTestKit.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace snapmarktest;
using SnapMark::ToolBarView;

// The bar is a child of the window, which deletes it. The window's height of 600 matters to the
// drag test, where origins count upwards from the bottom edge.
class SnapMarkToolBar : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(800, 600);
    bar = new ToolBarView(QRectF(100, 100, 372, 44), &window);
  }
  QWidget window;
  ToolBarView* bar = nullptr;

  // The list follows the order of the tool codes, so code 3 marks the third entry, the arrow.
  QStringList ToolPictures() const {
    return {ToolBarView::PictureOf(bar->fontButton()), ToolBarView::PictureOf(bar->brushButton()),
            ToolBarView::PictureOf(bar->arrowButton()), ToolBarView::PictureOf(bar->rectButton()),
            ToolBarView::PictureOf(bar->ellipseButton())};
  }
};

TEST_F(SnapMarkToolBar, PictureNamesAtOnePixelPerPoint) {
  EXPECT_FALSE(bar->openScale());
  // A key has to match exactly: another case ("Font") or an added extension ("font.png") gives an
  // empty name, just as an unknown key does.
  struct Case {
    const char* key;
    const char* name;
  } cases[] = {{"exit", "exit.png"},       {"font_s", "font_s.png"}, {"cancel_unclickable", "cancel_unclickable.png"},
               {"complete", "complete.png"}, {"unknown", ""},        {"", ""},
               {"font.png", ""},           {"Font", ""}};
  for (const auto& c : cases) EXPECT_EQ(bar->getFileName(c.key), QString(c.name)) << c.key;
  // Every one of the fifteen pictures is there, 20 x 20.
  for (const char* key : {"font", "font_s", "brush", "brush_s", "arrow", "arrow_s", "rectangle", "rectangle_s",
                          "ellipse", "ellipse_s", "cancel", "cancel_unclickable", "save", "exit", "complete"}) {
    // A picture missing from the resources loads as a null image of size 0 x 0, so the size check
    // catches that too.
    const QImage picture(":/snapmark/pic/" + bar->getFileName(key));
    EXPECT_EQ(picture.size(), QSize(20, 20)) << key;
  }
  EXPECT_FALSE(QImage(":/snapmark/hollow_circle.png").isNull());
  // The format is passed explicitly because the data is PNG although the name ends in .icns.
  EXPECT_EQ(QImage(":/snapmark/icon.icns", "PNG").size(), QSize(256, 256));
}

TEST_F(SnapMarkToolBar, ButtonsStandInARow) {
  const QPushButton* buttons[] = {bar->fontButton(),   bar->brushButton(),  bar->arrowButton(),
                                  bar->rectButton(),   bar->ellipseButton(), bar->revokeButton(),
                                  bar->saveButton(),   bar->cancelButton(), bar->completeButton()};
  // Each step of 38 is a 20 wide button and a gap of 18. The ninth button starts at 24 + 38 * 8 =
  // 328 and ends at 348, which leaves the same margin of 24 on the right of the 372 wide bar.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(buttons[i]->geometry(), QRect(24 + 38 * i, 12, 20, 20)) << i;
  EXPECT_EQ(ToolBarView::PictureOf(bar->revokeButton()), "cancel_unclickable.png");
  EXPECT_EQ(ToolBarView::PictureOf(bar->cancelButton()), "exit.png");
  window.setStyleSheet("background: #808080;");
  Keep(Render(bar, QColor(128, 128, 128)), "tool_bar");
}

TEST_F(SnapMarkToolBar, ToolAndRevokeLooks) {
  const QStringList plain = {"font.png", "brush.png", "arrow.png", "rectangle.png", "ellipse.png"};
  EXPECT_EQ(ToolPictures(), plain);
  bar->updateButtonStyle(1);
  // The second choice has to undo the first, so only the arrow may carry the selected picture.
  bar->updateButtonStyle(3);
  EXPECT_EQ(ToolPictures(), QStringList({"font.png", "brush.png", "arrow_s.png", "rectangle.png", "ellipse.png"}));
  for (std::int64_t code : {0, 6, -1, 99}) {
    // Selecting the ellipse first gives every round something to clear; without it, a code that
    // did nothing would pass as well.
    bar->updateButtonStyle(5);
    bar->updateButtonStyle(code);
    EXPECT_EQ(ToolPictures(), plain) << code;
  }
  // The argument means "nothing to revoke": true brings the unclickable picture, false the normal
  // one.
  bar->updateCancelStyle(false);
  EXPECT_EQ(ToolBarView::PictureOf(bar->revokeButton()), "cancel.png");
  bar->updateCancelStyle(true);
  EXPECT_EQ(ToolBarView::PictureOf(bar->revokeButton()), "cancel_unclickable.png");
}

TEST_F(SnapMarkToolBar, RevokeStillClicksWhileItLooksUnavailable) {
  window.show();
  bar->show();
  int clicks = 0;
  QObject::connect(bar->revokeButton(), &QPushButton::clicked, [&] { ++clicks; });
  bar->updateCancelStyle(true);
  // Revoke is the sixth button, so its left edge is 24 + 38 * 5 = 214. The row is centred in the
  // 44 high bar, so 22 is the middle whether counted from the top or the bottom.
  QPushButton* revoke = bar->revokeButton();
  // The button's centre in the window, y upwards: bar origin + (214 + 10, 12 + 10).
  const QPointF centre(100 + 224, 100 + 22);
  Press(revoke, centre);
  Release(revoke, centre);
  EXPECT_EQ(clicks, 1);
  // The unavailable look is a change of picture only; the button stays enabled, and whoever
  // handles the click must cope with having nothing to revoke.
  EXPECT_TRUE(revoke->isEnabled());
}

TEST_F(SnapMarkToolBar, DraggedAboutItComesBackOnlyOnTheLeftAndBottom) {
  // While dragging, the origin is the pointer less the press offset of 10: (-50, -30) gives (-60,
  // -40). On release each negative coordinate becomes 0 by itself, so (-15, 390) ends at (0, 390),
  // while values past the right or top stay.
  struct Case {
    const char* what;
    QPointF to;  // where the pointer goes; it was pressed at (110, 110), 10 into the bar
    QPointF dragging;
    QPointF released;
  } cases[] = {
      {"past the left and bottom", {-50, -30}, {-60, -40}, {0, 0}},
      {"past the right and top", {900, 700}, {890, 690}, {890, 690}},
      {"past the left only", {-5, 400}, {-15, 390}, {0, 390}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous round left the bar elsewhere, so it is put back to make the press offset (10,
    // 10) again.
    bar->setOrigin({100, 100});
    Press(bar, {110, 110});
    EXPECT_EQ(bar->offsetVer(), QPointF(10, 10));
    // This detour must leave no trace in the final origin, which depends on the last pointer
    // position alone.
    Move(bar, {300, 300});
    Move(bar, c.to);
    EXPECT_EQ(bar->origin(), c.dragging);
    Release(bar, c.to);
    EXPECT_EQ(bar->origin(), c.released);
    // Qt's frame follows: y downwards from the top of the 600-high window.
    EXPECT_EQ(bar->geometry().topLeft(), QPoint(int(c.released.x()), int(600 - c.released.y() - 44)));
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
