#include "Plugins/MemoWeave/Note/Model/Notebook.h"

#include "base/SFormat.h"
#include "base/SqlText.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

const char* const kNotebookTable = "NoteBook";
constexpr int32_t kFirstGeneration = 1;
constexpr int32_t kTreeGeneration = 2;


// The write-back and the mark-dirty statements are the same for both generations.
std::string NotebookSharedSQL(const Notebook& notebook, SQLOperatorType op) {
  if (op == SQLOperatorType::UploadWriteBack) {
    return SFormat("update NoteBook set updateSequenceNum = {0}, dirty = 0 where guid = {1};",
                   notebook.updateSequenceNum, SystemTool::SqlText::Literal(notebook.guid));
  }
  if (op == SQLOperatorType::MarkDirtyIfNewer) {
    return SFormat("update NoteBook set dirty = 1 where guid = {0} and updateTime > {1};", SystemTool::SqlText::Literal(notebook.guid),
                   notebook.updateTime);
  }
  return std::string();
}

}  // namespace

Notebook::Notebook() : IElement(NoteElementType::Notebook) { version = kFirstGeneration; }

Notebook::~Notebook() = default;

std::string Notebook::GetReplaceSQL(SQLOperatorType op) {
  switch (op) {
    case SQLOperatorType::Insert:
      return SFormat(
          "insert into NoteBook (guid, deleted, updateSequenceNum, createTime, updateTime, name, defaultNoteBook, "
          "iconColor, dirty) values({0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, 0);",
          SystemTool::SqlText::Literal(guid), deleted, updateSequenceNum, createTime, updateTime, SystemTool::SqlText::Literal(name), defaultNoteBook ? 1 : 0,
          SystemTool::SqlText::Literal(iconColor));
    case SQLOperatorType::Update:
      return SFormat(
          "update NoteBook set deleted = {0}, updateSequenceNum = {1}, updateTime = {2}, name = {3}, "
          "defaultNoteBook = {4}, iconColor = {5} where guid = {6};",
          deleted, updateSequenceNum, updateTime, SystemTool::SqlText::Literal(name), defaultNoteBook ? 1 : 0, SystemTool::SqlText::Literal(iconColor), SystemTool::SqlText::Literal(guid));
    default:
      return NotebookSharedSQL(*this, op);
  }
}

std::string Notebook::GetExists() { return ExistsSQL(kNotebookTable); }

std::string Notebook::GetSetSQL(const std::string& column, const std::string& value, bool isString,
                                const std::string&) {
  // A quoted value is a text literal like any other: quoted by the one helper.
  return SetSQL(kNotebookTable, column, value, isString);
}

std::string Notebook::DisPlayInfo() {
  return SFormat("notebook guid:{0} deleted:{1} localDataStatus:{2} name:{3}", guid, deleted, localDataStatus, name);
}

Notebook2::Notebook2() { version = kTreeGeneration; }

Notebook2::~Notebook2() = default;

std::string Notebook2::GetReplaceSQL(SQLOperatorType op) {
  if (nameNew.empty()) nameNew = kUnsetText;
  if (parentGuid.empty()) parentGuid = kTopLevelParent;
  switch (op) {
    case SQLOperatorType::Insert:
      return SFormat(
          "insert into NoteBook (guid, deleted, updateSequenceNum, createTime, updateTime, name, defaultNoteBook, "
          "iconColor, dirty, nameNew, parentGuid, sort, type) values({0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, "
          "0, {8}, {9}, {10}, {11});",
          SystemTool::SqlText::Literal(guid), deleted, updateSequenceNum, createTime, updateTime, SystemTool::SqlText::Literal(name), defaultNoteBook ? 1 : 0,
          SystemTool::SqlText::Literal(iconColor), SystemTool::SqlText::Literal(nameNew), SystemTool::SqlText::Literal(parentGuid), sort, type);
    case SQLOperatorType::Update:
      return SFormat(
          "update NoteBook set deleted = {0}, updateSequenceNum = {1}, updateTime = {2}, name = {3}, "
          "defaultNoteBook = {4}, iconColor = {5}, nameNew = {6}, parentGuid = {7}, sort = {8}, type = {9}  "
          "where guid = {10};",
          deleted, updateSequenceNum, updateTime, SystemTool::SqlText::Literal(name), defaultNoteBook ? 1 : 0, SystemTool::SqlText::Literal(iconColor), SystemTool::SqlText::Literal(nameNew),
          SystemTool::SqlText::Literal(parentGuid), sort, type, SystemTool::SqlText::Literal(guid));
    default:
      return NotebookSharedSQL(*this, op);
  }
}

std::string Notebook2::DisPlayInfo() {
  return SFormat("notebook guid:{0} deleted:{1} localDataStatus:{2} nameNew:'{3}' name:'{4}'", guid, deleted,
                 localDataStatus, nameNew, name);
}

}  // namespace SyncService
