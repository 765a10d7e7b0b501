// The capture program: no arguments, no single-instance guard; it ends itself once the user has
// finished, cancelled or saved.
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <thread>

#include "apps/snapmark/AppDelegate.h"
#include "platform/screen/ScreenService.h"

namespace {
// Every ending hands the completion message to the link just before the loop ends; the link's
// worker sends it on its next turn (a few milliseconds), and closing the link before that turn
// would drop it. The connector tells nothing about its queue, so the program gives it this long.
constexpr std::chrono::milliseconds kLinkHandOver{300};
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The process ends through its own endings only, each after its completion message; a dialog
  // closing last must not end it first.
  QApplication::setQuitOnLastWindowClosed(false);
  // Declared first, so that it outlives the delegate and its windows.
  const auto screens = OlmarScreen::MakeX11ScreenService();
  SnapMark::AppDelegate delegate(screens.get());
  QTimer::singleShot(0, &delegate, &SnapMark::AppDelegate::start);
  QApplication::exec();
  std::this_thread::sleep_for(kLinkHandOver);
  return 0;
}
