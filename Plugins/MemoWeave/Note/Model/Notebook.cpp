/*
 * Turns notebooks of two schema generations into SQL for table NoteBook. GetReplaceStatement picks
 * the insert or update text with its arguments and hands the other operators to a helper that both
 * generations share. GetReplaceSQL renders that statement as text. The second generation adds the
 * nameNew, parentGuid, sort and type columns, and fills in its "not set" markers before it builds
 * anything.
 */
#include "Plugins/MemoWeave/Note/Model/Notebook.h"

#include "Plugins/MemoWeave/Common/Model/BoundSql.h"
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
  // The comparison is strict: with updateTime 100 in the object, a row at 101 is marked dirty and
  // a row at 100 is left alone.
  if (op == SQLOperatorType::MarkDirtyIfNewer) {
    return SFormat("update NoteBook set dirty = 1 where guid = {0} and updateTime > {1};", SystemTool::SqlText::Literal(notebook.guid),
                   notebook.updateTime);
  }
  // Operators with no statement here give empty text, which GetReplaceStatement wraps as an empty
  // statement, so callers must expect one.
  return std::string();
}

}  // namespace

Notebook::Notebook() : IElement(NoteElementType::Notebook) { version = kFirstGeneration; }

Notebook::~Notebook() = default;

SystemTool::SqlStatement Notebook::GetReplaceStatement(SQLOperatorType op) {
  switch (op) {
    case SQLOperatorType::Insert:
      // dirty is written as a literal 0 and not taken from the field, so a new row starts
      // unmarked.
      return BoundSql(
          "insert into NoteBook (guid, deleted, updateSequenceNum, createTime, updateTime, name, defaultNoteBook, "
          "iconColor, dirty) values({0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, 0);",
          {SqlArg::Text(guid), deleted, updateSequenceNum, createTime, updateTime, SqlArg::Text(name),
           defaultNoteBook ? 1 : 0, SqlArg::Text(iconColor)});
    case SQLOperatorType::Update:
      // createTime and dirty are not in the list, so an update keeps what the row holds for both.
      return BoundSql(
          "update NoteBook set deleted = {0}, updateSequenceNum = {1}, updateTime = {2}, name = {3}, "
          "defaultNoteBook = {4}, iconColor = {5} where guid = {6};",
          {deleted, updateSequenceNum, updateTime, SqlArg::Text(name), defaultNoteBook ? 1 : 0,
           SqlArg::Text(iconColor), SqlArg::Text(guid)});
    default:
      return SystemTool::SqlStatement(NotebookSharedSQL(*this, op));
  }
}

// The qualified call bypasses virtual dispatch, so a subclass must override this method along with
// GetReplaceStatement, or the text would lack its own columns.
std::string Notebook::GetReplaceSQL(SQLOperatorType op) { return Notebook::GetReplaceStatement(op).Render(); }

std::string Notebook::GetExists() { return ExistsSQL(kNotebookTable); }

std::string Notebook::GetSetSQL(const std::string& column, const std::string& value, bool isString,
                                const std::string&) {
  // A quoted value is a text literal like any other: quoted by the one helper.
  return SetSQL(kNotebookTable, column, value, isString);
}

std::string Notebook::DisPlayInfo() {
  return SFormat("notebook guid:{0} deleted:{1} localDataStatus:{2} name:{3}", guid, deleted, localDataStatus, name);
}

// The base constructor has already set version to 1; this assignment runs later and replaces it
// with 2.
Notebook2::Notebook2() { version = kTreeGeneration; }

Notebook2::~Notebook2() = default;

SystemTool::SqlStatement Notebook2::GetReplaceStatement(SQLOperatorType op) {
  // Runs before the switch, so the object itself is changed whatever the operator is; a later
  // DisPlayInfo shows the blank instead of an empty nameNew.
  if (nameNew.empty()) nameNew = kUnsetText;
  if (parentGuid.empty()) parentGuid = kTopLevelParent;
  switch (op) {
    case SQLOperatorType::Insert:
      // The literal 0 for dirty uses no placeholder, so nameNew is the tenth column but takes {8}.
      // A new column must extend the column list, the placeholders and the arguments in step.
      return BoundSql(
          "insert into NoteBook (guid, deleted, updateSequenceNum, createTime, updateTime, name, defaultNoteBook, "
          "iconColor, dirty, nameNew, parentGuid, sort, type) values({0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, "
          "0, {8}, {9}, {10}, {11});",
          {SqlArg::Text(guid), deleted, updateSequenceNum, createTime, updateTime, SqlArg::Text(name),
           defaultNoteBook ? 1 : 0, SqlArg::Text(iconColor), SqlArg::Text(nameNew), SqlArg::Text(parentGuid), sort,
           type});
    case SQLOperatorType::Update:
      return BoundSql(
          "update NoteBook set deleted = {0}, updateSequenceNum = {1}, updateTime = {2}, name = {3}, "
          "defaultNoteBook = {4}, iconColor = {5}, nameNew = {6}, parentGuid = {7}, sort = {8}, type = {9}  "
          "where guid = {10};",
          {deleted, updateSequenceNum, updateTime, SqlArg::Text(name), defaultNoteBook ? 1 : 0,
           SqlArg::Text(iconColor), SqlArg::Text(nameNew), SqlArg::Text(parentGuid), sort, type, SqlArg::Text(guid)});
    default:
      return SystemTool::SqlStatement(NotebookSharedSQL(*this, op));
  }
}

std::string Notebook2::GetReplaceSQL(SQLOperatorType op) { return Notebook2::GetReplaceStatement(op).Render(); }

std::string Notebook2::DisPlayInfo() {
  return SFormat("notebook guid:{0} deleted:{1} localDataStatus:{2} nameNew:'{3}' name:'{4}'", guid, deleted,
                 localDataStatus, nameNew, name);
}

}  // namespace SyncService
