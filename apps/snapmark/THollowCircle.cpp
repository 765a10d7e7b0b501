/*
 * Shows one drag handle and turns mouse movement into handle positions with y upwards. A press
 * stores the pointer's position, each move during the drag places the handle and then calls
 * positionChanged on m_parent, and the release ends the drag.
 */
#include "apps/snapmark/THollowCircle.h"

#include <QMouseEvent>
#include <QPixmap>

#include "apps/snapmark/Geometry.h"
#include "apps/snapmark/Resources.h"
#include "apps/snapmark/ICirclePosChanged.h"

namespace SnapMark {

THollowCircle::THollowCircle(const QRectF& frame, std::int64_t flag, ICirclePosChanged* parent, QWidget* owner)
    : QLabel(owner), m_flag(flag), m_parent(parent) {
  EnsureResources();
  setPixmap(QPixmap(":/snapmark/hollow_circle.png"));
  setScaledContents(true);
  setAttribute(Qt::WA_TranslucentBackground);
  // The size must be set before setOrigin, which uses the height to flip the position.
  resize(static_cast<int>(frame.width()), static_cast<int>(frame.height()));
  setOrigin(frame.topLeft());
}

void THollowCircle::setOrigin(const QPointF& origin) {
  m_origin = origin;
  const double H = parentWidget() ? parentWidget()->height() : 0;
  const QRectF qt = Geometry::FlipRect(QRectF(origin, QSizeF(width(), height())), H);
  // Only the widget is rounded to whole pixels; m_origin keeps the exact value, so relayout adds
  // no drift.
  move(qRound(qt.x()), qRound(qt.y()));
}

void THollowCircle::TMoveX(float x, float y) { setOrigin(Geometry::HandleOrigin(x, y)); }

// The owner stands at the window's origin, so its coordinates are the window's.
QPointF THollowCircle::WindowLocation(QMouseEvent* event) const {
  // localPos is relative to the handle, which itself moves during the drag; adding pos() gives a
  // point in the owner.
  const QPointF inOwner = event->localPos() + pos();
  const double H = parentWidget() ? parentWidget()->height() : 0;
  return Geometry::FlipPoint(inOwner, H);
}

void THollowCircle::mousePressEvent(QMouseEvent* event) {
  m_currentPos = WindowLocation(event);
  m_isDragging = true;
}

void THollowCircle::mouseMoveEvent(QMouseEvent* event) {
  if (!m_isDragging) return;
  QPointF p = WindowLocation(event);
  // m_currentPos stays at the press point, so two of the middle handles keep its x and the other
  // two its y.
  if (m_flag == Geometry::kTM || m_flag == Geometry::kBM) p.setX(m_currentPos.x());
  if (m_flag == Geometry::kML || m_flag == Geometry::kMR) p.setY(m_currentPos.y());
  const float x = static_cast<float>(p.x()), y = static_cast<float>(p.y());
  TMoveX(x, y);
  if (m_parent) m_parent->positionChanged(m_flag, x, y);
}

void THollowCircle::mouseReleaseEvent(QMouseEvent*) { m_isDragging = false; }

}  // namespace SnapMark
