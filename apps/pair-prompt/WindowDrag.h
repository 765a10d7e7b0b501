#pragma once
#include <QMouseEvent>
#include <QPoint>
#include <QString>
#include <QWidget>

namespace PairPrompt {

// Dragging a frameless popup with the left button; the popups keep the three values as members.
// Press: the left button starts a drag at the pointer's global position and the frame's corner.
inline void DragPress(QWidget& window, const QMouseEvent& event, bool& dragging, QPoint& pressPoint,
                      QPoint& windowOrigin) {
  if (event.button() != Qt::LeftButton) return;
  dragging = true;
  pressPoint = event.screenPos().toPoint();
  windowOrigin = window.frameGeometry().topLeft();
}

// Move: while dragging, whatever buttons are down, the window follows the pointer.
inline void DragMove(QWidget& window, const QMouseEvent& event, bool dragging, const QPoint& pressPoint,
                     const QPoint& windowOrigin) {
  if (dragging) window.move(windowOrigin + (event.screenPos().toPoint() - pressPoint));
}

// Release: only the left button ends a drag.
inline void DragRelease(const QMouseEvent& event, bool& dragging) {
  if (event.button() == Qt::LeftButton) dragging = false;
}

// Bottom-right corner of the first screen's available size, 10 pixels from its right edge; the
// available area's origin is not used. Without a screen the window stays where it is.
void PlaceBottomRight(QWidget& window);

// The soft shadow every popup casts, on the widget that draws its frame.
void AddPopupShadow(QWidget& target);

// A name as a popup shows it: at most maxChars characters (a pair of surrogates is never split),
// followed by "…" when it was cut. The name itself is kept whole wherever it is not shown.
QString CutForDisplay(const QString& name, int maxChars);
// Characters of the phone's name that a popup shows.
constexpr int kShownNameChars = 64;

// A frameless, see-through popup kept above other windows, with its shadow.
void MakeFramelessPopup(QWidget& window);

}  // namespace PairPrompt
