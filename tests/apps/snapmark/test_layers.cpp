// The annotation layers driven by mouse events and rendered into pictures.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPainter>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "apps/snapmark/ILayerDone.h"
#include "apps/snapmark/TArrow.h"
#include "apps/snapmark/TBrush.h"
#include "apps/snapmark/TEllipse.h"
#include "apps/snapmark/TFont.h"
#include "apps/snapmark/TRectangle.h"
#include "tests/apps/snapmark/SnapMarkTestKit.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace snapmarktest;
using namespace SnapMark;

const QColor kRed(255, 0, 0);
// Red, also where the edge is smoothed.
bool Reddish(const QColor& c) { return c.red() > 150 && c.green() < 60 && c.blue() < 60 && c.alpha() > 100; }

struct DoneRecorder : ILayerDone {
  std::vector<std::int64_t> types;
  void onFinishedLayer(std::int64_t type) override { types.push_back(type); }
};

// A 400 x 300 window with a layer over the selection (50, 40, 300, 200), y upwards: the layer's
// own point (x, y) is the window's (50 + x, 40 + y).
class SnapMarkLayers : public ::testing::Test {
 protected:
  void SetUp() override { window.resize(400, 300); }
  template <typename L>
  L* Make() {
    auto* layer = new L(QRectF(50, 40, 300, 200), &window);
    layer->setHandle(&done);
    return layer;
  }
  static QPointF W(double x, double y) { return {50 + x, 40 + y}; }
  // The layer's pixel at its own point (x, y).
  static QColor At(const QImage& image, double x, double y) {
    return image.pixelColor(int(x), int(image.height() - 1 - y));
  }
  QWidget window;
  DoneRecorder done;
};

TEST_F(SnapMarkLayers, BrushDrawsAlongItsPath) {
  TBrush* brush = Make<TBrush>();
  EXPECT_EQ(brush->geometry(), QRect(50, 60, 300, 200));  // 300 - 40 - 200 from the top
  EXPECT_EQ(CountColour(Render(brush), kRed), 0);
  Press(brush, W(20, 20));
  for (int x = 30; x <= 200; x += 10) {
    Move(brush, W(x, 20 + (x - 20) / 2));
    if (x == 40) Render(brush);  // painted mid-drag: later steps add to what was drawn
  }
  Move(brush, W(-100, 500));  // outside: recorded, clipped
  Release(brush, W(250, 180));
  const QImage image = Render(brush);
  Keep(image, "layer_brush");
  EXPECT_EQ(brush->getCurrentState(), kStateComplete);
  for (int x = 40; x <= 190; x += 30) EXPECT_EQ(At(image, x, 20 + (x - 20) / 2), kRed) << x;
  EXPECT_EQ(At(image, 100, 150), QColor(Qt::black));
  EXPECT_EQ(brush->brushPath().elementCount(), 1 + 18 + 1 + 1);
  EXPECT_EQ(done.types, std::vector<std::int64_t>({kLayerBrush}));
}

TEST_F(SnapMarkLayers, ArrowHeadSides) {
  QPointF p1, p2;
  TArrow::HeadCorners({0, 0}, {100, 0}, 6.0f, &p1, &p2);
  // 18 degrees either side of the backward direction, 6 long.
  EXPECT_NEAR(std::hypot(p1.x() - 100, p1.y()), 6.0, 1e-5);
  EXPECT_NEAR(std::hypot(p2.x() - 100, p2.y()), 6.0, 1e-5);
  EXPECT_NEAR(std::atan2(p1.y(), 100 - p1.x()) * 180 / M_PI, 18.0, 1e-3);
  EXPECT_NEAR(std::atan2(p2.y(), 100 - p2.x()) * 180 / M_PI, -18.0, 1e-3);

  TArrow* arrow = Make<TArrow>();
  Press(arrow, W(40, 100));
  Move(arrow, W(100, 100));
  Release(arrow, W(200, 100));
  const QImage image = Render(arrow);
  Keep(image, "layer_arrow");
  EXPECT_EQ(At(image, 120, 100), kRed);
  // The head is filled: red right behind the tip, above and below the shaft.
  EXPECT_TRUE(Reddish(At(image, 197, 101)));
  EXPECT_TRUE(Reddish(At(image, 197, 99)));
  EXPECT_EQ(At(image, 120, 110), QColor(Qt::black));
  EXPECT_EQ(done.types, std::vector<std::int64_t>({kLayerArrow}));
}

TEST_F(SnapMarkLayers, AClickWithTheArrowGivesAHeadAlongPlusX) {
  TArrow* arrow = Make<TArrow>();
  Press(arrow, W(150, 100));
  Release(arrow, W(150, 100));
  const QImage image = Render(arrow);
  // The head lies behind the tip on the -x side only.
  EXPECT_GT(CountColour(image, kRed, 60, QRect(144, 96, 6, 9)), 6);
  EXPECT_EQ(CountColour(image, kRed, 60, QRect(153, 90, 10, 20)), 0);
}

TEST_F(SnapMarkLayers, OppositeDragsGiveTheSameShape) {
  struct Kind {
    const char* name;
    std::function<TTwoPointLayer*()> make;
  };
  const std::vector<Kind> kinds = {{"rectangle", [&] { return Make<TRectangle>(); }},
                                   {"circle", [&] { return Make<TEllipse>(); }}};
  for (const auto& k : kinds) {
    TTwoPointLayer* a = k.make();
    Press(a, W(60, 40));
    Move(a, W(100, 100));
    Release(a, W(180, 150));
    TTwoPointLayer* b = k.make();
    Press(b, W(180, 150));
    Release(b, W(60, 40));
    const QImage ia = Render(a), ib = Render(b);
    Keep(ia, std::string("layer_") + k.name);
    EXPECT_GT(CountColour(ia, kRed, 60), 200) << k.name;
    int differing = 0;
    for (int y = 0; y < ia.height(); ++y)
      for (int x = 0; x < ia.width(); ++x) differing += ia.pixel(x, y) != ib.pixel(x, y);
    EXPECT_EQ(differing, 0) << k.name;
  }
  // The circle's diameter joins the two points: they lie on it.
  TEllipse* circle = Make<TEllipse>();
  Press(circle, W(100, 100));
  Release(circle, W(200, 100));
  const QImage image = Render(circle);
  EXPECT_GT(CountColour(image, kRed, 80, QRect(98, 199 - 102, 4, 4)), 0);
  EXPECT_GT(CountColour(image, kRed, 80, QRect(150 - 2, 199 - 150 - 2, 4, 4)), 0);  // top at y = 150
  EXPECT_EQ(At(image, 150, 100), QColor(Qt::black));
}

TEST_F(SnapMarkLayers, ACircleOfRadiusZeroIsInvisible) {
  TEllipse* circle = Make<TEllipse>();
  Press(circle, W(100, 100));
  Release(circle, W(100, 100));
  EXPECT_EQ(CountColour(Render(circle), kRed, 120), 0);
  EXPECT_EQ(circle->getCurrentState(), kStateComplete);
}

TEST_F(SnapMarkLayers, StatesAndNotices) {
  struct Kind {
    std::int64_t type;
    std::function<TBaseLayer*()> make;
  };
  const std::vector<Kind> kinds = {{kLayerBrush, [&] { return Make<TBrush>(); }},
                                   {kLayerArrow, [&] { return Make<TArrow>(); }},
                                   {kLayerRectangle, [&] { return Make<TRectangle>(); }},
                                   {kLayerEllipse, [&] { return Make<TEllipse>(); }}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.type);
    done.types.clear();
    TBaseLayer* layer = k.make();
    EXPECT_EQ(layer->getLayerType(), k.type);
    EXPECT_EQ(layer->getCurrentState(), kStateEmpty);
    Move(layer, W(10, 10));  // no press yet: nothing
    Release(layer, W(10, 10));
    EXPECT_EQ(layer->getCurrentState(), kStateEmpty);
    Press(layer, W(10, 10));
    EXPECT_EQ(layer->getCurrentState(), kStateInProgress);
    Move(layer, W(40, 40));
    Release(layer, W(50, 60));
    EXPECT_EQ(layer->getCurrentState(), kStateComplete);
    const QImage before = Render(layer);
    // Complete is final: further input changes nothing and sends nothing.
    Press(layer, W(200, 150));
    Move(layer, W(250, 180));
    Release(layer, W(260, 190));
    layer->setComplete();
    EXPECT_EQ(Render(layer), before);
    EXPECT_EQ(done.types, std::vector<std::int64_t>({k.type}));

    // setComplete on a layer in progress fixes it without a notice.
    TBaseLayer* open = k.make();
    Press(open, W(10, 10));
    open->setComplete();
    EXPECT_EQ(open->getCurrentState(), kStateComplete);
    Release(open, W(20, 20));
    EXPECT_EQ(done.types.size(), 1u);
  }
  TBaseLayer base(QRectF(0, 0, 10, 10));
  base.setComplete();
  EXPECT_EQ(base.getCurrentState(), kStateEmpty);
  EXPECT_EQ(base.getLayerType(), kLayerNone);
}

void Type(QWidget* target, const QString& text) {
  for (QChar ch : text) {
    const int key = ch == '\n' ? int(Qt::Key_Return) : int(ch.unicode());
    const QString t = ch == '\n' ? QString("\r") : QString(ch);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, t);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, t);
    QApplication::sendEvent(target, &release);
  }
}

TEST_F(SnapMarkLayers, TextBoxOpensGrowsAndIsFixed) {
  TFont* text = Make<TFont>();
  EXPECT_EQ(text->textView(), nullptr);
  Press(text, W(40, 150));
  ASSERT_NE(text->textView(), nullptr);
  EXPECT_EQ(text->getCurrentState(), kStateInProgress);
  EXPECT_EQ(text->boxFrame(), QRectF(40, 120, 76, 30));
  // Its top-left corner is at the press: 200 - 150 from the layer's top.
  EXPECT_EQ(text->textView()->geometry(), QRect(40, 50, 76, 30));

  QTextEdit* box = text->textView();
  Type(box, "a");
  const QRectF one = text->boxFrame();
  Type(box, "bcdefghijklmnop");
  const QRectF longer = text->boxFrame();
  Type(box, "\nq");
  const QRectF twoLines = text->boxFrame();
  EXPECT_EQ(box->toPlainText(), "abcdefghijklmnop\nq");
  EXPECT_GT(longer.width(), one.width());
  EXPECT_EQ(longer.height(), one.height());
  EXPECT_GT(twoLines.height(), longer.height());
  for (const QRectF& r : {one, longer, twoLines}) {
    EXPECT_EQ(r.x(), 40);
    EXPECT_EQ(r.y() + r.height(), 150);  // the top edge stays at the press
  }
  const QFontMetricsF metrics(box->font());
  EXPECT_NEAR(longer.width(), 34 + metrics.horizontalAdvance("abcdefghijklmnop"), 2);
  Keep(Render(&window, Qt::darkGray), "layer_text_open");

  EXPECT_TRUE(done.types.empty());
  Press(text, W(250, 30));  // the second press, outside the box
  EXPECT_EQ(text->getCurrentState(), kStateComplete);
  EXPECT_TRUE(box->isReadOnly());
  EXPECT_EQ(done.types, std::vector<std::int64_t>({kLayerText}));
  const QImage fixed = Render(&window, Qt::darkGray);
  Keep(fixed, "layer_text_fixed");
  // Transparent: no white box left, the red text stays.
  const QRect boxInWindow = box->geometry().translated(text->pos());
  EXPECT_EQ(CountColour(fixed, Qt::white, 30, boxInWindow), 0);
  EXPECT_GT(CountColour(fixed, kRed, 90, boxInWindow), 10);

  Press(text, W(100, 100));  // a third press on this layer: nothing
  EXPECT_EQ(done.types.size(), 1u);
  // The owner's answer to the notice is a fresh layer: its first press opens the next box.
  TFont* next = Make<TFont>();
  Press(next, W(100, 100));
  EXPECT_NE(next->textView(), nullptr);
}

TEST_F(SnapMarkLayers, TextSetCompleteFixesWithoutNotice) {
  TFont* text = Make<TFont>();
  text->setComplete();  // no box yet: only the state
  EXPECT_EQ(text->getCurrentState(), kStateComplete);
  Press(text, W(10, 10));
  EXPECT_EQ(text->textView(), nullptr);
  TFont* open = Make<TFont>();
  Press(open, W(10, 100));
  open->setComplete();
  EXPECT_TRUE(open->textView()->isReadOnly());
  EXPECT_TRUE(done.types.empty());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
