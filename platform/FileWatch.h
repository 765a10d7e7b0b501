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

// What the system said happened to an entry, for owners that tell the kinds of change apart.
enum class FileWatchCause {
  kOther,     // written and closed, attributes, or an event of the folder itself
  kCreated,
  kModified,  // its data written
  kMovedIn,   // moved into the folder or to this name
  kDeleted,
  kMovedOut,  // moved out of the folder or away from this name
};

struct FileWatchEvent {
  FileWatchKind kind = FileWatchKind::kChanged;
  std::string path;       // the watched folder + "/" + the entry's name; the folder itself for kGone
  bool isFolder = false;  // the entry is a folder
  FileWatchCause cause = FileWatchCause::kOther;
};

// Tells which entries of watched folders changed. Not recursive: one watch per folder. Not
// thread-safe: one owner calls it, save Wake.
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
  // Sleeps until events are pending, Wake was called or timeoutMs passed (negative: no limit);
  // false when the service cannot be waited on (the default) or the wait failed.
  virtual bool WaitEvents(int timeoutMs) {
    (void)timeoutMs;
    return false;
  }
  // From any thread: ends the WaitEvents in progress and every later one at once (a stop).
  virtual void Wake() {}
};

using FileWatchFactory = std::function<std::unique_ptr<IFileWatch>()>;

// A new service of the kind in use (null when it cannot be had). SetFileWatchFactory replaces the
// kind (tests); an empty factory restores the Linux one.
std::unique_ptr<IFileWatch> NewFileWatch();
void SetFileWatchFactory(FileWatchFactory factory);

}  // namespace platform
