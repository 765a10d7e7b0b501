/*
 * Writes each Qt message as one line to a log file per day and deletes files that have grown old.
 * outputMessage takes the lock, picks the day's file, lets LogLine build the text and appends it.
 * The clean-up reads a file's age from its name, so LogFilePath and DeleteOldLogFiles must agree
 * on prefix, date form and suffix.
 */
#include "apps/transfer-panel/Logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QTextStream>

#include "apps/common/AppFolders.h"

namespace TransferPanel {

namespace {
constexpr int kKeptDays = 6;  // a file this many days old or older goes
const char* const kNamePrefix = "transferPanel_";
const char* const kNameSuffix = ".log";
const char* const kDateForm = "yyyy-MM-dd";
}  // namespace

QString LogFolder() { return OlmarApps::ApplicationSupportDir() + "/tessary/log/mirrorscreen_log"; }

QString LogFilePath(const QDate& day) {
  return LogFolder() + "/" + kNamePrefix + day.toString(kDateForm) + kNameSuffix;
}

QString LogLine(QtMsgType type, const QMessageLogContext& context, const QString& message, const QDateTime& at) {
  QString level;
  switch (type) {
    case QtDebugMsg: level = "Debug:"; break;
    case QtWarningMsg: level = "Warning:"; break;
    case QtCriticalMsg: level = "Critical:"; break;
    case QtFatalMsg: level = "Fatal:"; break;
    default: break;  // information: empty, so two blanks follow the time
  }
  const QString origin = QString("File:(%1) Line:(%2)").arg(QString::fromUtf8(context.file)).arg(context.line);
  const QString time = "(" + at.toString("yyyy-MM-dd hh:mm:ss.zzz ddd") + ")";
  // One arg call with four strings replaces in a single pass, so a "%1" inside the message itself
  // is left as it is.
  return QString("%1 %2 %3 %4").arg(time, level, origin, message) + "\r\n";
}

void DeleteOldLogFiles(const QString& folder, const QDate& today) {
  const QDir dir(folder);
  const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    if (!name.contains(kNamePrefix)) continue;
    QString dateText = name;
    dateText.remove(kNamePrefix).remove(kNameSuffix);
    // A name with other text around the date gives no valid date and is kept. A file dated the 1st
    // stays on the 6th (5 days) and goes on the 7th (6 days).
    const QDate date = QDate::fromString(dateText, kDateForm);
    if (date.isValid() && date.daysTo(today) >= kKeptDays) QFile::remove(folder + QDir::separator() + name);
  }
}

}  // namespace TransferPanel

namespace {
QMutex g_logLock;
}

void outputMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // One lock over building, opening, writing and closing: lines of two threads never mix.
  QMutexLocker locker(&g_logLock);
  // One moment serves both the file name and the line, so a message at midnight lands in the file
  // of the day it shows.
  const QDateTime now = QDateTime::currentDateTime();
  QFile file(TransferPanel::LogFilePath(now.date()));
  // A message whose file cannot be opened is dropped. Logging that through Qt would come back to
  // this handler and wait for the lock it already holds.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
  QTextStream out(&file);
  out.setCodec("UTF-8");
  out << TransferPanel::LogLine(type, context, message, now);
  out.flush();
  file.close();
}

void DeleteOldLogFile() { TransferPanel::DeleteOldLogFiles(TransferPanel::LogFolder(), QDate::currentDate()); }
