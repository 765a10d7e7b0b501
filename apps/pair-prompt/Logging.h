#pragma once
#include <QString>
#include <QtGlobal>

namespace PairPrompt {

constexpr qint64 kLogLimitBytes = 10485760;  // a larger log is emptied at start
// While running, a log past kLogLimitBytes is emptied once this process wrote this much of it.
constexpr qint64 kLogRunSlackBytes = 1048576;

// "<home>/Library/Application Support/tessary/log/pairPrompt/" (with the final "/").
QString LogFolder();
// The log folder followed by "/log.txt".
QString LogFilePath();
// The log's size before this process wrote to it (-1: none, or not a plain file); taken once, at
// the first call.
qint64 LogSizeAtStart();
// Empties the log when it was larger than kLogLimitBytes before this process's first line.
void TruncateLargeLog();

// open(2) of path that never follows a link in its last component: a link there fails with
// ELOOP. The descriptor is closed on exec. Returns -1 with errno set on failure.
int OpenWithoutLinks(const QString& path, int flags, int mode = 0644);

}  // namespace PairPrompt

// The process-wide message handler: debug messages only, one GBK line each in the log.
void CustomLogMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
