#include "Plugins/MemoWeave/Note/Model/Tag.h"

#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "base/SFormat.h"
#include "base/SqlText.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

constexpr int32_t kGeneration = 1;

}  // namespace

Tag::Tag() : IElement(NoteElementType::Tag) { version = kGeneration; }

Tag::~Tag() = default;

std::string Tag::GetReplaceSQL(SQLOperatorType op) {
  switch (op) {
    case SQLOperatorType::Insert:
      return SFormat(
          "insert into Tag (guid, deleted, updateSequenceNum, createTime, updateTime, noteGuid, name, bgColor, type, "
          "dirty) values ({0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, 0);",
          SystemTool::SqlText::Literal(guid), deleted, updateSequenceNum, createTime, updateTime, SystemTool::SqlText::Literal(noteGuid), SystemTool::SqlText::Literal(name), SystemTool::SqlText::Literal(bgColor), type);
    case SQLOperatorType::Update:
      // A tag deleted for good only carries its two marks to the row.
      if (deleted == IElement::kDeletedGone) {
        return SFormat("update Tag set deleted = {0}, updateSequenceNum = {1} where guid = {2};", deleted,
                       updateSequenceNum, SystemTool::SqlText::Literal(guid));
      }
      return SFormat(
          "update Tag set deleted = {0}, updateSequenceNum = {1}, updateTime = {2}, noteGuid = {3}, name = {4}, "
          "bgColor = {5}, type = {6} where guid = {7};",
          deleted, updateSequenceNum, updateTime, SystemTool::SqlText::Literal(noteGuid), SystemTool::SqlText::Literal(name), SystemTool::SqlText::Literal(bgColor), type, SystemTool::SqlText::Literal(guid));
    case SQLOperatorType::UploadWriteBack:
      return SFormat("update Tag set updateSequenceNum = {0}, deleted = {1} ,dirty = 0 where guid = {2};",
                     updateSequenceNum, deleted, SystemTool::SqlText::Literal(guid));
    case SQLOperatorType::MarkDirtyIfNewer:
      return SFormat("update Tag set dirty = 1 where guid = {0} and updateTime > {1};", SystemTool::SqlText::Literal(guid), updateTime);
  }
  return std::string();
}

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
  if (a->createTime != b->createTime) return a->createTime > b->createTime;
  return a->updateTime > b->updateTime;
}

}  // namespace SyncService
