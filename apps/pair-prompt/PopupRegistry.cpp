#include "apps/pair-prompt/PopupRegistry.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSettings>
#include <QSharedMemory>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "apps/common/AppFolders.h"
#include "apps/pair-prompt/Globals.h"
#include "apps/pair-prompt/Logging.h"
#include "platform/ProcessExecutable.h"

namespace PairPrompt {

namespace {

const char* const kGroup = "PORCESSID";
const char* const kKey = "processid";

std::function<void()>& EndAction() {
  static std::function<void()> action;
  return action;
}

QString OwnId() { return QString::number(QCoreApplication::applicationPid()); }

// Holds an exclusive lock on "process.lock" beside the registry for its life. The kernel drops the
// lock with its process, so a popup ended in the middle of a change never blocks the next one.
class RegistryLock {
 public:
  explicit RegistryLock(const QString& folder) {
    // A link in the lock's place is not followed (nothing is made at its target); the change then
    // runs without the lock.
    m_fd = OpenWithoutLinks(folder + "/process.lock", O_RDWR | O_CREAT);
    if (m_fd < 0 && errno == ELOOP) {
      qDebug() << "process.lock is a link, not followed";
    } else if (m_fd < 0 || ::flock(m_fd, LOCK_EX) != 0) {
      qDebug() << "process.ini lock failed:" << errno;
    }
  }
  ~RegistryLock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;

 private:
  int m_fd = -1;
};

// Runs change on the list under the registry's lock; the list is written back when change says so.
// The settings class guards its writes with a lock file that a process ended mid-write leaves behind
// (and the next writer then waits for half a minute): the new file is written under a name of this
// process's own and put in place by a rename.
template <typename Change>
QStringList WithRegistry(Change change) {
  const QString path = RegistryFile();
  const QString folder = QFileInfo(path).absolutePath();
  QDir().mkpath(folder);
  RegistryLock lock(folder);
  // A registry that is a link is neither read nor written: it reads as an empty list.
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
    qDebug() << "process.ini is a link, not followed";
    return QStringList();
  }
  QStringList list = QSettings(path, QSettings::IniFormat).value(QString(kGroup) + "/" + kKey).toStringList();
  const QStringList before = list;
  if (change(list)) {
    const QString temporary = path + "." + OwnId() + ".tmp";
    QFile::remove(temporary);
    QFile::remove(temporary + ".lock");
    {
      QFile::copy(path, temporary);
      QSettings settings(temporary, QSettings::IniFormat);
      settings.beginGroup(kGroup);
      if (list.isEmpty() || (list.size() == 1 && list.first().isEmpty())) {
        settings.setValue(kKey, QString());
      } else {
        settings.setValue(kKey, list);
      }
      settings.endGroup();
      settings.sync();
    }
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0)
      qDebug() << "process.ini not written:" << errno;
  }
  return before;
}

bool RunsThisProgram(pid_t pid) {
  const std::string own = platform::ExecutableOfProcess(::getpid());
  return !own.empty() && platform::ExecutableOfProcess(pid) == own;
}

}  // namespace

QString RegistryFile() { return OlmarApps::ApplicationSupportDir() + "/tessary/log/pairPrompt/process.ini"; }

void EndEarlierPopups() {
  const QStringList listed = WithRegistry([](QStringList& list) {
    list = QStringList{QString()};
    return true;
  });
  const qint64 self = QCoreApplication::applicationPid();
  for (const QString& entry : listed) {
    bool ok = false;
    const qint64 pid = entry.toLongLong(&ok);
    if (!ok || pid <= 0 || pid == self || pid > 0x7fffffff) continue;
    if (!RunsThisProgram(static_cast<pid_t>(pid))) {
      qDebug() << "not a popup of this program:" << entry;
      continue;
    }
    ::kill(static_cast<pid_t>(pid), SIGTERM);
  }
}

void RegisterProcess() {
  WithRegistry([](QStringList& list) {
    list.append(OwnId());
    return true;
  });
}

void UnregisterProcess() {
  WithRegistry([](QStringList& list) {
    list.removeOne(OwnId());
    return true;
  });
}

QStringList RegisteredProcesses() {
  return WithRegistry([](QStringList&) { return false; });
}

void EndOwnProcess() {
  if (EndAction()) {
    EndAction()();
    return;
  }
  // The segment object's end detaches it and removes the key files this process made.
  delete shm;
  shm = nullptr;
  ::kill(::getpid(), SIGTERM);
}

void SetEndOwnProcessAction(std::function<void()> action) { EndAction() = std::move(action); }

}  // namespace PairPrompt
