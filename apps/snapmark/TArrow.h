#pragma once
// The arrow layer: its path is rebuilt from the two points on every paint.
#include <QPainterPath>

#include "apps/snapmark/TTwoPointLayer.h"

namespace SnapMark {

class TArrow : public TTwoPointLayer {
 public:
  explicit TArrow(const QRectF& frame, QWidget* parent = nullptr) : TTwoPointLayer(frame, kLayerArrow, parent) {}
  const QPainterPath& arrowPath() const { return m_arrowPath; }
  static constexpr float kArrowLength = 6.0f;
  float arrowLength() const { return m_arrowLength; }
  // The two far corners of the head for a shaft from s to e.
  static void HeadCorners(const QPointF& s, const QPointF& e, float length, QPointF* p1, QPointF* p2);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPainterPath m_arrowPath;
  float m_arrowLength = kArrowLength;
};

}  // namespace SnapMark
