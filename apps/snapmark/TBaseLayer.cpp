/*
 * Places annotation layers and converts between Qt's downward y and the layer's upward y, for
 * mouse input through LayerPoint and for painting through UseLayerCoordinates.
 */
#include "apps/snapmark/TBaseLayer.h"

#include <QMouseEvent>
#include <QPainter>

#include "apps/snapmark/Geometry.h"
#include "apps/snapmark/ILayerDone.h"

namespace SnapMark {

TBaseLayer::TBaseLayer(const QRectF& frame, QWidget* parent) : QWidget(parent) {
  const double H = parent ? parent->height() : frame.y() + frame.height();
  setGeometry(Geometry::FlipRect(frame, H).toRect());
  setAttribute(Qt::WA_TranslucentBackground);
}

QPen TBaseLayer::RedPen() {
  QPen pen(QColor(255, 0, 0));
  pen.setWidthF(kLineWidth);
  return pen;
}

QPointF TBaseLayer::LayerPoint(const QMouseEvent* event) const {
  return Geometry::FlipPoint(event->localPos(), height());
}

void TBaseLayer::UseLayerCoordinates(QPainter& painter) const {
  // The shift must come before the flip: in a layer 100 high, y = 10 then lands at widget y = 90.
  painter.translate(0, height());
  painter.scale(1, -1);
}

TShapeLayer::TShapeLayer(const QRectF& frame, std::int64_t type, QWidget* parent)
    : TBaseLayer(frame, parent), m_type(type) {}

// The state changes before the notice, so the receiver already sees a complete layer.
void TShapeLayer::Finish() {
  m_layerState = kStateComplete;
  if (m_doneObj) m_doneObj->onFinishedLayer(m_type);
}

}  // namespace SnapMark
