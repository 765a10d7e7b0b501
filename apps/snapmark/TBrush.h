#pragma once
// A free-hand red line: every drag step adds a segment.
#include <QPainterPath>

#include "apps/snapmark/TBaseLayer.h"

namespace SnapMark {

class TBrush : public TShapeLayer {
 public:
  explicit TBrush(const QRectF& frame, QWidget* parent = nullptr) : TShapeLayer(frame, kLayerBrush, parent) {}
  const QPainterPath& brushPath() const { return m_brushPath; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QPainterPath m_brushPath;
};

}  // namespace SnapMark
