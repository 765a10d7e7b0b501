/*
 * Serves screens and pictures through Qt and the window list through an xcb member. Qt's geometry
 * has y downwards, so the frames handed out are flipped against the main screen's height, while
 * grab rectangles keep y downwards.
 */
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <string>

#include "base/CommonTool.h"
#include <QDebug>
#include "platform/screen/ScreenService.h"
#include "platform/screen/X11WindowList.h"

namespace OlmarScreen {

namespace {

class X11ScreenService : public ScreenService {
 public:
  QVector<ScreenFrame> Screens() const override {
    QVector<ScreenFrame> out;
    const double h = MainHeight();
    for (QScreen* s : QGuiApplication::screens()) {
      const QRectF g = s->geometry();
      // The new y is how far this screen's bottom edge lies above the main screen's: with a main
      // height of 1080, a screen 1024 high at y 0 gets 1080 - 1024 = 56.
      out.push_back({QRectF(g.x(), h - (g.y() + g.height()), g.width(), g.height()), s->devicePixelRatio()});
    }
    return out;
  }

  double MainHeight() const override {
    for (QScreen* s : QGuiApplication::screens())
      if (s->geometry().topLeft() == QPoint(0, 0)) return s->geometry().height();
    return kFallbackMainHeight;
  }

  QImage Grab(int screen, const QRect& rect) const override {
    const auto list = QGuiApplication::screens();
    if (screen < 0 || screen >= list.size()) return QImage();
    QScreen* s = list[screen];
    // A rectangle at x 2000 on a screen that starts at x 1920 is grabbed at x 80.
    const QRect g = s->geometry();
    // grabWindow takes the root's rectangle relative to the screen.
    return s->grabWindow(0, rect.x() - g.x(), rect.y() - g.y(), rect.width(), rect.height()).toImage();
  }

  QVector<WindowEntry> Windows() const override { return m_windows.Windows(); }

  // X11 knows no capture permission; the setting stands for a refusing system.
  bool HasPermission() const override {
    // Refused when the read returns true and the text is exactly "1"; everything else grants.
    std::string text;
    return !(SystemTool::CommonTool::ReadLocalMachineReg(kScreenSettingsSection, kPermissionDeniedKey, text) &&
             text == "1");
  }

  void OpenPrivacySettings() const override { qInfo("screen capture permission: X11 has no settings page for it"); }

 private:
  X11WindowList m_windows;
};

}  // namespace

std::unique_ptr<ScreenService> MakeX11ScreenService() { return std::make_unique<X11ScreenService>(); }

}  // namespace OlmarScreen
