#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace SyncService {

class DatabaseHelper;
class Notebook;
class Note;
class Tag;
class Resource;

// The private part of NoteDBModule: the database it works through, the fixed beginnings of the
// SELECT statements of every schema generation, and the notebook and tag row readers.
class NoteDBModulePrivate {
 public:
  // Takes the plug-in's database helper from the control block; it is not owned.
  NoteDBModulePrivate();
  ~NoteDBModulePrivate();
  NoteDBModulePrivate(const NoteDBModulePrivate&) = delete;
  NoteDBModulePrivate& operator=(const NoteDBModulePrivate&) = delete;

  // The column list of a generation; an unknown generation gives the newest list.
  const std::string& NotebookColumns(int32_t generation) const;
  const std::string& NoteColumns(int32_t generation) const;
  const std::string& TagColumns(int32_t generation) const;
  const std::string& ResourceColumns(int32_t generation) const;

  // Fill the record from one row in column-list order and derive its localDataStatus. A malformed
  // number reads as 0 and a missing cell as empty; false only for a null record.
  bool FormattingNotebook(const std::vector<std::string>& row, const std::shared_ptr<Notebook>& notebook);
  bool FormattingTag(const std::vector<std::string>& row, const std::shared_ptr<Tag>& tag);
  // The same for notes (also deriving contentKey) and resources.
  bool FormattingNote(const std::vector<std::string>& row, const std::shared_ptr<Note>& note);
  bool FormattingResource(const std::vector<std::string>& row, const std::shared_ptr<Resource>& resource);

  // Run a SELECT of the kind's column list and build one record of the current generation per
  // row; false when the select failed (the list then empty).
  bool FormattingNotebooks(const std::string& sql, std::list<std::shared_ptr<Notebook>>& notebooks);
  bool FormattingNotes(const std::string& sql, std::list<std::shared_ptr<Note>>& notes);
  bool FormattingTags(const std::string& sql, std::list<std::shared_ptr<Tag>>& tags);
  bool FormattingResources(const std::string& sql, std::list<std::shared_ptr<Resource>>& resources);

  DatabaseHelper* database;
  const std::string notebookColumns1;
  const std::string notebookColumns2;
  const std::string noteColumns1;
  const std::string noteColumns2;
  const std::string noteColumns4;
  const std::string tagColumns;
  const std::string resourceColumns1;
  const std::string resourceColumns2;
  const std::string resourceColumns3;
  const std::string resourceColumns4;
};

}  // namespace SyncService
