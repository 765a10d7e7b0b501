#pragma once
// A NoteSync.db (see NotesDb.h) with helpers to read note-table rows back by column name.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "base/SqlText.h"
#include "tests/Plugins/MemoWeave/support/NotesDb.h"

namespace notetest {

class NoteStoreDb : public NotesDb {
 protected:
  // The four table steps, in the note worker's order.
  void InitNoteTables() {
    SyncService::NoteDBModule store;
    ASSERT_TRUE(store.InitNoteBookTable());
    ASSERT_TRUE(store.InitNoteTable());
    ASSERT_TRUE(store.InitTagTable());
    ASSERT_TRUE(store.InitResourceTable());
  }

  // Column name -> text of the row with this guid; empty map when there is no such row. NULL
  // reads as "<null>" so that it differs from an empty text.
  std::map<std::string, std::string> RowOf(const std::string& table, const std::string& guid) {
    std::vector<std::string> names;
    for (const auto& column : Rows("pragma table_info(" + table + ");")) names.push_back(column.at(1));
    std::string select = "select ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      select += (i ? ", " : "") + std::string("ifnull(") + names[i] + ", '<null>')";
    }
    select += " from " + table + " where guid = " + SystemTool::SqlText::Literal(guid) + ";";
    std::map<std::string, std::string> row;
    const auto rows = Rows(select);
    if (rows.empty()) return row;
    EXPECT_EQ(rows.size(), 1u) << "guid " << guid << " is not unique in " << table;
    for (std::size_t i = 0; i < names.size() && i < rows[0].size(); ++i) row[names[i]] = rows[0][i];
    return row;
  }

  // Public so that tables of cases can fill the store through the fixture.
 public:
  // Cloud copies written through their records of the current generation (clean rows); the
  // local marks come after with Mark, as the window's edits set them.
  void PutNotebook(const std::string& guid, const std::string& parentGuid = "-1", int deleted = 1,
                   std::int64_t usn = 1, const std::function<void(SyncService::Notebook2&)>& fill = {}) {
    auto notebook = std::dynamic_pointer_cast<SyncService::Notebook2>(
        SyncService::NoteElementFactory::MakeNotebook(SyncService::NoteControlInfo::NotebookVersion));
    ASSERT_TRUE(notebook);
    notebook->guid = guid;
    notebook->name = notebook->nameNew = "name of " + guid;
    notebook->iconColor = "red";
    notebook->parentGuid = parentGuid;
    notebook->deleted = deleted;
    notebook->updateSequenceNum = usn;
    if (fill) fill(*notebook);
    ASSERT_TRUE(SyncService::NoteDBModule().WriteCloudElementLocally(notebook)) << guid;
  }
  void PutNote(const std::string& guid, std::int64_t usn = 1, int deleted = 1,
               const std::function<void(SyncService::Note4&)>& fill = {}) {
    auto note = std::dynamic_pointer_cast<SyncService::Note4>(
        SyncService::NoteElementFactory::MakeNote(SyncService::NoteControlInfo::NoteVersion));
    ASSERT_TRUE(note);
    note->guid = guid;
    note->noteBookGuid = "nb";
    note->title = "title of " + guid;
    note->contentNote = "content of " + guid;
    note->updateSequenceNum = usn;
    note->deleted = deleted;
    if (fill) fill(*note);
    ASSERT_TRUE(SyncService::NoteDBModule().WriteCloudElementLocally(note)) << guid;
  }
  void PutTag(const std::string& guid, const std::string& noteGuid, std::int64_t usn = 1, int deleted = 1) {
    auto tag = SyncService::NoteElementFactory::MakeTag(SyncService::NoteControlInfo::TagVersion);
    tag->guid = guid;
    tag->noteGuid = noteGuid;
    tag->name = "tag " + guid;
    tag->bgColor = "blue";
    tag->updateSequenceNum = usn;
    tag->deleted = deleted;
    ASSERT_TRUE(SyncService::NoteDBModule().WriteCloudElementLocally(tag)) << guid;
  }
  void PutResource(const std::string& guid, const std::string& noteGuid, std::int64_t usn = 1, int deleted = 1,
                   const std::function<void(SyncService::Resource4&)>& fill = {}) {
    auto resource = std::dynamic_pointer_cast<SyncService::Resource4>(
        SyncService::NoteElementFactory::MakeResource(SyncService::NoteControlInfo::ResourceVersion));
    ASSERT_TRUE(resource);
    resource->guid = guid;
    resource->noteGuid = noteGuid;
    resource->name = guid + ".png";
    resource->mime = "image/png";
    resource->fileID = "file-" + guid;
    resource->updateSequenceNum = usn;
    resource->deleted = deleted;
    if (fill) fill(*resource);
    ASSERT_TRUE(SyncService::NoteDBModule().WriteCloudElementLocally(resource)) << guid;
  }
  // Sets columns of one row through the sqlite3 program; assignments is SQL of the test's own.
  void Mark(const std::string& table, const std::string& guid, const std::string& assignments) {
    Cli("update " + table + " set " + assignments + " where guid = " + SystemTool::SqlText::Literal(guid) + ";");
  }

 protected:
  int CountRows(const std::string& table) {
    int count = -1;
    EXPECT_TRUE(helper->Count("select count(*) from " + table + ";", count));
    return count;
  }
};

}  // namespace notetest
