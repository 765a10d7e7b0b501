// The capture window and the start sequence come with the next step; until then the program sets
// up its files and link and ends.
#include <QApplication>
#include <QDateTime>

#include "apps/snapmark/TFileManager.h"
#include "apps/snapmark/TNetManager.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  SnapMark::TFileManager files;
  files.Init();
  SnapMark::TNetManager net;
  net.setFileManager(&files);
  net.setStartTime(QDateTime::currentMSecsSinceEpoch() / 1000.0);
  files.closeLog();
  return 0;
}
