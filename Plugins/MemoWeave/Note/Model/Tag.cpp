/*
 * Builds the SQL that stores a tag's row in table Tag, and supplies the comparison for sorting
 * tags by age. One switch in GetReplaceStatement covers four operators, and GetReplaceSQL renders
 * its result as text. Each update it builds finds its row by guid.
 */
#include "Plugins/MemoWeave/Note/Model/Tag.h"

#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Common/Model/BoundSql.h"
#include "base/SFormat.h"
#include "base/SqlText.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

constexpr int32_t kGeneration = 1;

}  // namespace

Tag::Tag() : IElement(NoteElementType::Tag) { version = kGeneration; }

Tag::~Tag() = default;

SystemTool::SqlStatement Tag::GetReplaceStatement(SQLOperatorType op) {
  switch (op) {
    case SQLOperatorType::Insert:
      // dirty starts as a literal 0; the field of that name is not read.
      return BoundSql(
          "insert into Tag (guid, deleted, updateSequenceNum, createTime, updateTime, noteGuid, name, bgColor, type, "
          "dirty) values ({0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, 0);",
          {SqlArg::Text(guid), deleted, updateSequenceNum, createTime, updateTime, SqlArg::Text(noteGuid),
           SqlArg::Text(name), SqlArg::Text(bgColor), type});
    case SQLOperatorType::Update:
      // A tag deleted for good only carries its two marks to the row.
      if (deleted == IElement::kDeletedGone) {
        // The row keeps its updateTime, noteGuid, name, bgColor and type, so empty fields in the
        // object cannot wipe them.
        return BoundSql(
            "update Tag set deleted = {0}, updateSequenceNum = {1} where guid = {2};",
            {deleted, updateSequenceNum, SqlArg::Text(guid)});
      }
      // createTime and dirty are left as stored.
      return BoundSql(
          "update Tag set deleted = {0}, updateSequenceNum = {1}, updateTime = {2}, noteGuid = {3}, name = {4}, "
          "bgColor = {5}, type = {6} where guid = {7};",
          {deleted, updateSequenceNum, updateTime, SqlArg::Text(noteGuid), SqlArg::Text(name), SqlArg::Text(bgColor),
           type, SqlArg::Text(guid)});
    case SQLOperatorType::UploadWriteBack:
      // Writes deleted as well as the sequence number, so the object must hold the mark to keep
      // when this runs.
      return BoundSql(
          "update Tag set updateSequenceNum = {0}, deleted = {1} ,dirty = 0 where guid = {2};",
          {updateSequenceNum, deleted, SqlArg::Text(guid)});
    case SQLOperatorType::MarkDirtyIfNewer:
      // Strictly newer: a row with the same updateTime as the object is not marked.
      return BoundSql(
          "update Tag set dirty = 1 where guid = {0} and updateTime > {1};",
          {SqlArg::Text(guid), updateTime});
  }
  // Reached when op matches none of the cases; the caller then gets an empty statement.
  return SystemTool::SqlStatement(std::string());
}

std::string Tag::GetReplaceSQL(SQLOperatorType op) { return Tag::GetReplaceStatement(op).Render(); }

std::string Tag::GetExists() { return ExistsSQL(kTagTable); }

std::string Tag::GetSetSQL(const std::string& column, const std::string& value, bool isString, const std::string&) {
  // A quoted value is a text literal like any other: quoted by the one helper.
  return SetSQL(kTagTable, column, value, isString);
}

std::string Tag::DisPlayInfo() {
  return SFormat("tag guid:{0} deleted:{1} localDataStatus:{2} name:{3}", guid, deleted, localDataStatus, name);
}

bool Tag::CompareCreateTime(const std::shared_ptr<Tag>& a, const std::shared_ptr<Tag>& b) {
  // A null entry sorts last, so a sort never dereferences it.
  if (!a || !b) return a && !b;
  // createTime 200 sorts before 100; with 200 on both sides, updateTime 9 sorts before 5. Two
  // equal pairs give false either way round, as std::sort requires.
  if (a->createTime != b->createTime) return a->createTime > b->createTime;
  return a->updateTime > b->updateTime;
}

}  // namespace SyncService
