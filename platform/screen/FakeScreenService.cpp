/*
 * Takes the main height from the first screen whose origin truncates to 0,0, and cuts every grab
 * from the one stored picture, whichever valid screen is named.
 */
#include "platform/screen/FakeScreenService.h"

namespace OlmarScreen {

double FakeScreenService::MainHeight() const {
  for (const auto& s : screens)
    if (static_cast<long>(s.frame.x()) == 0 && static_cast<long>(s.frame.y()) == 0) return s.frame.height();
  return kFallbackMainHeight;
}

QImage FakeScreenService::Grab(int screen, const QRect& rect) const {
  if (picture.isNull() || screen < 0 || screen >= screens.size()) return QImage();
  return picture.copy(rect);
}

}  // namespace OlmarScreen
