/*
 * Draws the outline between the two dragged points as an unfilled closed path in layer coordinates
 * and keeps that path for rectPath(); an empty layer draws nothing and leaves the path alone.
 */
#include "apps/snapmark/TRectangle.h"

#include <QPainter>

namespace SnapMark {

void TRectangle::paintEvent(QPaintEvent*) {
  if (m_layerState == kStateEmpty) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  UseLayerCoordinates(painter);
  painter.setPen(RedPen());
  painter.setBrush(Qt::NoBrush);
  const QPointF s = m_startPoint, e = m_endPoint;
  m_rectPath = QPainterPath();
  m_rectPath.moveTo(s);
  m_rectPath.lineTo(s.x(), e.y());
  m_rectPath.lineTo(e);
  m_rectPath.lineTo(e.x(), s.y());
  m_rectPath.closeSubpath();
  painter.drawPath(m_rectPath);
}

}  // namespace SnapMark
