#pragma once
// The ellipse layer: its path is rebuilt from the two points on every paint.
#include <QPainterPath>

#include "apps/snapmark/TTwoPointLayer.h"

namespace SnapMark {

class TEllipse : public TTwoPointLayer {
 public:
  explicit TEllipse(const QRectF& frame, QWidget* parent = nullptr) : TTwoPointLayer(frame, kLayerEllipse, parent) {}
  const QPainterPath& ellipsePath() const { return m_ellipsePath; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPainterPath m_ellipsePath;
};

}  // namespace SnapMark
