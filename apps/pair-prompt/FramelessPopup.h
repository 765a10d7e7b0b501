#pragma once
#include <QPoint>
#include <QWidget>

class QMouseEvent;

namespace PairPrompt {

// The base of the program's frameless popups: dragging with the left button (WindowDrag.h).
class FramelessPopup : public QWidget {
  Q_OBJECT

 public:
  explicit FramelessPopup(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

  // A left-button drag is under way.
  bool m_isPressed = false;
  // Pointer's global position where the drag began.
  QPoint m_startPos;
  // Top-left corner of the window frame where the drag began.
  QPoint m_windowPos;
};

}  // namespace PairPrompt
