#include "apps/snapmark/TBrush.h"

#include <QMouseEvent>
#include <QPainter>

namespace SnapMark {

void TBrush::mousePressEvent(QMouseEvent* event) {
  if (m_layerState != kStateEmpty) return;
  m_brushPath.moveTo(LayerPoint(event));
  m_layerState = kStateInProgress;
}

void TBrush::mouseMoveEvent(QMouseEvent* event) {
  if (m_layerState != kStateInProgress) return;
  m_brushPath.lineTo(LayerPoint(event));
  update();
}

void TBrush::mouseReleaseEvent(QMouseEvent* event) {
  if (m_layerState != kStateInProgress) return;
  m_brushPath.lineTo(LayerPoint(event));
  update();
  Finish();
}

void TBrush::paintEvent(QPaintEvent*) {
  if (m_layerState == kStateEmpty) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  UseLayerCoordinates(painter);
  painter.setPen(RedPen());
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(m_brushPath);
}

}  // namespace SnapMark
