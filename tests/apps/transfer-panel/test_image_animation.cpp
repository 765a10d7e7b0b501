// The loading animation off screen: the frames in order on the real timer, one repaint a tick,
// stop and start going on where it stopped, and a frame that cannot be loaded painting nothing.
#include <gtest/gtest.h>

#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <vector>

#include "apps/transfer-panel/ImageAnimation.h"
#include "tests/apps/transfer-panel/support/PanelTestKit.h"

namespace {
namespace OLMAR_UNITY_ID {

constexpr short kFrames = 60;
constexpr int kIntervalMs = 31;

// Counts the paints of the widget it watches.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// The widget drawn onto a page of one colour: what the animation itself paints.
QImage Rendered(ImageAnimation& animation) {
  QImage page(animation.size(), QImage::Format_ARGB32);
  page.fill(Qt::magenta);
  animation.render(&page, QPoint(), QRegion(), QWidget::DrawChildren);
  return page;
}

class TransferPanelAnimation : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 0; n < kFrames; ++n) m_frames.push_back(QPixmap(QString(ImageAnimation::kFramePath).arg(n)).toImage());
    m_window.resize(362, 268);
    m_window.show();
  }
  int IndexOf(const QPixmap& shown) const {
    const QImage image = shown.toImage();
    for (int n = 0; n < kFrames; ++n)
      if (m_frames[n] == image) return n;
    return -1;
  }

  std::vector<QImage> m_frames;
  QWidget m_window;
};

TEST_F(TransferPanelAnimation, EveryFrameInOrderOneRepaintATick) {
  ASSERT_FALSE(m_frames.front().isNull());
  ASSERT_NE(m_frames[0], m_frames[1]);
  auto* animation = new ImageAnimation(&m_window);
  animation->setGeometry(157, 110, 48, 48);
  animation->setAnimation(kFrames, kIntervalMs);
  EXPECT_EQ(IndexOf(animation->CurrentFrame()), 0);
  animation->show();
  PaintCounter counter;
  animation->installEventFilter(&counter);

  // What is current before the first tick, then at every tick.
  std::vector<int> shown{IndexOf(animation->CurrentFrame())};
  std::vector<int> paintsPerTick;
  QImage previous;
  bool renderedChanged = true;
  auto* timer = animation->findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->interval(), kIntervalMs);
  QObject::connect(timer, &QTimer::timeout, [&] {
    const int before = counter.paints;
    // The slot connected first has run: the frame of this tick is current.
    shown.push_back(IndexOf(animation->CurrentFrame()));
    paintsPerTick.push_back(before);
    const QImage now = Rendered(*animation);
    counter.paints = before;  // the test's own render is no repaint of the animation
    if (shown.size() > 2 && now == previous) renderedChanged = false;
    previous = now;
  });
  animation->start();
  EXPECT_TRUE(animation->Running());
  ASSERT_TRUE(paneltest::PumpUntil([&] { return shown.size() >= kFrames + 3; }));
  animation->stop();
  EXPECT_FALSE(animation->isVisible());

  // Frame 0 for the first two intervals, then 1 .. 59, then round again.
  std::vector<int> expected{0};
  for (int n = 0; n < kFrames; ++n) expected.push_back(n);
  expected.push_back(0);
  EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + expected.size()), expected);
  EXPECT_TRUE(renderedChanged);
  for (size_t i = 1; i < paintsPerTick.size(); ++i) EXPECT_EQ(paintsPerTick[i] - paintsPerTick[i - 1], 1) << i;
}

TEST_F(TransferPanelAnimation, StopThenStartGoesOnWithTheNextFrame) {
  auto* animation = new ImageAnimation(&m_window);
  animation->setGeometry(0, 0, 48, 48);
  animation->setAnimation(kFrames, kIntervalMs);
  animation->show();
  animation->start();
  ASSERT_TRUE(paneltest::PumpUntil([&] { return animation->CurrentIndex() >= 5; }));
  animation->stop();
  const int last = IndexOf(animation->CurrentFrame());
  const short next = animation->CurrentIndex();
  EXPECT_EQ(next, last + 1);
  animation->show();
  animation->start();
  ASSERT_TRUE(paneltest::PumpUntil([&] { return animation->CurrentIndex() != next; }));
  EXPECT_EQ(IndexOf(animation->CurrentFrame()), next);
}

TEST_F(TransferPanelAnimation, AMissingFramePaintsNothingAndTheAnimationGoesOn) {
  auto* animation = new ImageAnimation(&m_window);
  animation->setGeometry(0, 0, 48, 48);
  // Frame 60 is not among the pictures.
  animation->setAnimation(kFrames + 1, kIntervalMs);
  animation->show();
  QImage blank(animation->size(), QImage::Format_ARGB32);
  blank.fill(Qt::magenta);
  EXPECT_NE(Rendered(*animation), blank);
  for (int tick = 0; tick < kFrames; ++tick) animation->updateAnimation();
  EXPECT_NE(Rendered(*animation), blank);
  animation->updateAnimation();  // shows frame 60
  EXPECT_TRUE(animation->CurrentFrame().isNull());
  EXPECT_EQ(Rendered(*animation), blank);
  animation->updateAnimation();
  EXPECT_EQ(IndexOf(animation->CurrentFrame()), 0);
  EXPECT_NE(Rendered(*animation), blank);

  // Before any frames are loaded nothing is painted either, and start does not fail.
  auto* bare = new ImageAnimation(&m_window);
  bare->setGeometry(0, 0, 48, 48);
  bare->start();
  EXPECT_FALSE(bare->Running());
  EXPECT_EQ(Rendered(*bare), blank);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
