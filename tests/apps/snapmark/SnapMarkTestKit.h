#pragma once
// Helpers of the capture program's widget tests: mouse events sent straight to a widget at
// points of its parent window in the program's coordinates (y upwards), colour counts, and the
// pictures kept for a person to look at.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <string>

#include "apps/snapmark/Geometry.h"
#include "tests/support/TestEnv.h"

namespace snapmarktest {

// p is in the coordinates of widget's top-level window, y upwards.
inline void SendMouse(QWidget* widget, QEvent::Type type, const QPointF& p) {
  QWidget* top = widget->window();
  const QPointF inTop = SnapMark::Geometry::FlipPoint(p, top->height());
  const QPointF local = inTop - QPointF(widget->mapTo(top, QPoint(0, 0)));
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, local, inTop, inTop, button, held, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}
inline void Press(QWidget* w, const QPointF& p) { SendMouse(w, QEvent::MouseButtonPress, p); }
inline void Move(QWidget* w, const QPointF& p) { SendMouse(w, QEvent::MouseMove, p); }
inline void Release(QWidget* w, const QPointF& p) { SendMouse(w, QEvent::MouseButtonRelease, p); }

// Pixels near a colour (each channel within the tolerance), optionally inside a Qt rectangle.
inline int CountColour(const QImage& image, const QColor& colour, int tolerance = 40, QRect area = QRect()) {
  if (area.isNull()) area = image.rect();
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!image.rect().contains(x, y)) continue;
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
          std::abs(c.blue() - colour.blue()) <= tolerance && c.alpha() > 128)
        ++n;
    }
  return n;
}

inline QImage Render(QWidget* widget, const QColor& background = Qt::black) {
  QImage image(widget->size(), QImage::Format_ARGB32);
  image.fill(background);
  // Children only: a top-level widget would fill its window background first.
  widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Keeps the picture in build/artefacts/SnapMark/<name>.png.
inline void Keep(const QImage& image, const std::string& name) {
  const QString folder = QString::fromStdString(testsupport::BinDir() + "../artefacts/SnapMark");
  QDir().mkpath(folder);
  image.save(folder + "/" + QString::fromStdString(name) + ".png");
}

}  // namespace snapmarktest
