#include "apps/pair-prompt/PopupRegistry.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QSharedMemory>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "apps/common/AppFolders.h"
#include "apps/pair-prompt/Globals.h"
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

// Runs change on the list under the registry's lock; the list is written back when change says so.
template <typename Change>
QStringList WithRegistry(Change change) {
  const QString path = RegistryFile();
  QDir().mkpath(QFileInfo(path).absolutePath());
  // Not "process.ini.lock": the settings class takes that one itself while it writes.
  QLockFile lock(QFileInfo(path).absolutePath() + "/process.lock");
  if (!lock.lock()) qDebug() << "process.ini lock failed:" << lock.error();
  QSettings settings(path, QSettings::IniFormat);
  settings.beginGroup(kGroup);
  QStringList list = settings.value(kKey).toStringList();
  const QStringList before = list;
  if (change(list)) {
    if (list.isEmpty() || (list.size() == 1 && list.first().isEmpty())) {
      settings.setValue(kKey, QString());
    } else {
      settings.setValue(kKey, list);
    }
  }
  settings.endGroup();
  settings.sync();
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
  if (shm) shm->detach();
  ::kill(::getpid(), SIGTERM);
}

void SetEndOwnProcessAction(std::function<void()> action) { EndAction() = std::move(action); }

}  // namespace PairPrompt
