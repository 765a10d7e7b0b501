#pragma once
#include <memory>
#include <string>

#include <Poco/DirectoryWatcher.h>

#include "base/Sync/WorkerThread.h"

namespace platform {
class IFileWatch;
struct FileWatchEvent;
}  // namespace platform

namespace ServiceConfigNS {

// Watches the configuration folder; every reported change but a removal becomes one
// has-new-config message. The callback does no file work. The system's folder watch feeds a
// thread of its own that sleeps until the system reports a change or Stop wakes it.
class FileWatch {
 public:
  FileWatch();
  ~FileWatch();

  bool Start();
  bool Stop();
  void OnEventProc(const Poco::DirectoryWatcher::DirectoryEvent& event);

 private:
  // Ends the watch thread and drops the watch; nothing is logged.
  void EndWatch();
  void Run();
  // The item events the directory watcher has: one call of OnEventProc each.
  void Dispatch(const platform::FileWatchEvent& event);

  std::unique_ptr<platform::IFileWatch> m_watcher;
  std::string m_folder;  // the watched folder as the watch names it (no trailing "/")
  SystemTool::WorkerThread m_thread;
};

}  // namespace ServiceConfigNS
