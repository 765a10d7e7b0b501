#pragma once
// The capture window's tests: three fake screens (the main one, one right of it, one above it)
// over one desktop picture with a few windows on it, a window manager that records, and a
// pointer that sets the cursor and delivers to the widget under it as the window system does
// (the pressed widget keeps the drag and the release). Points are the window's own, y upwards.
#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <vector>

#include "apps/snapmark/Geometry.h"
#include "apps/snapmark/IMouseOverWindowChange.h"
#include "apps/snapmark/MainWindow.h"
#include "platform/screen/FakeScreenService.h"
#include "tests/apps/snapmark/SnapMarkTestKit.h"

namespace mainwindowtest {

using OlmarScreen::WindowEntry;
using SnapMark::MainWindow;

constexpr int kMain = 0, kRight = 1, kAbove = 2;
constexpr double kH = 1080;  // the main screen's height

const QColor kDesktopColour(200, 200, 200);
const QColor kEditorColour(0, 200, 0);
const QColor kTermColour(0, 0, 200);

// The desktop picture covers every screen, one pixel per point; Grab cuts it at window-server
// coordinates.
class TestScreens : public OlmarScreen::FakeScreenService {
 public:
  TestScreens() {
    screens = {{QRectF(0, 0, 1920, 1080), 1.0}, {QRectF(1920, 0, 1280, 800), 1.0}, {QRectF(0, 1080, 1920, 1080), 1.0}};
    const qint64 own = QCoreApplication::applicationPid();
    // Front to back; bounds in window-server coordinates (y downwards from the main screen's top).
    windows = {
        {"", own, QRectF(100, 100, 50, 50), 0},                // ours, known by the process id
        {"SnapMark", 0, QRectF(300, 100, 50, 50), 0},          // ours, known by the name
        {"Window Server", 0, QRectF(1500, 0, 300, 24), 1},     // narrow, above normal
        {"Panel", 0, QRectF(0, 1040, 800, 40), 1},             // above normal, lower than the screen
        {"Dock", 0, QRectF(0, 0, 1920, 1080), 1},              // above normal, the whole screen
        {"Desktop", 0, QRectF(0, 0, 3200, 1080), -1},          // the desktop, in front here on purpose
        {"Editor", 0, QRectF(1700, 500, 400, 300), 0},         // reaches onto the right screen
        {"Term", 0, QRectF(2200, 380, 600, 400), 0},           // on the right screen
        {"Viewer", 0, QRectF(100, -900, 500, 300), 0},         // on the screen above
        {"Behind", 0, QRectF(400, 400, 300, 200), 0},          // behind the dock
    };
    picture = QImage(3200, 2160, QImage::Format_RGB32);
    picture.fill(kDesktopColour);
    QPainter painter(&picture);
    painter.translate(-origin);
    painter.fillRect(QRectF(1700, 500, 400, 300), kEditorColour);
    painter.fillRect(QRectF(2200, 380, 600, 400), kTermColour);
  }
  QImage Grab(int screen, const QRect& rect) const override {
    if (failGrab || screen < 0 || screen >= screens.size()) return QImage();
    // As the display hands it over: in device pixels.
    const QImage part = picture.copy(rect.translated(-origin));
    const double ratio = screens[screen].pixelRatio;
    return ratio == 1.0 ? part : part.scaled((QSizeF(part.size()) * ratio).toSize());
  }
  // The desktop picture's top-left corner in window-server coordinates.
  QPoint origin{0, -1080};
  bool failGrab = false;
};

struct RecordingManager : SnapMark::IMouseOverWindowChange {
  std::int32_t current = 0;
  std::vector<std::int32_t> updates;
  std::int32_t currentWindow() override { return current; }
  void updateWindow(std::int32_t index) override {
    updates.push_back(index);
    current = index;
  }
};

// The global Qt position of a window point.
inline QPoint Global(const MainWindow& w, const QPointF& p) {
  const QRectF F = w.currentScreen();
  return SnapMark::Geometry::FlipPoint(p + F.topLeft(), kH).toPoint();
}

class Pointer {
 public:
  explicit Pointer(MainWindow* window) : m_window(window) {}

  // A move without a button, to the widget under the pointer: Qt drops it there unless that
  // widget tracks the mouse (and passes it on).
  void Hover(const QPointF& p) {
    QCursor::setPos(Global(*m_window, p));
    QWidget* under = Under(p);
    const QPointF inWindow = SnapMark::Geometry::FlipPoint(p, m_window->height());
    const QPointF local = inWindow - QPointF(under->mapTo(m_window, QPoint(0, 0)));
    QMouseEvent event(QEvent::MouseMove, local, inWindow, QPointF(Global(*m_window, p)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(under, &event);
  }
  void Down(const QPointF& p) {
    QCursor::setPos(Global(*m_window, p));
    m_grab = Under(p);
    snapmarktest::Press(m_grab, p);
  }
  void Drag(const QPointF& p) {
    QCursor::setPos(Global(*m_window, p));
    snapmarktest::Move(m_grab ? m_grab.data() : Under(p), p);
  }
  void Up(const QPointF& p) {
    QCursor::setPos(Global(*m_window, p));
    snapmarktest::Release(m_grab ? m_grab.data() : Under(p), p);
    m_grab = nullptr;
  }
  void Click(const QPointF& p) {
    Down(p);
    Up(p);
  }
  // A press, two drag steps and a release on whatever lies under p.
  void Stroke(const QPointF& p) {
    Down(p);
    Drag(p + QPointF(30, 20));
    Drag(p + QPointF(60, 10));
    Up(p + QPointF(60, 10));
  }
  // A free rectangle between two points.
  void Span(const QPointF& a, const QPointF& b) {
    Down(a);
    Drag((a + b) / 2);
    Up(b);
  }

 private:
  QWidget* Under(const QPointF& p) const {
    const QPoint qt = SnapMark::Geometry::FlipPoint(p, m_window->height()).toPoint();
    QWidget* child = m_window->childAt(qt);
    return child ? child : m_window;
  }

  MainWindow* m_window;
  QPointer<QWidget> m_grab;
};

// The window of one fake screen, shown with the manager.
inline std::unique_ptr<MainWindow> ShowOn(TestScreens& screens, int index, RecordingManager& manager,
                                          int savePanelDelayMs = MainWindow::kSavePanelDelayMs) {
  auto w = std::make_unique<MainWindow>(index, &screens, nullptr, savePanelDelayMs);
  w->showWindow(index, &manager);
  return w;
}

// What the window shows, its own background included.
inline QImage Shot(QWidget* w) {
  QImage image(w->size(), QImage::Format_ARGB32);
  image.fill(Qt::black);
  w->render(&image);
  return image;
}

}  // namespace mainwindowtest
