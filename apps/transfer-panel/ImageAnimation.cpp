/*
 * Plays numbered pictures in a loop on a timer, each stretched over the whole widget. setAnimation
 * must come first, since it loads the frames and makes the timer; start only raises the widget and
 * runs the timer, leaving the showing to the caller, while stop also hides it.
 */
#include "apps/transfer-panel/ImageAnimation.h"

#include <QPainter>
#include <QTimer>

ImageAnimation::ImageAnimation(QWidget* parent) : QWidget(parent) { setWindowFlags(Qt::FramelessWindowHint); }

void ImageAnimation::setAnimation(short count, int interval) {
  // At least one frame, so that frames.first() below has an element.
  frameCount = count < 1 ? 1 : count;
  currentIndex = 0;
  frames.clear();
  // A second call replaces the timer rather than adding a second one.
  delete frameTimer;
  frameTimer = new QTimer(this);
  frameTimer->setInterval(interval);
  connect(frameTimer, &QTimer::timeout, this, &ImageAnimation::updateAnimation);
  for (int n = 0; n < frameCount; ++n) frames.append(QPixmap(QString(kFramePath).arg(n)));
  currentFrame = frames.first();
  update();
}

void ImageAnimation::start() {
  raise();
  // Nothing to play before setAnimation.
  if (frameTimer) frameTimer->start();
}

void ImageAnimation::stop() {
  if (frameTimer) frameTimer->stop();
  hide();
}

bool ImageAnimation::Running() const { return frameTimer && frameTimer->isActive(); }

// With three frames the ticks show 0, 1, 2 and 0 again; currentIndex already names the next frame
// when a tick returns.
void ImageAnimation::updateAnimation() {
  if (currentIndex >= 0 && currentIndex < frameCount && currentIndex < frames.size()) {
    currentFrame = frames.at(currentIndex);
    repaint();
  }
  ++currentIndex;
  if (loop && currentIndex >= frameCount) currentIndex = 0;
}

void ImageAnimation::paintEvent(QPaintEvent*) {
  if (frames.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!currentFrame.isNull()) painter.drawPixmap(QRect(0, 0, width(), height()), currentFrame);
}
