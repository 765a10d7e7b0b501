#pragma once
// The selected region in full brightness with its blue border and eight handles; dragging a
// handle resizes the region and tells the owner.
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

#include "apps/snapmark/ICirclePosChanged.h"

namespace SnapMark {

class ISelectionRectChanged;
class THollowCircle;

class SelectionView : public QWidget, public ICirclePosChanged {
 public:
  // frame in Qt's coordinates of the owner's window (the view stands at its origin).
  SelectionView(const QRect& frame, ISelectionRectChanged* parent, QWidget* owner = nullptr);

  void setDrawImage(const QImage& image, const QRectF& rect);
  void setCircleHidden(bool hidden);
  void positionChanged(std::int64_t flag, float x, float y) override;

  THollowCircle* circle(int code) const { return m_circles[code]; }
  QImage bg() const { return m_bg; }
  bool ishide() const { return m_ishide; }
  QRectF drawingRect() const { return m_drawingRect; }
  const QPainterPath& borderRect() const { return m_borderRect; }

  static const QColor& BorderColour();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  THollowCircle* m_circles[8] = {};
  QImage m_bg;
  bool m_ishide = true;
  QRectF m_drawingRect;
  QPainterPath m_borderRect;
  ISelectionRectChanged* m_parent;  // not owned; owns this view
};

}  // namespace SnapMark
