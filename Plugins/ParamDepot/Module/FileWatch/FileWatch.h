#pragma once
#include <memory>

#include <Poco/DirectoryWatcher.h>

namespace ServiceConfigNS {

// Watches the configuration folder; every reported change but a removal becomes one
// has-new-config message. The callback does no file work.
class FileWatch {
 public:
  FileWatch();
  ~FileWatch();

  bool Start();
  bool Stop();
  void OnEventProc(const Poco::DirectoryWatcher::DirectoryEvent& event);

 private:
  void Subscribe();
  void Unsubscribe();

  std::unique_ptr<Poco::DirectoryWatcher> m_watcher;
};

}  // namespace ServiceConfigNS
