// The download side of HttpWork: one HTTPS request, its stream cut into files in the save folder.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <limits>

#include "apps/pair-prompt/HttpWork.h"

namespace {

constexpr qint64 kHeaderFixedBytes = 30;  // the ZIP-like fixed part of an entry header
constexpr int kNameLengthLow = 26;        // little-endian name length at bytes 26 and 27
constexpr int kNameLengthHigh = 27;
constexpr qint64 kMaxNameBytes = 1023;    // the phone's name area holds 1023 bytes and a zero
constexpr int kMaxNumberedName = 999;
constexpr qint64 kUnreachableAfterSeconds = 1;
constexpr int kDownloadPercentScale = 100;
// Another process may take the free name between the check and the rename; so many retries.
constexpr int kPartRenameAttempts = 8;
// The most the reply holds and one read takes: the buffer is at most a header and this much.
constexpr qint64 kReadChunkBytes = 4 << 20;
// How often a running download looks for the popup's cancel.
constexpr int kStopPollMs = 50;
// The longest file name the save folder's file system takes, in bytes.
constexpr int kNameMaxBytes = 255;

QSslConfiguration DownloadTlsSettings() {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // The phone's certificate is self-signed and no fingerprint reaches us: only the address of
  // the command line is contacted.
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);
  tls.setProtocol(QSsl::SecureProtocols);
  return tls;
}

// Renames without replacing; errno EEXIST when target exists.
bool RenameNoReplace(const QString& from, const QString& to) {
  const QByteArray a = QFile::encodeName(from);
  const QByteArray b = QFile::encodeName(to);
  if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails as well when the target exists.
  if (::link(a.constData(), b.constData()) != 0) return false;
  ::unlink(a.constData());
  return true;
}

bool PartOwnerRuns(qint64 pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return true;  // not ours to judge: keep
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// True when something (a dangling link too) has that name.
bool NameTaken(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// ".<name>.part-<pid>" beside the final file (tail is ".part-<pid>"); a name too long for it is
// cut (at a whole character) so the part name still fits the file system.
QString PartNameFor(const QString& finalPath, const QString& tail) {
  const int slash = finalPath.lastIndexOf('/');
  const int room = kNameMaxBytes - 1 - tail.size();
  QString name = finalPath.mid(slash + 1);
  while (!name.isEmpty() && QFile::encodeName(name).size() > room) {
    name.chop(1);
    if (!name.isEmpty() && QChar(name.back()).isHighSurrogate()) name.chop(1);
  }
  return (slash < 0 ? QString(".") : finalPath.left(slash)) + "/." + name + tail;
}

}  // namespace

QString HttpWork::DownloadAddress(const QString& address, const QString& taskId) {
  return "https://" + address + "/download?taskId=" + QString::fromLatin1(QUrl::toPercentEncoding(taskId)) +
         "&name=tessar";
}

void HttpWork::RemoveStaleParts(const QString& folder) {
  static const QRegularExpression kPart("^\\..+\\.part-([0-9]{1,10})$");
  const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    const QRegularExpressionMatch match = kPart.match(name);
    if (!match.hasMatch() || PartOwnerRuns(match.captured(1).toLongLong())) continue;
    const QString path = folder + "/" + name;
    if (QFile::remove(path))
      qDebug() << "removed stale part file" << path;
    else
      qDebug() << "cannot remove stale part file" << path;
  }
}

int HttpWork::GetSuccessNum() const { return m_successNum; }

QStringList HttpWork::GetFileList() const { return m_fileList; }

void HttpWork::ResetDownload() {
  m_buffer.clear();
  m_bufferPos = 0;
  m_needHeader = true;
  m_headerLen = 0;
  m_fileRemaining = 0;
  m_filePath.clear();
  m_tempPath.clear();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_skipEntry = false;
  m_successNum = 0;
  m_fileList.clear();
  m_protocolError = false;
  m_cancelled = false;
  m_unreachable = false;
  m_stalled = false;
}

bool HttpWork::DownloadFile(const QString& address, const QString& folder, const TaskInfo& task) {
  if (m_running) {
    // Reached from inside the running download's wait: that download keeps its state.
    qDebug() << "a download runs already, not started:" << task.id.left(64);
    return false;
  }
  m_running = true;
  ResetDownload();
  m_task = task;
  m_totalSize = task.totalSize;
  m_filesLeft = task.fileCount;
  m_entriesLeft = qMax<qint64>(0, qMin<qint64>(task.fileCount, task.files.size()));
  m_dir = folder;
  m_partTail = ".part-" + QString::number(QCoreApplication::applicationPid());
  m_entryByName.clear();
  m_entryByName.reserve(task.files.size());
  for (int i = task.files.size() - 1; i >= 0; --i) m_entryByName.insert(task.files.at(i).name, i);
  RemoveStaleParts(folder);

  QNetworkRequest request{QUrl(address)};
  request.setSslConfiguration(DownloadTlsSettings());
  QNetworkAccessManager manager;
  QNetworkReply* reply = manager.get(request);
  reply->setReadBufferSize(kReadChunkBytes);
  m_reply = reply;
  qDebug() << QString::fromUtf8("开始下载文件...");
  QElapsedTimer clock;
  clock.start();

  QEventLoop loop;
  connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit, Qt::DirectConnection);
  connect(reply, &QNetworkReply::finished, this, &HttpWork::testOutput);
  connect(reply, &QNetworkReply::downloadProgress, this, &HttpWork::DownloadProgressSlot);
  connect(reply, &QNetworkReply::readyRead, this, &HttpWork::ReadyReadSlot, Qt::DirectConnection);
  connect(reply, &QNetworkReply::sslErrors, this, &HttpWork::OnNetReplySshErrorsSlot, Qt::DirectConnection);
  // Both timers live on this thread, so the stop is carried out here, never beside a write.
  QTimer stall;
  stall.setSingleShot(true);
  connect(&stall, &QTimer::timeout, &loop, [this] { StopStalled(); });
  stall.start(m_stallMs);
  m_stallTimer = &stall;
  QTimer stopPoll;
  connect(&stopPoll, &QTimer::timeout, &loop, [this] {
    if (g_isStop && m_reply && !m_cancelled) StopCancelled();
  });
  stopPoll.start(kStopPollMs);
  {
    QMutexLocker guard(&m_loopLock);
    m_loop = &loop;
  }
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  {
    QMutexLocker guard(&m_loopLock);
    m_loop = nullptr;
  }
  m_stallTimer = nullptr;
  stall.stop();
  stopPoll.stop();

  // A stopped download reads nothing more: the reply goes unheard from here on.
  disconnect(reply, nullptr, this, nullptr);
  const bool finished = reply->isFinished();
  if (finished && !m_cancelled && !m_protocolError && !m_stalled) ReadAvailable();
  if (finished && !m_cancelled && !m_protocolError && !m_stalled) {
    // What the last arrival left in the buffer: one step per file.
    while (m_filesLeft >= 2) {
      qDebug() << "Min Middle File" << Buffered();
      if (ParseStep() != Step::EntryDone) break;
    }
    if (m_filesLeft == 1 && Buffered() > 0) {
      qDebug() << "End Min File" << Buffered();
      ParseStep();
    }
  }
  // Without its missing bytes a file is not received: it never stays under its name.
  DropFailedFile(true);
  const bool networkError = finished && reply->error() != QNetworkReply::NoError && !m_protocolError;
  bool ok = true;
  if (m_protocolError) {
    qDebug() << QString::fromUtf8("下载文件失败") << "stream error";
    ok = false;
  } else if (networkError) {
    if (m_stalled) qDebug() << "no data from the phone for" << m_stallMs << "ms";
    qDebug() << reply->errorString();
    qDebug() << QString::fromUtf8("下载文件失败");
    ok = false;
  } else {
    qDebug() << QString::fromUtf8("下载文件成功");
    qDebug() << "download file time:" << clock.elapsed() << "ms";
  }
  g_pingProcessExite = true;
  if (!finished) reply->abort();
  m_reply = nullptr;  // the reply goes with the manager, at the end of this call
  m_buffer.clear();
  m_bufferPos = 0;
  m_entryByName.clear();
  m_running = false;
  return ok;
}

void HttpWork::ReadyReadSlot() {
  if (!m_reply) return;
  g_startTime = QDateTime::currentMSecsSinceEpoch();
  if (m_cancelled || m_protocolError || m_unreachable || m_stalled) return;
  if (m_stallTimer) m_stallTimer->start();
  if (g_isStop) {
    StopCancelled();
    return;
  }
  ReadAvailable();
}

void HttpWork::ReadAvailable() {
  while (m_reply && !m_protocolError && m_reply->bytesAvailable() > 0) {
    // What is left at the front is less than one header: moving it costs little.
    if (m_bufferPos > 0) {
      m_buffer.remove(0, static_cast<int>(m_bufferPos));
      m_bufferPos = 0;
    }
    m_buffer.append(m_reply->read(qMin(m_reply->bytesAvailable(), kReadChunkBytes)));
    Step step = Step::EntryDone;
    while (step == Step::EntryDone) step = ParseStep();
    if (step == Step::Abort) {
      m_reply->abort();
      return;
    }
  }
}

void HttpWork::StopCancelled() {
  m_cancelled = true;
  DropFailedFile(true);
  if (m_reply) m_reply->abort();
}

void HttpWork::StopStalled() {
  if (!m_reply || m_reply->isFinished()) return;
  m_stalled = true;
  DropFailedFile(true);
  m_reply->abort();
}

void HttpWork::dataProcess() { ParseStep(); }

HttpWork::Step HttpWork::ParseStep() {
  if (m_protocolError) return Step::Abort;
  if (m_needHeader) {
    if (!ReadHeader()) return m_protocolError ? Step::Abort : Step::NeedMore;
  }
  const qint64 take = qMin(m_fileRemaining, Buffered());
  WriteBytes(take);
  if (m_fileRemaining > 0) return Step::Progress;
  CompleteEntry();
  return Step::EntryDone;
}

bool HttpWork::ReadHeader() {
  if (m_entriesLeft <= 0 && Buffered() > 0) {
    StopForProtocolError("more entries than the offer's file count");
    return false;
  }
  // The whole header and name must be here: a header split between arrivals waits.
  if (Buffered() < kHeaderFixedBytes) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(BufferFront());
  const qint64 nameBytes = bytes[kNameLengthLow] + 256 * bytes[kNameLengthHigh];
  if (Buffered() < kHeaderFixedBytes + nameBytes) return false;
  m_headerLen = kHeaderFixedBytes + nameBytes;
  const QByteArray raw(BufferFront() + kHeaderFixedBytes, static_cast<int>(nameBytes));
  if (nameBytes > kMaxNameBytes) {
    StopForProtocolError("entry name longer than 1023 bytes");
    return false;
  }
  if (raw.contains('\0')) {
    StopForProtocolError("entry name holds a zero byte");
    return false;
  }
  const QString name = QDir::toNativeSeparators(QString::fromUtf8(raw));
  const QString fileName = name.mid(name.lastIndexOf('/') + 1);
  if (fileName.isEmpty() || fileName == "." || fileName == "..") {
    StopForProtocolError("entry name not a file name: " + name);
    return false;
  }
  const auto found = m_entryByName.constFind(fileName);
  const FileEntry* entry = found == m_entryByName.constEnd() ? nullptr : &m_task.files.at(found.value());
  if (!entry) {
    StopForProtocolError("entry name not in the offer: " + name);
    return false;
  }
  if (entry->size < 0) {
    StopForProtocolError("offer size below zero for " + fileName);
    return false;
  }
  --m_entriesLeft;
  m_fileRemaining = entry->size;
  m_filePath = m_dir + "/" + fileName;
  emit SigCurrentFileName(fileName);
  Consume(m_headerLen);
  m_needHeader = false;

  m_skipEntry = false;
  if (!FreeFileName(m_filePath)) {
    // Every numbered name is taken: no existing file is ever written to.
    qDebug() << "no free name, file not received:" << m_filePath;
    m_skipEntry = true;
    return true;
  }
  m_tempPath = PartNameFor(m_filePath, m_partTail);
  const QByteArray part = QFile::encodeName(m_tempPath);
  constexpr int kPartFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  constexpr mode_t kPartMode = 0666;  // what the umask leaves, as for any new file
  m_fd = ::open(part.constData(), kPartFlags, kPartMode);
  if (m_fd < 0 && errno == EEXIST) {
    // Left by this process's own failed attempt: the name carries our pid.
    ::unlink(part.constData());
    m_fd = ::open(part.constData(), kPartFlags, kPartMode);
  }
  if (m_fd < 0) {
    qDebug() << "cannot open file, not received:" << m_tempPath << ::strerror(errno);
    m_tempPath.clear();
    m_skipEntry = true;
  }
  return true;
}

void HttpWork::WriteBytes(qint64 count) {
  if (count <= 0) return;
  if (!m_skipEntry && m_fd >= 0) {
    const char* from = BufferFront();
    qint64 left = count;
    while (left > 0) {
      const ssize_t n = ::write(m_fd, from, static_cast<size_t>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = ENOSPC;
        break;
      }
      from += n;
      left -= n;
    }
    if (left > 0) {
      qDebug() << "cannot write file, not received:" << m_tempPath << ::strerror(errno);
      DropPartialFile();
      m_skipEntry = true;
    }
  }
  Consume(count);
  m_fileRemaining -= count;
}

bool HttpWork::CloseFile() {
  const int fd = m_fd;
  m_fd = -1;
  return ::close(fd) == 0 || errno == EINTR;
}

void HttpWork::CompleteEntry() {
  m_needHeader = true;
  m_fileRemaining = 0;
  --m_filesLeft;
  if (m_skipEntry || m_fd < 0) {
    m_skipEntry = false;
    DropPartialFile();
    return;
  }
  if (!CloseFile()) {
    qDebug() << "cannot write file, not received:" << m_tempPath << ::strerror(errno);
    DropPartialFile();
    return;
  }
  bool renamed = false;
  for (int attempt = 0; attempt < kPartRenameAttempts && !renamed; ++attempt) {
    renamed = RenameNoReplace(m_tempPath, m_filePath);
    if (renamed || errno != EEXIST) break;
    ModifyFileName(m_filePath);
  }
  if (!renamed) {
    qDebug() << "cannot name file, not received:" << m_filePath << ::strerror(errno);
    QFile::remove(m_tempPath);
    m_tempPath.clear();
    return;
  }
  m_tempPath.clear();
  ++m_successNum;
  m_fileList.append(m_filePath);
  qDebug() << "download file: " + m_filePath;
  const int dot = m_filePath.lastIndexOf('.');
  const QString ext = dot < 0 ? m_filePath : m_filePath.mid(dot + 1);
  if (!fileType.isEmpty()) fileType += '#';
  fileType += ext;
}

void HttpWork::DropPartialFile() {
  if (m_fd >= 0) CloseFile();
  if (!m_tempPath.isEmpty()) ::unlink(QFile::encodeName(m_tempPath).constData());
  m_tempPath.clear();
}

void HttpWork::DropFailedFile(bool logPath) {
  if (m_fd < 0 && m_fileRemaining == 0) return;
  if (logPath) {
    qDebug() << "delete failed file" << m_tempPath;
  } else {
    qDebug() << "delete failed file";
  }
  DropPartialFile();
  m_fileRemaining = 0;
}

void HttpWork::StopForProtocolError(const QString& why) {
  qDebug() << "download stream error:" << why;
  m_protocolError = true;
}

void HttpWork::Consume(qint64 count) {
  m_bufferPos += count;
  if (m_bufferPos >= m_buffer.size()) {
    m_buffer.clear();
    m_bufferPos = 0;
  }
}

void HttpWork::ModifyFileName(QString& path) { FreeFileName(path); }

bool HttpWork::FreeFileName(QString& path) {
  // A dangling link is taken too: writing through it would create a file elsewhere.
  if (!NameTaken(path)) return true;
  const int slash = path.lastIndexOf('/');
  const QString folder = slash < 0 ? QString(".") : path.left(slash);
  const QString name = path.mid(slash + 1);
  const int dot = name.lastIndexOf('.');
  const QString base = dot < 0 ? name : name.left(dot);
  const QString suffix = dot < 0 ? QString() : name.mid(dot + 1);
  for (int n = 1; n <= kMaxNumberedName; ++n) {
    const QString candidate = folder + "/" + base + "(" + QString::number(n) + ")." + suffix;
    if (!NameTaken(candidate)) {
      path = candidate;
      return true;
    }
  }
  return false;
}

void HttpWork::DownloadProgressSlot(qint64 bytesReceived, qint64) {
  const qint64 total = m_totalSize;
  // No size from the phone: no progress to show.
  if (total <= 0) {
    emit SigProgress(0);
    return;
  }
  emit SigProgress(static_cast<int>(static_cast<double>(bytesReceived) / static_cast<double>(total) * kDownloadPercentScale));
}

void HttpWork::PingErrorSlot() {
  const qint64 sinceData = QDateTime::currentMSecsSinceEpoch() - g_startTime;
  if (sinceData >= 0 && sinceData / 1000 <= kUnreachableAfterSeconds) {
    qDebug() << "ip is stable, continue";
    emit SigStartPing();
    return;
  }
  // Only the worker touches the file and the reply: the stop is carried out on its thread.
  QMutexLocker guard(&m_loopLock);
  if (!m_loop) {
    qDebug() << "PingErrorSlot nullptr";
    return;
  }
  QMetaObject::invokeMethod(m_loop, [this] { StopUnreachable(); }, Qt::QueuedConnection);
}

void HttpWork::StopUnreachable() {
  if (!m_reply) {
    qDebug() << "PingErrorSlot nullptr";
    return;
  }
  DropFailedFile(false);
  qDebug() << "PingErrorSlot before";
  m_unreachable = true;
  QMutexLocker guard(&m_loopLock);
  if (m_loop) m_loop->quit();
  qDebug() << "PingErrorSlot";
}

void HttpWork::OnNetReplySshErrorsSlot(const QList<QSslError>& errors) {
  for (const QSslError& e : errors) qDebug() << "tls error:" << e.errorString();
  auto* reply = qobject_cast<QNetworkReply*>(sender());
  if (reply) reply->ignoreSslErrors(QList<QSslError>() << QSslError(QSslError::NoError));
}

void HttpWork::testOutput() { qDebug() << "the process is circling"; }

void HttpWork::GetThumbnail(const QString& address) {
  qDebug() << "Thumbnail url:" + address;
  QNetworkRequest request{QUrl(address)};
  request.setSslConfiguration(DownloadTlsSettings());
  if (m_reply) {
    disconnect(m_reply, nullptr, this, nullptr);
    m_reply->deleteLater();
    m_reply = nullptr;
  }
  m_thumbnailManager = std::make_unique<QNetworkAccessManager>();
  m_reply = m_thumbnailManager->get(request);
  connect(m_reply, &QNetworkReply::finished, this, &HttpWork::FinishedSlot);
  connect(m_reply, &QNetworkReply::sslErrors, this, &HttpWork::OnNetReplySshErrorsSlot);
}

void HttpWork::FinishedSlot() {
  if (!m_reply) return;
  QNetworkReply* reply = m_reply;
  m_reply = nullptr;
  reply->deleteLater();
  if (reply->error() != QNetworkReply::NoError) {
    qDebug() << QString::fromUtf8("下载缩略图失败") << reply->errorString();
    emit SigFinished(false, QByteArray());
    return;
  }
  emit SigFinished(true, reply->readAll());
}
