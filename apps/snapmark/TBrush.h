#pragma once
// A free-hand red line: every drag step adds a segment. The path keeps every point; what is
// drawn is kept in a picture that each step adds its segment to, so a repaint of a long line
// costs one copy instead of stroking the whole path again.
#include <QImage>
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
  static QPen BrushPen();
  // Makes the picture fit the device, drawing the whole path into it when it had to be remade.
  void EnsureCache(qreal ratio);
  void DrawSegment(const QPointF& from, const QPointF& to);

  QPainterPath m_brushPath;
  QImage m_cache;
};

}  // namespace SnapMark
