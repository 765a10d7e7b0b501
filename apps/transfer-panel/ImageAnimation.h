#pragma once
#include <QList>
#include <QPixmap>
#include <QWidget>

class QTimer;

// A spinner: the numbered pictures under ":/image/loading/" played in order on a timer.
class ImageAnimation : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kFramePath = ":/image/loading/%1.png";

  explicit ImageAnimation(QWidget* parent = nullptr);

  // Loads count frames (at least 1) and prepares the timer; interval in milliseconds.
  void setAnimation(short count, int interval);
  void start();
  void stop();

  // For tests: the frame the next tick shows, and whether the timer runs.
  short CurrentIndex() const { return currentIndex; }
  bool Running() const;
  const QPixmap& CurrentFrame() const { return currentFrame; }

 public slots:
  void updateAnimation();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool loop = true;
  short frameCount = 1;
  short currentIndex = 0;
  QTimer* frameTimer = nullptr;
  QPixmap currentFrame;
  QList<QPixmap> frames;
};
