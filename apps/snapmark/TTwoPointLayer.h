#pragma once
// The shape layers drawn between the press and the release point: arrow, rectangle, circle.
#include "apps/snapmark/TBaseLayer.h"

namespace SnapMark {

class TTwoPointLayer : public TShapeLayer {
 public:
  TTwoPointLayer(const QRectF& frame, std::int64_t type, QWidget* parent) : TShapeLayer(frame, type, parent) {}
  QPointF startPoint() const { return m_startPoint; }
  QPointF endPoint() const { return m_endPoint; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

  QPointF m_startPoint;
  QPointF m_endPoint;
};

}  // namespace SnapMark
