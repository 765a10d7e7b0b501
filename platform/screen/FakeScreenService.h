#pragma once
// A screen service for tests: what it reports is what the test put in.
#include <functional>

#include "platform/screen/ScreenService.h"

namespace OlmarScreen {

class FakeScreenService : public ScreenService {
 public:
  QVector<ScreenFrame> screens{{QRectF(0, 0, kFallbackMainWidth, kFallbackMainHeight), 1.0}};
  QVector<WindowEntry> windows;
  QImage picture;  // cut by Grab; Grab gives null when it is null
  bool permission = true;
  mutable int privacyOpened = 0;

  QVector<ScreenFrame> Screens() const override { return screens; }
  double MainHeight() const override;
  QImage Grab(int screen, const QRect& rect) const override;
  QVector<WindowEntry> Windows() const override { return windows; }
  bool HasPermission() const override { return permission; }
  void OpenPrivacySettings() const override { ++privacyOpened; }
};

}  // namespace OlmarScreen
