// The tool bar on a main screen of two device pixels per point (QT_SCALE_FACTOR=2).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include "apps/snapmark/ToolBarView.h"

namespace {
namespace OLMAR_UNITY_ID {

TEST(SnapMarkToolBarScale, DoubleResolutionPictures) {
  // Qt reads the scale factor as the application starts, so the test cannot set it itself and
  // stops here under any other ratio.
  ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0) << "run with QT_SCALE_FACTOR=2";
  SnapMark::ToolBarView bar(QRectF(0, 0, 372, 44));
  EXPECT_TRUE(bar.openScale());
  EXPECT_EQ(bar.getFileName("exit"), "exit@2x.png");
  EXPECT_EQ(bar.getFileName("ellipse_s"), "ellipse_s@2x.png");
  // An unknown key stays empty and does not turn into a bare "@2x.png".
  EXPECT_EQ(bar.getFileName("nothing"), "");
  EXPECT_EQ(SnapMark::ToolBarView::PictureOf(bar.revokeButton()), "cancel_unclickable@2x.png");
  bar.updateButtonStyle(2);
  EXPECT_EQ(SnapMark::ToolBarView::PictureOf(bar.brushButton()), "brush_s@2x.png");
  // 20 points at two pixels each make 40, so the larger picture really is behind the name.
  EXPECT_EQ(QImage(":/snapmark/pic/" + bar.getFileName("brush_s")).size(), QSize(40, 40));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
