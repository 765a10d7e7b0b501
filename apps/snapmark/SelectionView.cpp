/*
 * Shows the chosen part of a screenshot with a border and drag handles. Rectangles and handle
 * origins are kept with y upwards and are flipped with the current height only when something is
 * painted or placed. A dragged handle calls positionChanged, which works out the new rectangle
 * from all handle origins, moves the handles, repaints and then passes the rectangle to m_parent.
 * setDrawImage sets the same state without that notice.
 */
#include "apps/snapmark/SelectionView.h"

#include <QPainter>

#include "apps/snapmark/Geometry.h"
#include "apps/snapmark/ISelectionRectChanged.h"
#include "apps/snapmark/THollowCircle.h"

namespace SnapMark {

const QColor& SelectionView::BorderColour() {
  static const QColor colour(87, 156, 248);
  return colour;
}

SelectionView::SelectionView(const QRect& frame, ISelectionRectChanged* parent, QWidget* owner)
    : QWidget(owner), m_parent(parent) {
  // The size comes first because each handle reads this widget's height when it places itself.
  // m_circles has eight slots, so kHandleCount must not exceed 8.
  setGeometry(frame);
  for (int code = 0; code < Geometry::kHandleCount; ++code)
    m_circles[code] = new THollowCircle(QRectF(0, 0, Geometry::kHandleSize, Geometry::kHandleSize), code, this, this);
  setCircleHidden(true);
}

void SelectionView::setDrawImage(const QImage& image, const QRectF& rect) {
  m_bg = image;
  m_drawingRect = rect;
  const auto origins = Geometry::PlaceHandles(rect);
  for (int i = 0; i < Geometry::kHandleCount; ++i) m_circles[i]->setOrigin(origins[i]);
  update();
}

void SelectionView::setCircleHidden(bool hidden) {
  m_ishide = hidden;
  for (THollowCircle* c : m_circles) c->setHidden(hidden);
  update();
}

void SelectionView::positionChanged(std::int64_t flag, float x, float y) {
  // flag is used as a handle index, so values outside the range are dropped.
  if (flag < 0 || flag >= Geometry::kHandleCount) return;
  std::array<QPointF, Geometry::kHandleCount> origins;
  for (int i = 0; i < Geometry::kHandleCount; ++i) origins[i] = m_circles[i]->origin();
  m_drawingRect = Geometry::FollowHandle(origins, static_cast<int>(flag), x, y);
  for (int i = 0; i < Geometry::kHandleCount; ++i) m_circles[i]->setOrigin(origins[i]);
  update();
  if (m_parent) m_parent->rectChanged(m_drawingRect, flag);
}

void SelectionView::resizeEvent(QResizeEvent*) {
  // Each handle's y was flipped with the old height, so it has to be placed again.
  for (THollowCircle* c : m_circles) c->relayout();
}

void SelectionView::paintEvent(QPaintEvent*) {
  if (m_bg.isNull()) return;
  const double H = height();
  QPainter painter(this);
  const QRectF target = Geometry::FlipRect(m_drawingRect, H);
  const double ratio = m_bg.devicePixelRatio();
  // The source rectangle is in image pixels: at ratio 2, a target x of 100 reads from pixel column
  // 200.
  const QRectF source(target.x() * ratio, target.y() * ratio, target.width() * ratio, target.height() * ratio);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(target, m_bg, source);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  m_borderRect = QPainterPath();
  // While the handles are hidden the path stays empty, so drawPath below adds no border.
  if (!m_ishide) {
    const double x = m_drawingRect.x(), y = m_drawingRect.y(), w = m_drawingRect.width(), h = m_drawingRect.height();
    m_borderRect.moveTo(Geometry::FlipPoint({x, y + h}, H));
    m_borderRect.lineTo(Geometry::FlipPoint({x + w, y + h}, H));
    m_borderRect.lineTo(Geometry::FlipPoint({x + w, y}, H));
    m_borderRect.lineTo(Geometry::FlipPoint({x, y}, H));
    m_borderRect.lineTo(Geometry::FlipPoint({x, y + h}, H));
  }
  QPen pen(BorderColour());
  pen.setWidthF(1.0);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(m_borderRect);
}

}  // namespace SnapMark
