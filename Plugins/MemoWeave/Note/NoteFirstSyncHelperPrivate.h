#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"

namespace SyncService {

class AccountHelper;
class CloudDiskThreadPool;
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
  bool WritesElementLocally();
  void CloudtoLocal(void* pairing);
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
