#include "apps/snapmark/TTwoPointLayer.h"

#include <QMouseEvent>

namespace SnapMark {

// The press sets both points, so that a redraw before the first drag shows nothing stale.
void TTwoPointLayer::mousePressEvent(QMouseEvent* event) {
  if (m_layerState != kStateEmpty) return;
  m_startPoint = m_endPoint = LayerPoint(event);
  m_layerState = kStateInProgress;
}

void TTwoPointLayer::mouseMoveEvent(QMouseEvent* event) {
  if (m_layerState != kStateInProgress) return;
  m_endPoint = LayerPoint(event);
  update();
}

void TTwoPointLayer::mouseReleaseEvent(QMouseEvent* event) {
  if (m_layerState != kStateInProgress) return;
  m_endPoint = LayerPoint(event);
  update();
  Finish();
}

}  // namespace SnapMark
