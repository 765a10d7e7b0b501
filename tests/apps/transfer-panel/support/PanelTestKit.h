#pragma once
// Helpers of TransferPanel's tests: the machine settings that point the connector and the usage
// events at the test's own ends, the log folder (the program never makes it), the log's text and
// bounded waits that keep the Qt event loop turning.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QString>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/MachineSettings.h"
#include "tests/support/TestEnv.h"

namespace paneltest {

constexpr int kBoundMs = 30000;

// Turns the event loop until the condition holds or the bound is over.
inline bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = kBoundMs) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() >= timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A fresh machine settings file naming the message service's port and the report server's port
// (0: not named); its path is in the environment from now on.
inline std::string PointSettings(int servicePort, int reportPort) {
  const std::string ini = testsupport::MakeTempDir("machine") + "/machine.ini";
  std::string text;
  if (servicePort) text += "[SOFTWARE\\Tessary\\BridgeKit]\nPort=" + std::to_string(servicePort) + "\n";
  if (reportPort) text += "[SOFTWARE\\Tessary\\Report]\nPort=" + std::to_string(reportPort) + "\n";
  testsupport::WriteFile(ini, text);
  ::setenv(SystemTool::kMachineIniEnv, ini.c_str(), 1);
  return ini;
}

inline std::string LogFolder() {
  return testsupport::HomeDir() + "/Library/Application Support/tessary/log/mirrorscreen_log";
}

// An empty log folder, so a test reads only its own lines.
inline void MakeLogFolder() {
  QDir(QString::fromStdString(LogFolder())).removeRecursively();
  QDir().mkpath(QString::fromStdString(LogFolder()));
}

// Every log file's text, oldest day first.
inline std::string LogText() {
  std::string all;
  const QDir dir(QString::fromStdString(LogFolder()));
  for (const QString& name : dir.entryList({"transferPanel_*.log"}, QDir::Files, QDir::Name))
    all += testsupport::ReadFile(LogFolder() + "/" + name.toStdString());
  return all;
}

}  // namespace paneltest
