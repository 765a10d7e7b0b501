#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class FileWatchKind {
  kChanged,   // written, attributes changed, created or moved in
  kRemoved,   // deleted or moved out
  kGone,      // the watched folder itself went away; its watch has ended
  kOverflow,  // events were lost: whatever is watched may have changed
};

struct FileWatchEvent {
  FileWatchKind kind = FileWatchKind::kChanged;
  std::string path;       // the watched folder + "/" + the entry's name; the folder itself for kGone
  bool isFolder = false;  // the entry is a folder
};

// Tells which entries of watched folders changed. Not recursive: one watch per folder. Not
// thread-safe: one owner calls it.
class IFileWatch {
 public:
  virtual ~IFileWatch() = default;
  // Starts watching the folder's entries; watching a folder again is no error. False with the
  // system's error number when refused (missing folder, the watch limit reached, no service).
  virtual bool Watch(const std::string& folder, int& errorNumber) = 0;
  virtual void Unwatch(const std::string& folder) = 0;
  // Appends the events pending now without waiting; false when the service cannot be read (the
  // caller then treats everything as changed).
  virtual bool ReadEvents(std::vector<FileWatchEvent>& events) = 0;
  virtual std::size_t WatchCount() const = 0;
};

using FileWatchFactory = std::function<std::unique_ptr<IFileWatch>()>;

// A new service of the kind in use (null when it cannot be had). SetFileWatchFactory replaces the
// kind (tests); an empty factory restores the Linux one.
std::unique_ptr<IFileWatch> NewFileWatch();
void SetFileWatchFactory(FileWatchFactory factory);

}  // namespace platform
