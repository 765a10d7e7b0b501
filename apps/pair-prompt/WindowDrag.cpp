#include "apps/pair-prompt/WindowDrag.h"

#include <QGuiApplication>
#include <QScreen>

namespace PairPrompt {

void PlaceBottomRight(QWidget& window) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return;
  const QSize available = screens.first()->availableSize();
  window.move(available.width() - window.width() - 10, available.height() - window.height());
}

}  // namespace PairPrompt
