#include "Plugins/ParamDepot/Module/FileWatch/FileWatch.h"

#include <exception>
#include <string>

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Path.h>

#include "Plugins/ParamDepot/Common/data/ServiceConfigDefine.h"
#include "Plugins/ParamDepot/Common/data/Singleton.h"
#include "Plugins/ParamDepot/Module/File/FileHandle.h"
#include "Plugins/ParamDepot/Module/MsgCenter/MsgDefine.h"
#include "Plugins/ParamDepot/Module/MsgCenter/WorkMsgList.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"

namespace ServiceConfigNS {

namespace {

constexpr int kWatchAllEvents = Poco::DirectoryWatcher::DW_FILTER_ENABLE_ALL;
constexpr int kScanIntervalSeconds = 5;

}  // namespace

FileWatch::FileWatch() = default;

// The owner stops the watcher first; one still running here is stopped so that no callback
// reaches a destroyed object.
FileWatch::~FileWatch() {
  OLMAR_GUARD_VOID([this] {
    if (m_watcher) Stop();
  });
}

void FileWatch::Subscribe() {
  m_watcher->itemAdded += Poco::delegate(this, &FileWatch::OnEventProc);
  m_watcher->itemRemoved += Poco::delegate(this, &FileWatch::OnEventProc);
  m_watcher->itemModified += Poco::delegate(this, &FileWatch::OnEventProc);
  m_watcher->itemMovedFrom += Poco::delegate(this, &FileWatch::OnEventProc);
  m_watcher->itemMovedTo += Poco::delegate(this, &FileWatch::OnEventProc);
}

void FileWatch::Unsubscribe() {
  m_watcher->itemAdded -= Poco::delegate(this, &FileWatch::OnEventProc);
  m_watcher->itemRemoved -= Poco::delegate(this, &FileWatch::OnEventProc);
  m_watcher->itemModified -= Poco::delegate(this, &FileWatch::OnEventProc);
  m_watcher->itemMovedFrom -= Poco::delegate(this, &FileWatch::OnEventProc);
  m_watcher->itemMovedTo -= Poco::delegate(this, &FileWatch::OnEventProc);
}

bool FileWatch::Start() {
  // A watcher of an earlier Start goes first, with its thread: its callbacks end with it.
  if (m_watcher) {
    Unsubscribe();
    m_watcher.reset();
  }
  FileHandle& files = Singleton<FileHandle>::GetInstance();
  std::string watchPath;
  try {
    watchPath = Poco::Path(files.GetFileFullPathNameById(kDownloadedConfigFileId)).parent().toString();
  } catch (...) {
    watchPath.clear();
  }
  if (watchPath.empty() || !FileHandle::DirExist(watchPath)) {
    OLOG_ERROR("start not exist watchPath:%s ", watchPath);
    return false;
  }
  try {
    m_watcher = std::make_unique<Poco::DirectoryWatcher>(watchPath, kWatchAllEvents, kScanIntervalSeconds);
    Subscribe();
    return true;
  } catch (const Poco::Exception& e) {
    OLOG_ERROR("start watchPath:%s Exception:%s", watchPath, e.displayText());
  } catch (const std::exception& e) {
    OLOG_ERROR("start watchPath:%s Exception:%s", watchPath, e.what());
  } catch (...) {
    OLOG_ERROR("start watchPath:%s  unexpected Exception", watchPath);
  }
  m_watcher.reset();
  return false;
}

bool FileWatch::Stop() {
  if (!m_watcher) return true;
  Unsubscribe();
  m_watcher.reset();
  OLOG_INFO("Stop");
  return true;
}

void FileWatch::OnEventProc(const Poco::DirectoryWatcher::DirectoryEvent& event) {
  // The watcher's thread: nothing may escape it.
  OLMAR_GUARD_VOID([&] {
    const std::string path = event.item.path();
    const int kind = static_cast<int>(event.event);
    OLOG_INFO("OnEventProc type:%d,path:%s", kind, path);
    if (kind == Poco::DirectoryWatcher::DW_ITEM_REMOVED) {
      OLOG_WARN("OnEventProc filter type:%d,path:%s", kind, path);
      return;
    }
    tagServiceConfigMsg_ msg;
    msg.taskPriority = kPriorityUnknown;
    msg.cmd = MSG_DEF_HAS_NEW_CONFIG_SERVICECONFIG;
    msg.path = path;
    msg.fileChangeType = kind;
    msg.failTimes = 0;
    Singleton<WorkMsgList>::GetInstance().AddTaskMsg(msg);
  });
}

}  // namespace ServiceConfigNS
