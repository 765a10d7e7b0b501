/*
 * Gives popups their shared look and place: frameless and translucent with one shadow, at the
 * bottom right, names shortened.
 */
#include "apps/pair-prompt/WindowDrag.h"

#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QScreen>

namespace PairPrompt {

void PlaceBottomRight(QWidget& window) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return;
  const QSize available = screens.first()->availableSize();
  // The window's current size counts, so set it first: 300x200 on an available 1920x1040 lands at
  // (1610, 840).
  window.move(available.width() - window.width() - 10, available.height() - window.height());
}

void AddPopupShadow(QWidget& target) {
  auto* shadow = new QGraphicsDropShadowEffect(&target);
  shadow->setOffset(0, 10);
  shadow->setColor(QColor(0, 0, 0, 30));
  shadow->setBlurRadius(20);
  target.setGraphicsEffect(shadow);
}

QString CutForDisplay(const QString& name, int maxChars) {
  if (name.size() <= maxChars) return name;
  int n = maxChars;
  // With maxChars 64 and a high surrogate at index 63, 63 units are kept.
  if (n > 0 && name.at(n - 1).isHighSurrogate()) --n;
  return name.left(n) + QString::fromUtf8("…");
}

void MakeFramelessPopup(QWidget& window) {
  window.setAttribute(Qt::WA_TranslucentBackground);
  // Changing the flags hides a window already shown, so this belongs before show().
  window.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  AddPopupShadow(window);
}

}  // namespace PairPrompt
