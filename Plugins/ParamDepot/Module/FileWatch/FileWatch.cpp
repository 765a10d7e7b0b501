#include "Plugins/ParamDepot/Module/FileWatch/FileWatch.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include "Plugins/ParamDepot/Common/data/ServiceConfigDefine.h"
#include "Plugins/ParamDepot/Common/data/Singleton.h"
#include "Plugins/ParamDepot/Module/File/FileHandle.h"
#include "Plugins/ParamDepot/Module/MsgCenter/MsgDefine.h"
#include "Plugins/ParamDepot/Module/MsgCenter/WorkMsgList.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "platform/FileWatch.h"

namespace ServiceConfigNS {

namespace {

// A wait without end: Stop's wake-up ends it, and inotify never needs a rescan.
constexpr int kWaitWithoutLimit = -1;

// What the system reports, as the directory watcher's item events.
struct ItemEvent {
  platform::FileWatchCause cause;
  Poco::DirectoryWatcher::DirectoryEventType kind;
};
constexpr ItemEvent kItemEvents[] = {
    {platform::FileWatchCause::kCreated, Poco::DirectoryWatcher::DW_ITEM_ADDED},
    {platform::FileWatchCause::kDeleted, Poco::DirectoryWatcher::DW_ITEM_REMOVED},
    {platform::FileWatchCause::kModified, Poco::DirectoryWatcher::DW_ITEM_MODIFIED},
    {platform::FileWatchCause::kMovedOut, Poco::DirectoryWatcher::DW_ITEM_MOVED_FROM},
    {platform::FileWatchCause::kMovedIn, Poco::DirectoryWatcher::DW_ITEM_MOVED_TO},
};

}  // namespace

FileWatch::FileWatch() = default;

// The owner stops the watcher first; one still running here is stopped so that no callback
// reaches a destroyed object.
FileWatch::~FileWatch() {
  OLMAR_GUARD_VOID([this] {
    if (m_watcher) Stop();
  });
}

void FileWatch::EndWatch() {
  if (!m_watcher) return;
  m_thread.RequestStop();
  m_watcher->Wake();
  m_thread.Finish();
  m_watcher.reset();
}

bool FileWatch::Start() {
  // A watcher of an earlier Start goes first, with its thread: its callbacks end with it.
  EndWatch();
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
    std::unique_ptr<platform::IFileWatch> watch = platform::NewFileWatch();
    if (!watch) throw Poco::IOException("no folder watch service");
    int errorNumber = 0;
    if (!watch->Watch(watchPath, errorNumber)) throw Poco::IOException("cannot watch", std::strerror(errorNumber));
    m_folder = watchPath;
    while (m_folder.size() > 1 && m_folder.back() == '/') m_folder.pop_back();
    m_watcher = std::move(watch);
    if (!m_thread.Start([this] { Run(); })) throw Poco::IllegalStateException("watch thread still running");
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
  EndWatch();
  OLOG_INFO("Stop");
  return true;
}

void FileWatch::Run() {
  std::vector<platform::FileWatchEvent> events;
  while (!m_thread.StopRequested()) {
    if (!m_watcher->WaitEvents(kWaitWithoutLimit)) {
      // Nothing restarts the watch: later changes are not loaded until the next Start.
      OLOG_ERROR("watch wait failed, watcher ends: %s", std::strerror(errno));
      return;
    }
    events.clear();
    if (!m_watcher->ReadEvents(events)) {
      OLOG_ERROR("watch read failed, watcher ends: %s", std::strerror(errno));
      return;
    }
    // Once Stop has begun no callback runs, as if it had unsubscribed.
    for (const platform::FileWatchEvent& event : events) {
      if (m_thread.StopRequested()) return;
      Dispatch(event);
    }
  }
}

void FileWatch::Dispatch(const platform::FileWatchEvent& event) {
  using Poco::DirectoryWatcher;
  // Closes, attributes and the folder's own events are no item event of the directory watcher.
  const auto found = std::find_if(std::begin(kItemEvents), std::end(kItemEvents),
                                  [&event](const ItemEvent& e) { return e.cause == event.cause; });
  if (found == std::end(kItemEvents) || event.path.size() <= m_folder.size() + 1) return;
  // The item as the directory watcher names it: the folder printed as a folder, then the name.
  Poco::Path itemPath(m_folder);
  itemPath.makeDirectory();
  itemPath.setFileName(event.path.substr(m_folder.size() + 1));
  const Poco::File item(itemPath.toString());  // the event holds a reference to it
  OnEventProc(DirectoryWatcher::DirectoryEvent(item, found->kind));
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
