#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/FileWatch.h"

namespace platform {

// Linux: one non-blocking, close-on-exec inotify descriptor per instance, one watch per folder; a
// wait sleeps in poll on it and on an eventfd that Wake sets.
class InotifyFileWatch : public IFileWatch {
 public:
  InotifyFileWatch();
  ~InotifyFileWatch() override;
  InotifyFileWatch(const InotifyFileWatch&) = delete;
  InotifyFileWatch& operator=(const InotifyFileWatch&) = delete;

  // False when the descriptor could not be made (every Watch then fails too).
  bool IsOpen() const { return m_fd >= 0; }

  bool Watch(const std::string& folder, int& errorNumber) override;
  void Unwatch(const std::string& folder) override;
  bool ReadEvents(std::vector<FileWatchEvent>& events) override;
  std::size_t WatchCount() const override { return m_folders.size(); }
  bool WaitEvents(int timeoutMs) override;
  void Wake() override;

 private:
  static std::string Trimmed(const std::string& folder);

  int m_fd = -1;
  int m_wakeFd = -1;  // an eventfd: readable once Wake was called
  int m_openError = 0;
  std::map<int, std::string> m_folders;  // watch descriptor -> folder, no trailing "/"
  std::map<std::string, int> m_watches;  // folder -> watch descriptor
};

}  // namespace platform
