#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <Poco/Timer.h>
#include <Poco/Timestamp.h>

namespace platform {
class IFileWatch;
struct FileWatchEvent;
}  // namespace platform

namespace SyncService {

class DocSync;

// One snapshot entry of a document file.
struct ItemInfo {
  std::string m_path;
  std::uint64_t m_size = 0;
  Poco::Timestamp m_lastModified;
};

using ItemInfoMap = std::map<std::string, ItemInfo>;

// One change seen between two snapshots.
class NoteDwFile {
 public:
  // Fixed type: any int can stand in it ("Unknown event type").
  enum FileEvent : int { Added = 0, Modified = 1, Deleted = 2 };

  NoteDwFile(int event, std::string path) : m_event(static_cast<FileEvent>(event)), m_path(std::move(path)) {}
  virtual ~NoteDwFile() {}

  std::string getEventDesc() const;

  FileEvent m_event;
  std::string m_path;
  Poco::Timestamp m_time;
};

// Notices edits of document files on disk: a file whose content changed gets its rows marked for
// upload, the window is told and a pass is asked for. The first tick and Run compare every live
// document's file; later ticks look only at the files the folder watch reported, and fall back to
// comparing everything when the watch lost events, refused a folder or is not to be had.
class NoteDocWatcher {
 public:
  NoteDocWatcher();
  virtual ~NoteDocWatcher();
  NoteDocWatcher(const NoteDocWatcher&) = delete;
  NoteDocWatcher& operator=(const NoteDocWatcher&) = delete;

  // Keeps the owner and starts the ticks (100 ms, then every 3 s). Without the timer, ticks come
  // only from calls of OnTimer.
  void Init(DocSync* docSync, bool startTimer = true);
  void OnTimer(Poco::Timer& timer);
  // One full comparison now, in the caller's thread.
  void Run();
  void Stop();
  bool IsRunning() const;

  void OnItemModified(const NoteDwFile& event);
  void OnItemAdded(const NoteDwFile& event);
  void OnItemRemoved(const NoteDwFile& event);

  // What the ticks did so far (tests, benchmark).
  struct Counters {
    std::size_t fullScans = 0;   // ticks and runs that compared every file
    std::size_t eventTicks = 0;  // ticks that looked at reported files only
    std::size_t idleTicks = 0;   // ticks with nothing reported
    std::size_t filesStated = 0;
    std::size_t watchesRefused = 0;
  };
  Counters GetCounters() const;

 private:
  // The live documents' file paths; false when the query failed.
  bool QueryLivePaths(std::vector<std::string>& paths);
  void Scan(ItemInfoMap& items);
  void StatInto(ItemInfoMap& items, const std::string& path);
  void Compare(ItemInfoMap& oldItems, ItemInfoMap& newItems);
  // Scan, compare, swap; then watch every folder of the live files.
  void FullStep();
  // The tick after the first: reported files only, when the watch allows.
  void Tick();
  void EventStep(const std::vector<platform::FileWatchEvent>& events);
  // Watches the folders of these files and their stores' document folders; false when one was
  // refused.
  bool WatchFolders(const std::vector<std::string>& paths);
  // The path is the file of a live document.
  bool IsLivePath(const std::string& path);

  Poco::Timer m_timer;
  std::string m_pathQuery;
  ItemInfoMap m_lastItems;
  ItemInfoMap m_curItems;
  DocSync* m_docSync = nullptr;

  // Held for a whole step: the timer's ticks and Run share the snapshots and the watch.
  mutable std::mutex m_mutex;
  bool m_firstStart = false;
  std::unique_ptr<platform::IFileWatch> m_watch;
  std::set<std::string> m_watched;  // folders watched, as the watch names them
  std::set<std::string> m_roots;    // the stores' document folders
  bool m_watchIncomplete = true;    // some folder is not watched: ticks compare everything
  std::vector<std::string> m_livePaths;
  // Reported files without a live row yet (a download writes its file before its rows): looked at
  // again each tick until they have one or are gone.
  std::map<std::string, int> m_pending;
  Counters m_counters;
};

}  // namespace SyncService
