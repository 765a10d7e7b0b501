/*
 * Records one free-hand stroke and paints it from a cached image. A press starts the path, moves
 * and the release extend it, and new segments are also drawn into m_cache once it exists. The
 * first paint creates that cache from the whole path, and a later paint remakes it if the size or
 * pixel ratio changed.
 */
#include "apps/snapmark/TBrush.h"

#include <QMouseEvent>
#include <QPainter>

namespace SnapMark {

void TBrush::mousePressEvent(QMouseEvent* event) {
  // A layer takes one stroke; presses after it has begun or finished are ignored.
  if (m_layerState != kStateEmpty) return;
  m_brushPath.moveTo(LayerPoint(event));
  m_layerState = kStateInProgress;
}

void TBrush::mouseMoveEvent(QMouseEvent* event) {
  if (m_layerState != kStateInProgress) return;
  // Read before lineTo, which moves the current position to the new point.
  const QPointF from = m_brushPath.currentPosition();
  m_brushPath.lineTo(LayerPoint(event));
  DrawSegment(from, m_brushPath.currentPosition());
  update();
}

void TBrush::mouseReleaseEvent(QMouseEvent* event) {
  if (m_layerState != kStateInProgress) return;
  const QPointF from = m_brushPath.currentPosition();
  m_brushPath.lineTo(LayerPoint(event));
  DrawSegment(from, m_brushPath.currentPosition());
  update();
  Finish();
}

// Round ends and joins, so that segments drawn one by one meet as the whole path would.
QPen TBrush::BrushPen() {
  QPen pen = RedPen();
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

void TBrush::EnsureCache(qreal ratio) {
  // The cache is sized in device pixels: a 300 x 200 layer at ratio 2 gets 600 x 400, while
  // painting on it still uses layer units.
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  if (!m_cache.isNull() && m_cache.size() == pixels && m_cache.devicePixelRatio() == ratio) return;
  m_cache = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  m_cache.setDevicePixelRatio(ratio);
  m_cache.fill(Qt::transparent);
  QPainter painter(&m_cache);
  painter.setRenderHint(QPainter::Antialiasing);
  UseLayerCoordinates(painter);
  painter.setPen(BrushPen());
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(m_brushPath);
}

void TBrush::DrawSegment(const QPointF& from, const QPointF& to) {
  if (m_cache.isNull()) return;  // made, with the whole path, at the next paint
  QPainter painter(&m_cache);
  painter.setRenderHint(QPainter::Antialiasing);
  UseLayerCoordinates(painter);
  painter.setPen(BrushPen());
  painter.drawLine(from, to);
}

void TBrush::paintEvent(QPaintEvent*) {
  if (m_layerState == kStateEmpty) return;
  QPainter painter(this);
  EnsureCache(painter.device()->devicePixelRatioF());
  painter.drawImage(QPointF(0, 0), m_cache);
}

}  // namespace SnapMark
