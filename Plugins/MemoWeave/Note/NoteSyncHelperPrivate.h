#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/ICipherLocker.h"
#include "base/ModuleLoader.h"

namespace SyncService {

class AccountHelper;
class CloudDiskClientModule;
class File;
class FileDBModule;
class IElement;
class NoteBookObject;
class NoteBusinessClient;
class NoteControlInfo;
class NoteDBModule;
class NoteObject;
class Notebook2;
class NoteReportWorker;
class SocketMsg;
class SubModuleWorker;

// The engine's state, shared by every pass operation; only one of them runs at a time.
class NoteSyncHelperPrivate {
 public:
  NoteSyncHelperPrivate();
  ~NoteSyncHelperPrivate();
  NoteSyncHelperPrivate(const NoteSyncHelperPrivate&) = delete;
  NoteSyncHelperPrivate& operator=(const NoteSyncHelperPrivate&) = delete;

  void ClearCache();
  bool GetLocalLockandUnlockNote();
  bool GetLocalSyncNotebook();
  bool GetLocalSyncNote();
  bool GetSyncStateCloud();
  void SetLocalNoteNetworkException();
  // Downloads the cloud's changes after the local USN and files them into the pairing lists.
  bool GetCloudSyncData(std::int32_t& code);
  // An element the cloud deleted for good that never had a local row.
  bool DiscardPhysicalDeletedElement(const std::shared_ptr<IElement>& element);

  // Takes the pairings of locked notes out of the pass.
  void EliminateLockNote();
  // Decides every note pairing; false when sync stopped being allowed before one was decided.
  bool DiffNotes();
  bool DiffNote(const std::shared_ptr<NoteObject>& pairing, SocketMsg& msg);

  // Outcomes of a decision.
  bool CloudtoLocal(const std::shared_ptr<NoteObject>& pairing, SocketMsg& msg);
  bool LocalCoverCloud(const std::shared_ptr<NoteObject>& pairing, SocketMsg& msg);
  bool CloudCoverLocal(const std::shared_ptr<NoteObject>& pairing, SocketMsg& msg);
  bool Double(const std::shared_ptr<NoteObject>& pairing, SocketMsg& msg);
  bool LocalNoteGetContentAndItem(const std::shared_ptr<NoteObject>& pairing, bool tags, bool resources, bool note);
  void WriteCloudTagtoLocal(const std::shared_ptr<NoteObject>& pairing, SocketMsg& msg, bool localWins);

  // Notebooks: the diff after the download, the name-clash merge at the end of the pass.
  bool DiffNotebooks();
  bool MergeNotebooks();
  bool ReSetNotebook(std::list<std::shared_ptr<Notebook2>>& group);
  void RenameNotebook(const std::shared_ptr<Notebook2>& notebook, std::list<std::shared_ptr<IElement>>& uploads,
                      const std::string& suffix, SocketMsg& msg);
  // Hands notebooks to the packet upload; its result is not looked at. Unset: nothing is sent.
  std::function<bool(std::list<std::shared_ptr<IElement>>&)> notebookUpload;

  // --- Upload of local changes and repairs of refused packets ---
  bool LocaltoCloud(const std::shared_ptr<NoteObject>& pairing);
  void PacketSync(std::list<std::shared_ptr<IElement>>& elements);
  // --- end of upload of local changes ---

  // --- File upload to the cloud disk and the upload blacklist ---
  bool UploadFile(const std::shared_ptr<File>& file, const std::shared_ptr<IElement>& resource, std::int32_t& code);
  void RemovefromBlacklist(const std::string& guid);
  // A failed file upload of the pairing's note.
  void AddtoBlacklist(const std::shared_ptr<NoteObject>& pairing);
  // --- end of file upload ---

  // --- Locked notes, the quitting pass, single-note sync ---
  // --- end of locked notes ---

  // --- Clearing and cleansing of local data ---
  // --- end of clearing ---

  AccountHelper* accountHelper = nullptr;  // borrowed
  NoteControlInfo* controlInfo = nullptr;  // borrowed
  std::unique_ptr<NoteDBModule> noteDB;
  std::unique_ptr<FileDBModule> fileDB;
  std::unique_ptr<NoteBusinessClient> businessClient;
  std::unique_ptr<CloudDiskClientModule> cloudDiskClient;
  std::unique_ptr<SystemTool::ModuleLoader<ICipherLocker>> cipherLoader;
  ICipherLocker* cipherLocker = nullptr;  // borrowed from the loader
  std::int64_t cloudUpdateCount = 0;
  bool cloudDataWritten = false;
  bool notebooksChanged = false;
  bool needRestorePhysicallyDeleted = false;
  std::list<std::shared_ptr<NoteBookObject>> notebookObjects;
  std::list<std::shared_ptr<NoteObject>> noteObjects;
  std::mutex lockMutex;
  std::list<std::string> lockedNoteGuids;
  bool unlockPending = false;
  std::mutex blacklistMutex;
  std::map<std::string, std::int32_t> blacklist;
  const std::string doneText = "done";
  NoteReportWorker* reportWorker = nullptr;  // borrowed
  SubModuleWorker* worker = nullptr;         // borrowed
};

}  // namespace SyncService
