#include "apps/pair-prompt/Logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <string>

#include "apps/common/AppFolders.h"
#include "base/Encoding/GBK.h"

namespace PairPrompt {

QString LogFolder() { return OlmarApps::ApplicationSupportDir() + "/tessary/log/pairPrompt/"; }

QString LogFilePath() { return LogFolder() + "log.txt"; }

qint64 LogSizeAtStart() {
  static const qint64 size = QFileInfo::exists(LogFilePath()) ? QFileInfo(LogFilePath()).size() : -1;
  return size;
}

void TruncateLargeLog() {
  // Measured before the start's own lines: a log of exactly the limit stays whole.
  QFile file(LogFilePath());
  if (LogSizeAtStart() > kLogLimitBytes && file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.close();
}

}  // namespace PairPrompt

namespace {
QMutex g_logLock;
}

void CustomLogMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtDebugMsg) return;
  // Formatting the local time is not safe from two threads at once in Qt 5 (a stamp came out
  // empty), so the whole line is made under the log lock too.
  QMutexLocker locker(&g_logLock);
  const QString stamp = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss");
  const QString line = QString("%1 [Debug] %2").arg(stamp, message);
  const QString folder = PairPrompt::LogFolder();
  if (!QDir().mkpath(folder)) {
    // Inside the handler: straight to standard error.
    std::fprintf(stderr, "CustomLogMessageHandler mkpath failed! %s\n", folder.toUtf8().constData());
  }
  // The log is GBK; the program's own texts are UTF-8 throughout.
  const std::string bytes =
      SystemTool::Encoding::GBK::GetString(line.toUtf8().toStdString(), EncodeType::Utf8) + "\n";
  QFile file(PairPrompt::LogFilePath());
  if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    file.flush();
    file.close();
  }
}
