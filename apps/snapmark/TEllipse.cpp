#include "apps/snapmark/TEllipse.h"

#include <QPainter>
#include <cmath>

namespace SnapMark {

// Always a circle: its diameter joins the two points.
void TEllipse::paintEvent(QPaintEvent*) {
  if (m_layerState == kStateEmpty) return;
  const QPointF s = m_startPoint, e = m_endPoint;
  const QPointF c((s.x() + e.x()) / 2, (s.y() + e.y()) / 2);
  const double r = std::hypot(s.x() - e.x(), s.y() - e.y()) / 2;
  m_ellipsePath = QPainterPath();
  m_ellipsePath.addEllipse(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r));
  // A circle of radius 0 stays invisible (a pen would draw a dot).
  if (r <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  UseLayerCoordinates(painter);
  painter.setPen(RedPen());
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(m_ellipsePath);
}

}  // namespace SnapMark
