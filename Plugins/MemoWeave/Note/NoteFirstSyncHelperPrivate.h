#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// One page of notes being written: its tasks' latch, its pairings and its rows. Dropped once
// committed, so that a phase holds only the pages still in flight.
struct FirstSyncPageRun {
  explicit FirstSyncPageRun(DatabaseHelper* database) : page(database) {}
  FirstSyncTaskLatch latch;
  FirstSyncPage page;
  FirstSyncResourceSnapshot resources;
  std::list<std::shared_ptr<NoteObject>> notes;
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
  // Pages listed and not yet committed at most: enough to keep the pool busy while one commits,
  // few enough that the notes held stay a small part of a large account.
  static constexpr std::size_t kPagesInFlight = 4;

  NoteFirstSyncHelperPrivate();
  ~NoteFirstSyncHelperPrivate();

  bool CheckFirstSync(bool& needed);
  void BusinessWorking();
  void NotificaUIWorking();
  bool FirstSyncNotebook(std::int64_t usn);
  bool FirstSyncNote();
  // Ends the phase: the writer commits the pages still queued, then it is joined.
  bool WritesElementLocally();
  // Page writing of one phase: each listed page's tasks are posted at once and the page is queued
  // for the writer thread, which commits the pages in list order, each once its own tasks have
  // ended, while the business thread lists the next ones.
  void BeginWrites();
  void PostNotes(std::list<std::shared_ptr<NoteObject>>& page);
  // Holds the listing back while kPagesInFlight pages wait for the writer.
  void WaitForRoom();
  // The writer thread's loop; it returns when the queue is closed and empty.
  void WritePages();
  void WritePage(FirstSyncPageRun& run);
  // True once a page of the phase failed or was given up: listing more would keep nothing.
  bool PhaseStopped() const;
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
  // Marks the run interrupted; the first cause of the run is kept and logged.
  void Interrupt(const std::string& cause);

  NoteControlInfo* controlInfo = nullptr;  // borrowed
  AccountHelper* accountHelper = nullptr;  // borrowed
  std::unique_ptr<NoteDBModule> noteDB;
  std::unique_ptr<FileDBModule> fileDB;
  std::unique_ptr<NoteBusinessClient> businessClient;
  DatabaseHelper* database = nullptr;  // borrowed, the one the table modules use
  // Pages listed and not yet committed, in list order; the writer takes them from the front.
  std::mutex writeMutex;
  std::condition_variable writeReady;
  std::deque<std::shared_ptr<FirstSyncPageRun>> writeQueue;
  std::size_t pagesInFlight = 0;  // queued or being written
  std::condition_variable pageWritten;
  bool writesClosed = false;
  std::thread writer;
  std::atomic<bool> pagesAbandoned{false};
  std::shared_ptr<std::atomic<bool>> skipPages = std::make_shared<std::atomic<bool>>(false);
  // Business thread only: what the phase listed so far stays as guids, nothing more.
  std::unordered_set<std::string> listedGuids;
  std::unordered_set<std::string> listedResourceGuids;
  // The Resource table held rows when the phase began; without any, a page's resources need no read.
  bool resourcesStored = true;
  // Page commits of the last run, for the log and the benchmark (writer thread, read after it ends).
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
  std::mutex causeMutex;
  std::string interruptCause;  // the first of the run; empty while it is not interrupted
  std::int64_t firstSyncUsn = 0;
  bool firstSyncFlagAsked = false;
  CloudDiskThreadPool* cloudDiskPool = nullptr;  // borrowed
  // Pairings whose task the pool still holds when the wait gave up; kept until destruction
  // (writer thread while a phase runs).
  std::list<std::shared_ptr<NoteObject>> abandonedNotes;
  std::mutex missingMutex;
  std::int64_t lowestMissingUsn = 0;
  bool contentMissing = false;
};

}  // namespace SyncService
