#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace SyncService {

class AccountHelper;
class CloudDiskClientModule;
class FileDBModule;
class NoteControlInfo;
class NoteDBModule;
class ResourceObject;

// One resource of a request: the guid the window asked for, fixed for the whole pass, so that
// messages read it while the download thread fills the object's records.
struct PendingResource {
  std::string guid;
  std::unique_ptr<ResourceObject> object;
};

class RetryHelperPrivate {
 public:
  static constexpr std::chrono::milliseconds kNotifyInterval{200};
  // Thumbnail attempts per video in UpdateVideoThumb.
  static constexpr int kThumbAttempts = 3;
  // A thumbnail is written only to a path of its own; a blank one would land in the working folder.
  static bool HasThumbPath(const std::string& thumbPath);

  explicit RetryHelperPrivate(NoteControlInfo* control);
  ~RetryHelperPrivate();
  RetryHelperPrivate(const RetryHelperPrivate&) = delete;
  RetryHelperPrivate& operator=(const RetryHelperPrivate&) = delete;

  bool FormattingArg(const char* exdata);
  // Body of the download thread: Run, then the end of the pass whatever Run did.
  void RunPass();
  void Run();
  void Notification();
  // Marks every pending resource cancelled; with reply, answers the window with the states
  // they had.
  void CancelAllTask(bool reply);
  void MakeWebSocketMsg();
  // Empties the list, clears running and wakes the notification thread.
  void EndPass();
  // Waits for the threads of the last pass; the caller holds passMutex.
  void JoinPass();

  NoteControlInfo* controlInfo = nullptr;  // borrowed
  AccountHelper* accountHelper = nullptr;  // borrowed
  std::unique_ptr<FileDBModule> fileDB;
  std::unique_ptr<NoteDBModule> noteDB;
  std::unique_ptr<CloudDiskClientModule> cloudDiskClient;
  std::thread downloadThread;
  std::thread notifyThread;
  std::list<PendingResource> pendingResources;
  // Guards the membership of pendingResources, and is held while a resource's state and
  // progress change together so that a message never shows half of the change.
  std::mutex listMutex;
  std::atomic<bool> running{false};

  // One request, Init or Stop at a time; guards the two threads.
  std::mutex passMutex;
  // Signalled with listMutex when the list has been emptied.
  std::condition_variable listEmptied;
  // Held from the reading of a message to its sending, so messages leave in the order they were
  // read and a cancel reply is never overtaken by progress.
  std::mutex messageMutex;
  // Set by Stop, cleared by Init: requests are refused meanwhile.
  std::atomic<bool> stopped{false};
};

}  // namespace SyncService
