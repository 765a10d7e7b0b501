// A brush layer of 10,000 points repainted on a 1920 x 1080 layer, against a bare
// QPainter::drawPolyline of the same points with the same pen, in the same run (off screen).
// Prints the median and p90 per paint and the ratio; targets: at most 2 x bare and 16 ms a paint.
//   snapmark_brush_bench [--runs N]
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apps/snapmark/TBrush.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPoints = 10000;
constexpr int kWidth = 1920, kHeight = 1080;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

void Send(QWidget* w, QEvent::Type type, const QPointF& qtPoint) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, qtPoint, qtPoint, qtPoint, button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 30;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);

  // A scribble over the whole layer, in Qt's coordinates.
  std::vector<QPointF> points;
  for (int i = 0; i < kPoints; ++i)
    points.emplace_back(40 + std::fmod(i * 0.37, 1840.0), 540 + 480 * std::sin(i * 0.013));

  QWidget window;
  window.resize(kWidth, kHeight);
  SnapMark::TBrush brush(QRectF(0, 0, kWidth, kHeight), &window);
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  // The drag itself, its picture made at the first paint as a window would.
  Send(&brush, QEvent::MouseButtonPress, points.front());
  Send(&brush, QEvent::MouseMove, points[1]);
  brush.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  auto drag0 = Clock::now();
  for (int i = 2; i + 1 < kPoints; ++i) Send(&brush, QEvent::MouseMove, points[i]);
  Send(&brush, QEvent::MouseButtonRelease, points.back());
  const double dragMs = Ms(Clock::now() - drag0);

  std::vector<double> layer, bare;
  for (int r = 0; r < runs + 2; ++r) {  // the first two warm up
    image.fill(Qt::transparent);
    auto t0 = Clock::now();
    brush.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const double l = Ms(Clock::now() - t0);

    image.fill(Qt::transparent);
    t0 = Clock::now();
    {
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(SnapMark::TBaseLayer::RedPen());
      p.drawPolyline(points.data(), static_cast<int>(points.size()));
    }
    const double b = Ms(Clock::now() - t0);
    if (r >= 2) {
      layer.push_back(l);
      bare.push_back(b);
    }
  }
  const double lm = Percentile(layer, 0.5), bm = Percentile(bare, 0.5);
  std::printf("brush layer, %d points on %dx%d, %d paints\n", kPoints, kWidth, kHeight, runs);
  std::printf("  layer paint       median %8.2f ms   p90 %8.2f ms\n", lm, Percentile(layer, 0.9));
  std::printf("  bare drawPolyline median %8.2f ms   p90 %8.2f ms\n", bm, Percentile(bare, 0.9));
  std::printf("  drag of %d steps   %8.2f ms in all, %.3f ms a step (each adds its segment)\n", kPoints - 2, dragMs,
              dragMs / (kPoints - 2));
  std::printf("  ratio layer/bare  %.2f (target <= 2.00); layer median %s 16 ms\n", lm / bm,
              lm <= 16 ? "<=" : ">");
  return 0;
}
