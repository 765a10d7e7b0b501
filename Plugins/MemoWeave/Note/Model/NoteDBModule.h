#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/IElement.h"

namespace SyncService {

class Note;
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

  bool GetAllNote(std::list<std::shared_ptr<Note>>& notes);
  bool GetRecyclebinNotes(std::list<std::shared_ptr<Note>>& notes);
  bool NoteSetPhysicallyDelete(std::string& guid);

  std::int32_t GetResourceVol(std::string& guid);
  std::int32_t GetTableNumber(std::string& guid);
  std::int32_t GetResourceNumber(std::string& guid);

  // What the account flows need of the table until the note store reads are built in.
  // Notes with a local change waiting for upload.
  std::int32_t GetDirtyNoteNum();
  // Notes the server holds as they are here: a USN and no local change.
  std::int32_t GetSyncedNoteNum();
  bool DeleteSyncedNotes();
  // Gives every note that exists only locally a new guid, so another account uploads it as new.
  bool RenewLocalNoteGuids();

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
