#include "apps/pair-prompt/Logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "apps/common/AppFolders.h"
#include "base/Encoding/GBK.h"

namespace PairPrompt {

QString LogFolder() { return OlmarApps::ApplicationSupportDir() + "/tessary/log/pairPrompt/"; }

QString LogFilePath() { return LogFolder() + "log.txt"; }

int OpenWithoutLinks(const QString& path, int flags, int mode) {
  return ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

qint64 LogSizeAtStart() {
  static const qint64 size = [] {
    struct stat st {};
    if (::lstat(QFile::encodeName(LogFilePath()).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return qint64(-1);
    return static_cast<qint64>(st.st_size);
  }();
  return size;
}

void TruncateLargeLog() {
  // Measured before the start's own lines: a log of exactly the limit stays whole.
  if (LogSizeAtStart() <= kLogLimitBytes) return;
  const int fd = OpenWithoutLinks(LogFilePath(), O_WRONLY | O_TRUNC);
  if (fd >= 0) ::close(fd);
}

}  // namespace PairPrompt

namespace {

QMutex g_logLock;
// Under the log lock: a log that is a link is told about once, on standard error (the log itself
// is what cannot be written).
bool g_linkTold = false;
// Bytes this process wrote since its start or the log's last start-over (under the log lock).
qint64 g_written = 0;

// The line's time stamp; the text is made again only when the second changes (under the log lock).
const QString& StampNow() {
  static qint64 second = -1;
  // Never destroyed: a line may still come while the process ends.
  static QString* const stamp = new QString;
  const qint64 now = QDateTime::currentMSecsSinceEpoch() / 1000;
  if (now != second) {
    second = now;
    *stamp = QDateTime::fromSecsSinceEpoch(now).toString("yyyy-MM-dd hh:mm:ss");
  }
  return *stamp;
}

}  // namespace

void CustomLogMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtDebugMsg) return;
  // Formatting the local time is not safe from two threads at once in Qt 5 (a stamp came out
  // empty), so the whole line is made under the log lock too.
  QMutexLocker locker(&g_logLock);
  const QString line = QString("%1 [Debug] %2").arg(StampNow(), message);
  // The log is GBK; the program's own texts are UTF-8 throughout. A line of ASCII alone reads the
  // same in both, and is written without a conversion.
  const std::string utf8 = line.toUtf8().toStdString();
  const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::string bytes = (ascii ? utf8 : SystemTool::Encoding::GBK::GetString(utf8, EncodeType::Utf8)) + "\n";
  constexpr int kLogFlags = O_WRONLY | O_APPEND | O_CREAT;
  int fd = PairPrompt::OpenWithoutLinks(PairPrompt::LogFilePath(), kLogFlags);
  if (fd < 0 && errno == ENOENT) {
    // The folder is made only when it is missing, not at every line.
    const QString folder = PairPrompt::LogFolder();
    if (!QDir().mkpath(folder)) {
      // Inside the handler: straight to standard error.
      std::fprintf(stderr, "CustomLogMessageHandler mkpath failed! %s\n", folder.toUtf8().constData());
    }
    fd = PairPrompt::OpenWithoutLinks(PairPrompt::LogFilePath(), kLogFlags);
  }
  if (fd < 0) {
    if (errno == ELOOP && !g_linkTold) {
      g_linkTold = true;
      std::fprintf(stderr, "log.txt is a link, not followed: %s\n", PairPrompt::LogFilePath().toUtf8().constData());
    }
    return;
  }
  // A log past the limit starts over, as at start, whatever this process is sent; the start's own
  // few lines on a log of just the limit leave it whole, as the start does.
  struct stat st {};
  if (g_written >= PairPrompt::kLogRunSlackBytes && ::fstat(fd, &st) == 0 && st.st_size > PairPrompt::kLogLimitBytes) {
    if (::ftruncate(fd, 0) == 0) {
      g_written = 0;
    } else {
      std::fprintf(stderr, "log.txt not emptied: %s\n", std::strerror(errno));
    }
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  g_written += static_cast<qint64>(done);
  ::close(fd);
}
