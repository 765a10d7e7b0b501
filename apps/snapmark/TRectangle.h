#pragma once
// The rectangle layer: its path is rebuilt from the two points on every paint.
#include <QPainterPath>

#include "apps/snapmark/TTwoPointLayer.h"

namespace SnapMark {

class TRectangle : public TTwoPointLayer {
 public:
  explicit TRectangle(const QRectF& frame, QWidget* parent = nullptr) : TTwoPointLayer(frame, kLayerRectangle, parent) {}
  const QPainterPath& rectPath() const { return m_rectPath; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPainterPath m_rectPath;
};

}  // namespace SnapMark
