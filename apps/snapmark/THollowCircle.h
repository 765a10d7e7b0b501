#pragma once
// One of the selection's eight handles: an 8 x 8 picture that follows the pointer while dragged
// (the middle ones along one axis) and reports every step to its owner.
#include <QLabel>
#include <QPointF>
#include <cstdint>

namespace SnapMark {

class ICirclePosChanged;

class THollowCircle : public QLabel {
 public:
  // frame in the owner's coordinates (y upwards); the owner is the parent widget too.
  THollowCircle(const QRectF& frame, std::int64_t flag, ICirclePosChanged* parent, QWidget* owner);

  // Puts the centre on (x, y).
  void TMoveX(float x, float y);
  // The frame origin in the owner's coordinates, as a double pair (Qt's geometry is whole pixels).
  QPointF origin() const { return m_origin; }
  // Sets the origin directly; the owner calls this when it lays the handles out.
  void setOrigin(const QPointF& origin);
  // Re-applies the origin after the owner changed height.
  void relayout() { setOrigin(m_origin); }

  std::int64_t flag() const { return m_flag; }
  QPointF currentPos() const { return m_currentPos; }
  bool isDragging() const { return m_isDragging; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPointF WindowLocation(QMouseEvent* event) const;

  std::int64_t m_flag;
  QPointF m_currentPos;
  bool m_isDragging = false;
  ICirclePosChanged* m_parent;  // not owned; owns this handle
  QPointF m_origin;
};

}  // namespace SnapMark
