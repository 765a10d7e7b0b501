#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
class IUsageReport;
class Resource;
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

  // --- Upload of local changes and repairs of refused packets ---
  bool LocaltoCloud(const std::shared_ptr<NoteObject>& pairing);
  // Sends the elements in packets, in list order; the list is emptied.
  void PacketSync(std::list<std::shared_ptr<IElement>>& elements);
  void SyncWork(std::list<std::shared_ptr<IElement>>& packet, std::int64_t& updateCount);
  bool PushtoBusinessServer(std::list<std::shared_ptr<IElement>>* packet, std::int64_t& updateCount);
  struct RefusedReply;
  bool Fix10004(std::list<std::shared_ptr<IElement>>* packet, const RefusedReply* reply);
  bool Fix50300(std::list<std::shared_ptr<IElement>>* packet, const RefusedReply* reply);
  // Stores the key and address of a file that went up again for a resource the server has.
  void KeepNewFileKey(const std::shared_ptr<Resource>& resource);
  // A downloaded change the pass could not apply keeps the stored USN below its own.
  void HoldUsn(std::int64_t usn);
  // Stores the pass's count as the USN, below the lowest change the pass holds.
  void StoreUsn();
  // Writes a cloud element's row; a failed write holds the element's USN.
  bool WriteCloudElement(const std::shared_ptr<IElement>& element);
  // The same for several rows in one transaction; a failed one holds the USN of every element.
  bool WriteCloudElements(const std::vector<std::shared_ptr<IElement>>& elements);
  // Whether the pass holds the USN, and the lowest USN it holds.
  bool usnHeld = false;
  std::int64_t lowestHeldUsn = 0;
  // A combineSync reply's count did not add up: the pass keeps the count it had.
  bool uploadCountKept = false;
  // --- end of upload of local changes ---

  // --- One transaction per step ---
  // While a step is open its row writes wait, and its window texts with them; EndStep runs the
  // writes as one transaction, then sends the texts, so a text never announces a row that is not
  // stored yet, and a step cut short leaves either all of its rows or none. When that transaction
  // fails, each write goes in on its own, so one bad row does not keep the others out. Outside a
  // step a write goes in at once. A failed write logs its failure text (none when empty).
  struct StepGroup {
    std::vector<std::string> sqls;
    std::string failureText;
  };
  void BeginStep();
  bool EndStep();
  bool StepWrite(std::vector<std::string> sqls, std::string failureText = std::string());
  void StepSend(const std::string& text);
  bool stepOpen = false;
  std::vector<StepGroup> stepGroups;
  std::vector<std::string> stepTexts;
  // --- end of one transaction per step ---

  // --- File upload to the cloud disk and the upload blacklist ---
  bool UploadFile(const std::shared_ptr<File>& file, const std::shared_ptr<IElement>& resource, std::int32_t& code);
  void RemovefromBlacklist(const std::string& guid);
  // A failed file upload of the pairing's note.
  void AddtoBlacklist(const std::shared_ptr<NoteObject>& pairing);
  // A note whose files all went up: its entry goes unless it reached the limit.
  void ClearUploadFailures(const std::string& guid);
  // The note's failed uploads reached kBlacklistLimit.
  bool BlacklistLimitReached(const std::string& guid);
  // Failed uploads from which a note's local copy is set aside.
  static constexpr std::int32_t kBlacklistLimit = 6;
  // The parts of a file of fileSize bytes cut into pieces of partSize; false when no plan can be
  // made (a part size of 0 or less or too large to digest, more parts than a plan can index).
  static bool PlanFileParts(std::int64_t fileSize, std::int64_t partSize, std::int64_t& count);
  // The declared length of part index of such a plan: partSize, the rest for the last part.
  static std::int64_t FilePartLength(std::int64_t fileSize, std::int64_t partSize, std::int64_t count,
                                     std::int64_t index);
  bool UploadFileParts(const std::shared_ptr<File>& file, std::int64_t partSize, std::int32_t& code);
  // --- end of file upload ---

  // --- Locked notes, the quitting pass, single-note sync ---
  // Pairs the notes whose lock was lifted and not yet synced; always true.
  bool GetLocalUnlockSyncNote();
  // Fetches by guid the cloud copy of every paired notebook and note; always true.
  bool GetCloudExistsData();
  // The reply to the window's request for one note.
  void SendRelaySync(const std::string& guid, std::int32_t status);
  // --- end of locked notes ---

  // --- Clearing and cleansing of local data ---
  // Removes the folders and files of cleared notes on a thread of its own and returns when it has
  // ended; a path that does not lie strictly inside the note resource folder is logged and left.
  void RemoveClearedFiles(std::list<std::string> folders, std::list<std::string> files);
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
  IUsageReport* reportWorker = nullptr;  // borrowed
  SubModuleWorker* worker = nullptr;     // borrowed
};

}  // namespace SyncService
