// The capture program: no arguments, no single-instance guard; it ends itself once the user has
// finished, cancelled or saved.
#include <QApplication>
#include <QTimer>

#include "apps/snapmark/AppDelegate.h"
#include "platform/screen/ScreenService.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Declared first, so that it outlives the delegate and its windows.
  const auto screens = OlmarScreen::MakeX11ScreenService();
  SnapMark::AppDelegate delegate(screens.get());
  QTimer::singleShot(0, &delegate, &SnapMark::AppDelegate::start);
  QApplication::exec();
  return 0;
}
