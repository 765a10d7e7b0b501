/*
 * Sets up the capture program's folders and daily log, and removes old capture folders in the
 * background. Init runs initLog first, since that sets m_baseDir and opens the log, then makes
 * today's folder and starts deleteFolder on a pool thread. That worker reads m_baseDir and
 * m_numberFolder without a lock, so they must not change while it runs.
 */
#include "apps/snapmark/TFileManager.h"

#include <unistd.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include "apps/common/AppFolders.h"

namespace SnapMark {

TFileManager::~TFileManager() {
  // The clean-up reads this object's fields.
  m_cleanup.waitForFinished();
}

TFileManager* TFileManager::Init() {
  initLog();
  log(QString("baseDir:%1").arg(m_baseDir));
  m_currentDir = QString("%1/screenCapture/%2").arg(m_baseDir, createDateString(false));
  exists(m_currentDir);
  m_numberFolder = kKeptFolders;
  // By now today's folder has been made, so it counts among the ones kept.
  m_cleanup = QtConcurrent::run([this] { deleteFolder(); });
  return this;
}

void TFileManager::initLog() {
  m_dateFormatter = "yyyy-MM-dd HH:mm:ss.zzz";
  m_baseDir = OlmarApps::ApplicationSupportDir() + "/tessary";
  exists(m_baseDir);
  const QString logDir = m_baseDir + "/log/screenCapture";
  exists(logDir);
  m_logPath = QString("%1/app-%2.log").arg(logDir, createDateString(false));
  auto file = std::make_unique<QFile>(m_logPath);
  // Append: every start of the day adds to the same file.
  if (file->open(QIODevice::WriteOnly | QIODevice::Append)) m_fileHandle = std::move(file);
}

// Without an open file, messages are dropped silently. The flush hands each line to the system at
// once.
void TFileManager::log(const QString& message) {
  if (!m_fileHandle) return;
  const QString line = QString("[%1][%2]%3\n")
                           .arg(QDateTime::currentDateTime().toString(m_dateFormatter))
                           .arg(static_cast<int>(::getpid()))
                           .arg(message);
  m_fileHandle->write(line.toUtf8());
  m_fileHandle->flush();
}

void TFileManager::closeLog() {
  if (m_fileHandle) m_fileHandle->close();
  m_fileHandle.reset();
}

QString TFileManager::createFilePath(bool capture) const {
  if (capture) return m_currentDir;
  return QDir::homePath() + "/Pictures";
}

QString TFileManager::createDateString(bool withTime) {
  const QDateTime now = QDateTime::currentDateTime();
  const QDate d = now.date();
  const QTime t = now.time();
  // The zero padding makes name order equal date order, which deleteFolder relies on: month 3
  // becomes 03.
  QString s = QString::asprintf("%04d%02d%02d", d.year(), d.month(), d.day());
  if (withTime) s += QString::asprintf("%02d%02d%02d", t.hour(), t.minute(), t.second());
  return s;
}

// Creates the folder and its missing parents. A link is left as it is, even when its target is
// gone.
void TFileManager::exists(const QString& path) {
  if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) return;
  QDir().mkpath(path);
}

void TFileManager::deleteFolder() const {
  QDir root(captureRoot());
  if (!root.exists()) return;
  // Links are neither counted nor followed: removing one recursively would reach outside the root.
  QStringList names = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden,
                                     QDir::NoSort);
  names.erase(std::remove_if(names.begin(), names.end(), [](const QString& n) { return n.startsWith('.'); }),
              names.end());
  // Too few folders must return here, or the end offset below would fall before the list's start.
  // With 12 folders the 2 lowest names go; with exactly 10 none do.
  if (names.size() < m_numberFolder) return;
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
  names.erase(names.end() - m_numberFolder, names.end());
  for (const QString& n : names) QDir(root.filePath(n)).removeRecursively();
}

}  // namespace SnapMark
