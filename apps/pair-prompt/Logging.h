#pragma once
#include <QString>
#include <QtGlobal>

namespace PairPrompt {

constexpr qint64 kLogLimitBytes = 10485760;  // a larger log is emptied at start

// "<home>/Library/Application Support/tessary/log/pairPrompt/" (with the final "/").
QString LogFolder();
// The log folder followed by "/log.txt".
QString LogFilePath();
// The log's size before this process wrote to it (-1: none); taken once, at the first call.
qint64 LogSizeAtStart();
// Empties the log when it was larger than kLogLimitBytes before this process's first line.
void TruncateLargeLog();

}  // namespace PairPrompt

// The process-wide message handler: debug messages only, one GBK line each in the log.
void CustomLogMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
