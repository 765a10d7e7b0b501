/*
 * Paints a red arrow from m_startPoint to m_endPoint, with the shaft and a filled triangular head
 * kept in one path.
 */
#include "apps/snapmark/TArrow.h"

#include <QPainter>
#include <cmath>

namespace SnapMark {

// Each corner lies L from the tip, turned 198 degrees from the shaft's direction, one each way.
// For a shaft pointing right with L = 6, they are about (-5.7, +1.9) and (-5.7, -1.9) from the
// tip.
void TArrow::HeadCorners(const QPointF& s, const QPointF& e, float L, QPointF* p1, QPointF* p2) {
  const float theta = std::atan2(static_cast<float>(e.y() - s.y()), static_cast<float>(e.x() - s.x()));
  const float halfPi = 1.5707964f, back = 1.8849556f;  // 90 and 108 degrees
  const float phi1 = theta - halfPi - back;
  const float phi2 = halfPi + theta + back;
  *p1 = QPointF(e.x() + L * std::cos(phi1), e.y() + L * std::sin(phi1));
  *p2 = QPointF(e.x() + L * std::cos(phi2), e.y() + L * std::sin(phi2));
}

void TArrow::paintEvent(QPaintEvent*) {
  if (m_layerState == kStateEmpty) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  UseLayerCoordinates(painter);
  painter.setPen(RedPen());
  m_arrowPath = QPainterPath();
  m_arrowPath.moveTo(m_startPoint);
  m_arrowPath.lineTo(m_endPoint);
  painter.drawPath(m_arrowPath);
  QPointF p1, p2;
  HeadCorners(m_startPoint, m_endPoint, m_arrowLength, &p1, &p2);
  m_arrowPath.moveTo(m_endPoint);
  m_arrowPath.lineTo(p1);
  m_arrowPath.lineTo(p2);
  m_arrowPath.closeSubpath();
  painter.fillPath(m_arrowPath, QColor(255, 0, 0));
  painter.drawPath(m_arrowPath);
}

}  // namespace SnapMark
