#pragma once
// The screens, their pictures and the on-screen window list, as the capture program sees them.
// Frames are in the capture program's coordinates (points, origin at the bottom left of the main
// screen, y upwards); window bounds are in window-server coordinates (origin at the top left of
// the main screen, y downwards).
#include <QImage>
#include <QRectF>
#include <QString>
#include <QVector>
#include <memory>

namespace OlmarScreen {

struct ScreenFrame {
  QRectF frame;             // y upwards, against the main screen's height
  double pixelRatio = 1.0;  // device pixels per point
};

struct WindowEntry {
  QString owner;     // the window's class, "" when it names none
  qint64 pid = 0;    // 0 when the window does not say
  QRectF bounds;     // the frame on the root, window-server coordinates
  int layer = 0;     // -1 desktop, 1 docks and windows kept above, 0 otherwise
};

class ScreenService {
 public:
  virtual ~ScreenService() = default;
  virtual QVector<ScreenFrame> Screens() const = 0;
  // The height of the main screen (the one at the origin), which flips between the two systems.
  virtual double MainHeight() const = 0;
  // The picture of a rectangle of one screen, in window-server coordinates; null when it fails.
  virtual QImage Grab(int screen, const QRect& rect) const = 0;
  // On-screen windows, front to back.
  virtual QVector<WindowEntry> Windows() const = 0;
  virtual bool HasPermission() const = 0;
  virtual void OpenPrivacySettings() const = 0;
};

// The main screen when none stands at the origin.
constexpr double kFallbackMainWidth = 1920;
constexpr double kFallbackMainHeight = 1080;

// The machine setting that makes the permission test take its refused path.
constexpr const char* kScreenSettingsSection = "SOFTWARE\\Tessary\\SnapMark";
constexpr const char* kPermissionDeniedKey = "PermissionDenied";

// The X11 side: screens and pictures through the running QGuiApplication, windows through an xcb
// connection of its own to the same display.
std::unique_ptr<ScreenService> MakeX11ScreenService();

}  // namespace OlmarScreen
