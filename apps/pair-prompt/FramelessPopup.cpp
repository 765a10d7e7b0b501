/*
 * Lets the user drag a window without a title bar: press, move and release share the drag flag and
 * the two start positions through the WindowDrag functions.
 */
#include "apps/pair-prompt/FramelessPopup.h"

#include <QMouseEvent>

#include "apps/pair-prompt/WindowDrag.h"

namespace PairPrompt {

FramelessPopup::FramelessPopup(QWidget* parent) : QWidget(parent) {}

void FramelessPopup::mousePressEvent(QMouseEvent* event) {
  DragPress(*this, *event, m_isPressed, m_startPos, m_windowPos);
}

void FramelessPopup::mouseReleaseEvent(QMouseEvent* event) { DragRelease(*event, m_isPressed); }

void FramelessPopup::mouseMoveEvent(QMouseEvent* event) {
  DragMove(*this, *event, m_isPressed, m_startPos, m_windowPos);
}

}  // namespace PairPrompt
