#pragma once
#include <QDate>
#include <QString>
#include <QtGlobal>

namespace TransferPanel {

// "<Application Support>/tessary/log/mirrorscreen_log" (no final "/"); never created here.
QString LogFolder();
// The day's file: LogFolder() + "/transferPanel_yyyy-MM-dd.log".
QString LogFilePath(const QDate& day);
// The log line of one message at that moment, "\r\n" included.
QString LogLine(QtMsgType type, const QMessageLogContext& context, const QString& message, const QDateTime& at);
// Removes the log files of folder that are 6 or more days older than today.
void DeleteOldLogFiles(const QString& folder, const QDate& today);

}  // namespace TransferPanel

// The process-wide message handler: every message, from any thread, one line in the day's log.
void outputMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
// The start's clean-up of the log folder with today's date.
void DeleteOldLogFile();
