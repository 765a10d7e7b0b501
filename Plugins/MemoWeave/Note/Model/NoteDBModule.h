#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace SyncService {

class Note;
class DatabaseHelper;

// The note tables as the usage reports read them: counts, the recycle bin and all notes.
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

  // What the account flows need of the table until the note store is built in.
  // Creates table Note when it is missing.
  bool InitDB();
  // Inserts one note row.
  bool InsertNote(const Note& note);
  // Notes with a local change waiting for upload.
  std::int32_t GetDirtyNoteNum();
  // Notes the server holds as they are here: a USN and no local change.
  std::int32_t GetSyncedNoteNum();
  bool DeleteSyncedNotes();
  // Gives every note that exists only locally a new guid, so another account uploads it as new.
  bool RenewLocalNoteGuids();

 private:
  DatabaseHelper* m_db;
};

}  // namespace SyncService
