#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Note/NoteFirstSyncHelperPage.h"

namespace SyncService {

class AccountHelper;
class CloudDiskThreadPool;
class DatabaseHelper;
class FileDBModule;
class NoteBusinessClient;
class NoteControlInfo;
class NoteDBModule;
class NoteObject;

// The note tasks of one phase still running; each task signals its end here.
struct FirstSyncTaskLatch {
  std::mutex mutex;
  std::condition_variable done;
  std::int32_t pending = 0;
};

// One page of notes being written: its tasks' latch and its rows.
struct FirstSyncPageRun {
  explicit FirstSyncPageRun(DatabaseHelper* database) : page(database) {}
  FirstSyncTaskLatch latch;
  FirstSyncPage page;
  FirstSyncResourceSnapshot resources;
};

class NoteFirstSyncHelperPrivate {
 public:
  static constexpr std::int64_t kNoBound = -1;
  static constexpr std::int32_t kSortByDefault = 0;
  static constexpr std::int32_t kFirstPage = 1;
  static constexpr std::int32_t kNotifyIntervalMs = 1000;
  static constexpr std::int32_t kPercentAll = 100;
  // How long the wait re-checks the sync switch while notes are written.
  static constexpr std::int32_t kWaitCheckMs = 200;

  NoteFirstSyncHelperPrivate();
  ~NoteFirstSyncHelperPrivate();

  bool CheckFirstSync(bool& needed);
  void BusinessWorking();
  void NotificaUIWorking();
  bool FirstSyncNotebook(std::int64_t usn);
  bool FirstSyncNote();
  // Commits the phase's remaining pages, waiting for their tasks, and drops the pairings.
  bool WritesElementLocally();
  // Page writing of one phase: each listed page's tasks are posted at once, and the pages whose
  // tasks have all ended are committed in list order while the next pages are listed.
  void BeginWrites();
  void PostNotes(std::list<std::shared_ptr<NoteObject>>& page);
  void CommitPages(bool wait);
  // The task body: fetches one note and prepares its rows into the page; skip set means a page
  // before it failed to commit, so nothing of it would be kept.
  void CloudtoLocal(void* pairing, FirstSyncPageRun& run, const std::atomic<bool>& skip);
  // Reads the stored resources of a page's listed notes, leaving out guids of earlier pages.
  void ReadStoredResources(const std::list<std::shared_ptr<NoteObject>>& page, FirstSyncResourceSnapshot& snapshot);
  // Waits for the page's tasks; false when the wait gave up (sync switched off).
  bool WaitForPage(FirstSyncTaskLatch& latch);
  // Commits the page and then reports its records; false when the commit failed.
  bool CommitPage(FirstSyncPage& page);
  void NotificaUI();
  void PushingWebSocketInfo(NoteElementType type, const std::string& guid, std::int32_t status);
  std::int32_t GetProgress();
  void SendPhase(const std::string& cmd);
  // A note whose content did not arrive: the next pass must start below its USN.
  void NoteContentMissing(std::int64_t usn);

  NoteControlInfo* controlInfo = nullptr;  // borrowed
  AccountHelper* accountHelper = nullptr;  // borrowed
  std::unique_ptr<NoteDBModule> noteDB;
  std::unique_ptr<FileDBModule> fileDB;
  std::unique_ptr<NoteBusinessClient> businessClient;
  DatabaseHelper* database = nullptr;  // borrowed, the one the table modules use
  // The current phase's pages (business thread only).
  std::vector<std::shared_ptr<FirstSyncPageRun>> pageRuns;
  std::size_t pagesDone = 0;
  bool pagesAbandoned = false;
  std::shared_ptr<std::atomic<bool>> skipPages = std::make_shared<std::atomic<bool>>(false);
  std::unordered_set<std::string> listedGuids;
  // Resource guids of the phase's pages so far.
  std::unordered_set<std::string> listedResourceGuids;
  // Page commits of the last run, for the log and the benchmark.
  std::size_t committedRecords = 0;
  double commitSeconds = 0;
  std::mutex pendingMutex;
  std::list<HasNewData> pendingChanges;
  std::atomic<bool> working{false};
  std::atomic<std::int32_t> liveNotesWritten{0};
  std::atomic<std::int32_t> liveNotesTotal{0};
  std::atomic<std::int32_t> recycledNotesWritten{0};
  std::atomic<std::int32_t> recycledNotesTotal{0};
  std::string progressText;
  std::atomic<bool> recyclePhase{false};
  std::atomic<bool> interrupted{false};
  std::int64_t firstSyncUsn = 0;
  bool firstSyncFlagAsked = false;
  CloudDiskThreadPool* cloudDiskPool = nullptr;  // borrowed
  std::list<std::shared_ptr<NoteObject>> cloudNotes;
  // Pairings whose task the pool still holds when the wait gave up; kept until destruction.
  std::list<std::shared_ptr<NoteObject>> abandonedNotes;
  std::mutex missingMutex;
  std::int64_t lowestMissingUsn = 0;
  bool contentMissing = false;
};

}  // namespace SyncService
