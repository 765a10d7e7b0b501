// The capture window on a virtual display of its own, driven by xdotool: the frozen picture
// holds the screen as it was, hovering and a click take an xmessage window, Escape reaches the
// window (it bypasses the window manager, so it must take the keyboard itself).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "apps/snapmark/IMouseOverWindowChange.h"
#include "apps/snapmark/MainWindow.h"
#include "apps/snapmark/SelectionView.h"
#include "apps/snapmark/ToolBarView.h"
#include "platform/screen/ScreenService.h"
#include "tests/apps/snapmark/SnapMarkTestKit.h"
#include "tests/apps/support/AppTestKit.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using SnapMark::MainWindow;

bool Spin(const std::function<bool()>& condition, int timeoutMs = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct OneWindowManager : SnapMark::IMouseOverWindowChange {
  std::int32_t currentWindow() override { return 0; }
  void updateWindow(std::int32_t) override {}
};

TEST(SnapMarkMainWindowX11, HoverClickAndEscapeOnARealDisplay) {
  for (const char* p : {"xmessage", "xdotool", "import"}) REQUIRE_PROGRAM(p);
  ASSERT_TRUE(std::getenv("DISPLAY")) << "runs under xvfb-run";
  // The window draws without OpenGL; Qt would otherwise load the GL driver for its first
  // window, and the driver's loader tables are never freed (the address build reports them).
  ::setenv("QT_XCB_GL_INTEGRATION", "none", 0);
  auto service = OlmarScreen::MakeX11ScreenService();
  apptest::ProgramChild message;
  ASSERT_TRUE(message.Start({testsupport::FindProgram("xmessage"), "-geometry", "+100+120", "take me"}));
  OlmarScreen::WindowEntry entry;
  ASSERT_TRUE(apptest::WaitUntil([&] {
    for (const auto& w : service->Windows())
      if (w.owner == "Xmessage") entry = w;
    return entry.owner == "Xmessage";
  }));
  const QRectF F = service->Screens().value(0).frame;
  const double H = service->MainHeight();
  const QRectF expected = SnapMark::Geometry::FlipRect(entry.bounds, H);  // the main screen's own coordinates

  OneWindowManager manager;
  MainWindow window(0, service.get());
  int endings = 0;
  window.setTerminate([&] { ++endings; });
  window.showWindow(0, &manager);
  ASSERT_TRUE(Spin([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
  EXPECT_EQ(window.geometry(), QRect(0, 0, int(F.width()), int(F.height())));

  // The picture was taken before the window covered the screen: the message's light face is in
  // it, where the root around it is black.
  const QPoint face = (entry.bounds.center()).toPoint();
  EXPECT_GT(qGray(window.originImage().pixel(face)), 150);
  EXPECT_LT(qGray(window.originImage().pixel(face + QPoint(0, int(entry.bounds.height())))), 30);

  apptest::Run({"xdotool", "mousemove", "--sync", std::to_string(face.x()), std::to_string(face.y())});
  ASSERT_TRUE(Spin([&] { return window.captureWindowRect() == expected; })) << [&] {
    std::string out;
    const QRectF r = window.captureWindowRect();
    out += "selection " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "*" + std::to_string(r.height()) + " state " + std::to_string(window.captureState()) + "; windows: ";
    for (const auto& w : service->Windows())
      out += w.owner.toStdString() + " pid " + std::to_string(w.pid) + " layer " + std::to_string(w.layer) + " at " +
             std::to_string(w.bounds.x()) + "," + std::to_string(w.bounds.y()) + "; ";
    return out + " own pid " + std::to_string(::getpid());
  }();
  apptest::Run({"xdotool", "click", "1"});
  ASSERT_TRUE(Spin([&] { return window.captureState() == MainWindow::kSelected; }));
  EXPECT_EQ(window.captureWindowRect(), expected);
  EXPECT_TRUE(Spin([&] { return window.toolBarView()->isVisible() && !window.selectionView()->ishide(); }));
  // The screen as the person sees it: the message bright and framed, the rest darkened.
  QImage shown;
  ASSERT_TRUE(Spin([&] {
    QCoreApplication::processEvents();
    const QString path = QString::fromStdString(apptest::Screenshot("SnapMark", "main_window_x11_selected"));
    shown = QImage(path);
    return !shown.isNull() && qGray(shown.pixel(face)) > 150 &&
           snapmarktest::CountColour(shown, SnapMark::SelectionView::BorderColour(), 10) > 100;
  }));

  apptest::Run({"xdotool", "key", "Escape"});
  ASSERT_TRUE(Spin([&] { return endings == 1; }));
  EXPECT_EQ(window.quitState(), -1);
  EXPECT_FALSE(window.isVisible());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
