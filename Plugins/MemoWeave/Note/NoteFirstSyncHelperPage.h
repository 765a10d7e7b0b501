#pragma once
// The rows of one first-sync page (the notebook list, or up to 200 notes with their tags,
// resources and File rows): prepared by the pool tasks, committed in one transaction.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "base/SqlStatement.h"

namespace SyncService {

class DatabaseHelper;
class FileDBModule;
class IElement;
class NoteDBModule;
class NoteObject;
class Resource;

// The statements and change notices of one note (or of the notebook list), built on one thread
// without reading the tables: whether a record is inserted or updated is decided by the page.
class FirstSyncRows {
 public:
  // The insert or the update of a cloud record, whichever the page finds right.
  void Write(const std::shared_ptr<IElement>& element);
  void Add(std::string sql);
  void Notice(NoteElementType type, const std::string& guid, std::int32_t status);

 private:
  friend class FirstSyncPage;
  struct Statement {
    bool record = false;  // a record's row, else a plain statement in update
    NoteElementType type = NoteElementType::Note;
    std::string guid;
    // Values bound: a page repeats a few forms, each compiled once.
    SystemTool::SqlStatement insert;
    SystemTool::SqlStatement update;
  };
  std::vector<Statement> m_statements;
  std::list<HasNewData> m_notices;
};

// One page: the rows of its notes, gathered from several pool threads.
class FirstSyncPage {
 public:
  // What the rows appended stand for in the progress counters.
  enum class Counted { Nothing, LiveNote, RecycledNote };

  explicit FirstSyncPage(DatabaseHelper* database);
  void Append(FirstSyncRows&& rows, Counted counted);
  // A note of the page could not be prepared: the page must not be committed.
  void Fail();
  // Reads which of the page's records have rows, then runs every statement in one transaction,
  // all or nothing: a record's first write inserts it unless its row exists, every later write
  // updates it, as writing the records one by one in this order would. An empty page commits
  // nothing.
  bool Commit();
  std::list<HasNewData> TakeNotices();
  std::int32_t LiveNotes() const { return m_live; }
  std::int32_t RecycledNotes() const { return m_recycled; }
  // Records written by the last commit (rows inserted or replaced, not counting column updates).
  std::size_t Records() const { return m_records; }
  // Why the last commit failed, the database's own text included; empty after a commit.
  const std::string& Failure() const { return m_failure; }

 private:
  using Guids = std::set<std::string>;
  bool ReadExisting(NoteElementType type, const Guids& wanted, Guids& existing);

  DatabaseHelper* m_database;
  std::mutex m_mutex;
  std::vector<FirstSyncRows::Statement> m_statements;
  std::list<HasNewData> m_notices;
  std::size_t m_records = 0;
  std::int32_t m_live = 0;
  std::int32_t m_recycled = 0;
  bool m_failed = false;
  std::string m_failure;
};

// The stored key and file of a page's resources, read in one go on the listing thread before the
// page's tasks start, so that a task does not wait on the connection while another page commits.
class FirstSyncResourceSnapshot {
 public:
  struct Stored {
    std::string resourceKey;
    std::string fileID;
  };
  // Reads the rows of guids; after a failed read no guid is covered.
  bool Read(DatabaseHelper* database, const std::set<std::string>& guids);
  // Covers guids known to have no rows, without reading.
  void NoneStored(const std::set<std::string>& guids);
  // True when the snapshot answers for guid; known then tells whether its row existed.
  bool Find(const std::string& guid, bool& known, Stored& stored) const;

 private:
  std::set<std::string> m_covered;
  std::map<std::string, Stored> m_rows;
};

// Prepares the rows of one cloud note as the pairing's own local write stores them: its tags,
// its resources with their files (downloaded here), then the note. Runs on a pool thread.
class FirstSyncNoteWriter {
 public:
  // Resources the snapshot does not cover are read from the store.
  FirstSyncNoteWriter(NoteDBModule* noteDB, FileDBModule* fileDB, FirstSyncRows& rows,
                      const FirstSyncResourceSnapshot* snapshot = nullptr);
  void Write(NoteObject& pairing);

 private:
  NoteDBModule* m_noteDB;
  FileDBModule* m_fileDB;
  FirstSyncRows& m_rows;
  const FirstSyncResourceSnapshot* m_snapshot;
};

}  // namespace SyncService
