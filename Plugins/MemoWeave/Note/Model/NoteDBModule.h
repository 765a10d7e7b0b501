#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/IElement.h"

namespace SyncService {

class Note;
class Notebook;
class Notebook2;
class Tag;
class Resource;
class NoteDBModulePrivate;

// Access object of the four note tables NoteBook, Note, Tag and Resource. Every instance works
// through the plug-in's one database helper; an instance may be called from several threads.
class NoteDBModule {
 public:
  // Takes the plug-in's shared database helper from the control block.
  NoteDBModule();
  virtual ~NoteDBModule();
  NoteDBModule(const NoteDBModule&) = delete;
  NoteDBModule& operator=(const NoteDBModule&) = delete;

  std::int32_t GetAllNumW688_10074();
  std::int32_t GetTopNumW688_10074();
  std::int32_t GetIdeNumW688_10074();
  std::int32_t GetImpNumW688_10074();
  std::int32_t GetCusNumW688_10074();
  std::int32_t GetBackNumW688_10074();
  std::int32_t GetAINumW688_10074();
  std::int32_t GetMeetingNumW688_10074();
  void GetNotebookLevelNum(std::int32_t& level1, std::int32_t& level2, std::int32_t& level3);
  std::int32_t GetNoteNumW688_10076();

  // Local changes waiting for upload. Tags and resources are never asked and always give false.
  bool CheckNoteBookDirtyDataExists();
  // A dirty default note counts only once the server has seen it.
  bool CheckNoteDirtyDataExists();
  bool CheckTagDirtyDataExists();
  bool CheckResourceDirtyDataExists();

  // List reads: the list is emptied, then filled with records of the current generation; false
  // only when the read failed (the list then empty).
  bool GetSyncNotebook(std::list<std::shared_ptr<Notebook>>& notebooks);
  bool GetAllNotebook(std::list<std::shared_ptr<Notebook>>& notebooks);
  bool GetSyncNote(std::list<std::shared_ptr<Note>>& notes);
  bool GetLockandUnlockNote(std::list<std::shared_ptr<Note>>& notes);
  bool GetNormalData(std::list<std::shared_ptr<Note>>& notes);
  bool GetRecyclebinNotes(std::list<std::shared_ptr<Note>>& notes);
  bool GetAllNote(std::list<std::shared_ptr<Note>>& notes);
  bool GetAllNoteSync(std::list<std::shared_ptr<Note>>& notes);
  bool GetNoteByNotebookGUID(const std::string& notebookGuid, std::list<std::shared_ptr<Note>>& notes);
  bool GetSyncTag(std::list<std::shared_ptr<Tag>>& tags);
  bool GetAllTag(std::list<std::shared_ptr<Tag>>& tags);
  bool GetTagByNoteGUID(const std::string& noteGuid, std::list<std::shared_ptr<Tag>>& tags);
  bool GetSyncResource(std::list<std::shared_ptr<Resource>>& resources);
  bool GetAllResource(std::list<std::shared_ptr<Resource>>& resources);
  bool GetResourceByNoteGUID(const std::string& noteGuid, std::list<std::shared_ptr<Resource>>& resources);

  // Single reads fill the given record from the first matching row; false when there is none.
  bool GetNoteByNoteGUID(const std::string& guid, const std::shared_ptr<Note>& note);
  bool GetDefaultNote(const std::shared_ptr<Note>& note);
  bool GetResourceByResourceGUID(const std::string& guid, const std::shared_ptr<Resource>& resource);

  // Notebook tree: false when the read failed (the list then empty).
  bool GetAllNormalNotebook(std::list<std::shared_ptr<Notebook2>>& notebooks);
  bool GetDescendantsNotebook(const std::string& parentGuid, std::list<std::shared_ptr<Notebook2>>& notebooks);
  bool ExistsNotebook(const std::string& name, const std::string& parentGuid);

  // Marks the default note with its tags and resources physically deleted, all or nothing.
  bool DeleteDefaultNote();

  // Live resources of one note; 0 when the count fails.
  std::int32_t GetResourceVol(const std::string& guid);
  std::int32_t GetTableNumber(const std::string& guid);
  std::int32_t GetResourceNumber(const std::string& guid);

  // Column setters on one row.
  bool NoteSetLocalDataStatus(const std::string& guid, std::int32_t status);
  // Runs nothing: the caller runs the returned statement with Update.
  std::string NoteSethdwContent(const std::string& guid, const std::string& hdwContent);
  bool NoteSetPhysicallyDelete(const std::string& guid);
  bool TagSetAbnormal(const std::string& guid);
  bool ResourceSetAbnormal(const std::string& guid);
  bool ResourceSetLocalDataStatus(const std::string& guid, std::int32_t status);
  bool ResourceResetLocalDataStatus();
  bool ResourceSetFolderPath(const std::string& guid, const std::string& folderPath);
  // The statement ResourceSetFolderPath runs.
  static std::string ResourceSetFolderPathSql(const std::string& guid, const std::string& folderPath);
  // The statements of NoteSetLocalDataStatus, ResourceSetLocalDataStatus and ResourceSetNew, for
  // callers that run several in one transaction.
  static std::string NoteSetLocalDataStatusSql(const std::string& guid, std::int32_t status);
  static std::string ResourceSetLocalDataStatusSql(const std::string& guid, std::int32_t status);
  static std::string ResourceSetNewSql(const std::string& guid);
  bool FileResetPath(const std::string& guid, const std::string& path, const std::string& thumbPath);
  bool NoteSetEx1(const std::string& guid, const std::string& value);
  bool NoteUnlock(const std::string& guid);
  bool NoteSetNotebookGUID(const std::string& noteGuid, const std::string& notebookGuid);
  bool ResetNotebookNote(const std::string& noteGuid, const std::string& notebookGuid);
  bool ResourceSetNew(const std::string& guid);
  bool NotebookDeleteNotebook(const std::string& guid);

  // Deletions; the Sync forms clear the synced data.
  bool DeleteNotebook(const std::string& guid);
  bool DeleteNotebookSync();
  bool DeleteNote(const std::string& guid);
  bool DeleteNoteSync();
  bool DeleteTag(const std::string& guid);
  bool DeleteTagSync(const std::string& noteGuid);
  bool DeleteResource(const std::string& guid);
  bool DeleteResourceSync(const std::string& noteGuid);

  // GUID replacement of one row. Status comes before dirty among the arguments.
  bool CleansNotebook(std::int64_t id, const std::string& guid, std::int64_t updateSequenceNum, std::int32_t dirty);
  bool CleansNote(const std::string& guid, std::int64_t updateSequenceNum, std::int32_t localDataStatus,
                  std::int32_t dirty, const std::string& contentNote, const std::string& oldGuid);
  bool CleansTag(const std::string& guid, std::int64_t updateSequenceNum, std::int32_t localDataStatus,
                 std::int32_t dirty, const std::string& noteGuid, const std::string& oldGuid);
  bool CleansResource(const std::string& guid, const std::string& name, std::int64_t updateSequenceNum,
                      std::int32_t localDataStatus, std::int32_t dirty, const std::string& noteGuid,
                      const std::string& oldGuid);

  // The statements of CleansNote and CleansResource, for callers that run several in one transaction.
  static std::string CleansNoteStatement(const std::string& guid, std::int64_t updateSequenceNum,
                                         std::int32_t localDataStatus, std::int32_t dirty,
                                         const std::string& contentNote, const std::string& oldGuid);
  static std::string CleansResourceStatement(const std::string& guid, const std::string& name,
                                             std::int64_t updateSequenceNum, std::int32_t localDataStatus,
                                             std::int32_t dirty, const std::string& noteGuid,
                                             const std::string& oldGuid);

  // A local notebook under a new guid, its notes following it, in one transaction; on failure
  // every old guid stays.
  bool RenewNotebookGuid(std::int64_t id, const std::string& oldGuid, const std::string& newGuid);
  // A local note under a new guid with the new guids for its tags and resources chosen by the
  // caller, in one transaction: each pair is an old guid and its new one, for every tag and
  // resource row of the note. Each old resource guid is replaced as plain text in the resource's
  // name and the note's content, all in one pass, so a new guid is never rewritten by a later
  // pair. False, with every old guid kept, when a row of the note has no pair, a new guid is
  // empty or a statement fails.
  bool RekeyNote(const std::string& oldGuid, const std::string& newGuid,
                 const std::vector<std::pair<std::string, std::string>>& tagGuids,
                 const std::vector<std::pair<std::string, std::string>>& resourceGuids);

  // Raw statements.
  bool Update(std::string& sql);
  bool Transaction(std::vector<std::string>& sqls);
  // Sets op to insert when the element's row is missing, to update when it exists; false when
  // the existence query failed.
  bool Exists(const std::shared_ptr<IElement>& element, SQLOperatorType& op);
  // Writes a cloud copy of any note element as insert or update of its row; writes nothing when
  // the existence query fails.
  bool WriteCloudElementLocally(const std::shared_ptr<IElement>& element);
  // Sets one column of the element's row; column and value are internal texts.
  bool UpdateElementLocalVaule(const std::shared_ptr<IElement>& element, const std::string& column,
                               const std::string& value, bool isString, const std::string& extra);

  // Create and upgrade one table each; the note worker runs the four in this order at start.
  bool InitNoteBookTable();
  bool InitNoteTable();
  bool InitTagTable();
  bool InitResourceTable();

  // Delete every row of one table.
  bool ClearNoteBookTable();
  bool ClearNoteTable();
  bool ClearTagTable();
  bool ClearResourceTable();

 private:
  std::unique_ptr<NoteDBModulePrivate> d;
};

}  // namespace SyncService
