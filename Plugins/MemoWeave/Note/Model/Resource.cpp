/*
 * Builds the SQL that stores note attachments in table Resource, for four generations of the row,
 * and works out where an attachment's file lies on disk. Each generation extends the one before it
 * and overrides the statement builder to add its new column: sort, then syncProtocolVersion, then
 * category. Write-back and mark-dirty text comes from one shared helper, and from generation 2 on
 * a resource deleted for good gets a shortened update. GetReplaceSQL renders what the builder of
 * the same class returns.
 */
#include "Plugins/MemoWeave/Note/Model/Resource.h"

#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "base/IO/PathElement.h"
#include "base/LogHeader.h"
#include "Plugins/MemoWeave/Common/Model/BoundSql.h"
#include "base/SFormat.h"
#include "base/SqlText.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

// Operators 2 and 3, the same for every generation.
std::string ResourceSharedSQL(const Resource& r, SQLOperatorType op) {
  // The write-back stores resourceKey and domainAddr next to the sequence number, so both fields
  // must already hold the values to keep; an empty field would overwrite the column.
  if (op == SQLOperatorType::UploadWriteBack) {
    return SFormat(
        "update Resource set updateSequenceNum = {0}, resourceKey = {1}, domainAddr = {2}, dirty = 0 where guid "
        "= {3};",
        r.updateSequenceNum, SystemTool::SqlText::Literal(r.resourceKey), SystemTool::SqlText::Literal(r.domainAddr), SystemTool::SqlText::Literal(r.guid));
  }
  // Only a row whose updateTime is later than the object's is marked: against 500, a row at 501
  // matches and one at 500 does not.
  if (op == SQLOperatorType::MarkDirtyIfNewer) {
    return SFormat("update Resource set dirty = 1 where guid = {0} and updateTime > {1};", SystemTool::SqlText::Literal(r.guid), r.updateTime);
  }
  // Any other operator yields empty text, and the builders wrap it as an empty statement.
  return std::string();
}

// Operator 1 of generations 2 to 4 for a resource deleted for good: only its two marks.
std::string DeletedUpdateSQL(const Resource& r) {
  // Name, key, times and file link keep their stored values, so empty fields in the object cannot
  // wipe them.
  return SFormat("update Resource set deleted = {0}, updateSequenceNum = {1} where guid = {2};", r.deleted,
                 r.updateSequenceNum, SystemTool::SqlText::Literal(r.guid));
}

}  // namespace

// Derived constructors run after this one and overwrite version, so the object ends with the
// number of its most derived generation.
Resource::Resource() : IElement(NoteElementType::Resource) { version = kGeneration1; }

Resource::~Resource() = default;

bool Resource::PlaceFile(File& file, const std::string& baseDir) const {
  // Cloud-given names used as path elements must not climb out of or split the path.
  if (!SystemTool::IO::IsSafePathElement(guid) || !SystemTool::IO::IsSafePathElement(resourceKey) ||
      !SystemTool::IO::IsSafePathElement(name)) {
    OLOG_AT_IN("UpdateData", 4, OLMAR_EMPTY_STRING, false, "refused resource file name, guid:%s key:%s name:%s", guid,
               resourceKey, name);
    return false;
  }
  // The File is written only from here on, after all three names have passed, so a refused call
  // leaves it unchanged.
  file.ownerType = NoteElementType::Resource;
  // The disk name is derived once, and both the file path and the thumbnail path are built on it;
  // file.name keeps the original name.
  const std::string diskName = File::DiskName(name);
  // No separator is put after baseDir, so it must bring its own: baseDir "data/", guid "g1" and
  // key "k1" give "data/g1/k1/" followed by the disk name.
  file.path = SFormat("{0}{1}/{2}/{3}", baseDir, guid, resourceKey, diskName);
  file.thumbPath = SFormat("{0}{1}/{2}/{3}", baseDir, guid, resourceKey, File::ThumbName(diskName));
  file.metaId = resourceKey;
  file.uploadUrl = domainAddr;
  file.mimeType = mime;
  file.name = name;
  return true;
}

SystemTool::SqlStatement Resource::GetReplaceStatement(SQLOperatorType op) {
  switch (op) {
    case SQLOperatorType::Insert:
      // Lists no dirty column, so a new row gets the table's default for it; the field dirty is
      // not read here.
      return BoundSql(
          "insert into Resource (guid, deleted, updateSequenceNum, createTime, updateTime, noteGuid, name, mime, "
          "resourceKey, domainAddr, resourceSize, resType, localDataStatus, fileID) values({0}, {1}, {2}, {3}, "
          "{4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12}, {13});",
          {SqlArg::Text(guid), deleted, updateSequenceNum, createTime, updateTime, SqlArg::Text(noteGuid),
           SqlArg::Text(name), SqlArg::Text(mime), SqlArg::Text(resourceKey), SqlArg::Text(domainAddr), resourceSize,
           resType, localDataStatus, SqlArg::Text(fileID)});
    case SQLOperatorType::Update:
      // This generation also rewrites createTime, which the later ones leave alone, and it has no
      // short form for kDeletedGone. localDataStatus and fileID are left out, so what the row
      // records about the local file survives an update.
      return BoundSql(
          "update Resource set deleted = {0}, updateSequenceNum = {1}, createTime = {2}, updateTime = {3}, noteGuid "
          "= {4}, name = {5}, mime = {6}, resourceKey = {7}, domainAddr = {8}, resourceSize = {9}, resType "
          "= {10} where guid = {11};",
          {deleted, updateSequenceNum, createTime, updateTime, SqlArg::Text(noteGuid), SqlArg::Text(name),
           SqlArg::Text(mime), SqlArg::Text(resourceKey), SqlArg::Text(domainAddr), resourceSize, resType,
           SqlArg::Text(guid)});
    default:
      return SystemTool::SqlStatement(ResourceSharedSQL(*this, op));
  }
}

// The class-qualified call fixes the generation: the text comes from this class's builder even
// when the object is a derived one, so each generation has to override this method too.
std::string Resource::GetReplaceSQL(SQLOperatorType op) { return Resource::GetReplaceStatement(op).Render(); }

// Later generations inherit this unchanged, since their rows live in the same table.
std::string Resource::GetExists() { return ExistsSQL(kResourceTable); }

std::string Resource::GetSetSQL(const std::string& column, const std::string& value, bool isString,
                                const std::string&) {
  // A quoted value is a text literal like any other: quoted by the one helper.
  return SetSQL(kResourceTable, column, value, isString);
}

std::string Resource::DisPlayInfo() {
  return SFormat("resource guid:{0} deleted:{1} localDataStatus:{2} name:{3}", guid, deleted, localDataStatus, name);
}

Resource2::Resource2() { version = kGeneration2; }

Resource2::~Resource2() = default;

SystemTool::SqlStatement Resource2::GetReplaceStatement(SQLOperatorType op) {
  switch (op) {
    case SQLOperatorType::Insert:
      // sort goes last as {14}. Arguments follow placeholder order, so a column added in the
      // middle would shift every number after it.
      return BoundSql(
          "insert into Resource (guid, deleted, updateSequenceNum, createTime, updateTime, noteGuid, name, mime, "
          "resourceKey, domainAddr, resourceSize, resType, localDataStatus, fileID, sort) values({0}, {1}, {2}, "
          "{3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12}, {13}, {14});",
          {SqlArg::Text(guid), deleted, updateSequenceNum, createTime, updateTime, SqlArg::Text(noteGuid),
           SqlArg::Text(name), SqlArg::Text(mime), SqlArg::Text(resourceKey), SqlArg::Text(domainAddr), resourceSize,
           resType, localDataStatus, SqlArg::Text(fileID), sort});
    case SQLOperatorType::Update:
      // Only Update takes this short path; an insert of a deleted resource still writes the full
      // row.
      if (deleted == IElement::kDeletedGone) return SystemTool::SqlStatement(DeletedUpdateSQL(*this));
      // createTime is not written here, so the row keeps the value it already has.
      return BoundSql(
          "update Resource set deleted = {0}, updateSequenceNum = {1}, updateTime = {2}, noteGuid = {3}, name = "
          "{4}, mime = {5}, resourceKey = {6}, domainAddr = {7}, resourceSize = {8}, resType = {9}, sort = "
          "{10} where guid = {11};",
          {deleted, updateSequenceNum, updateTime, SqlArg::Text(noteGuid), SqlArg::Text(name), SqlArg::Text(mime),
           SqlArg::Text(resourceKey), SqlArg::Text(domainAddr), resourceSize, resType, sort, SqlArg::Text(guid)});
    default:
      // The helper takes the object as a plain Resource, which is enough because it reads only
      // first-generation fields.
      return SystemTool::SqlStatement(ResourceSharedSQL(*this, op));
  }
}

std::string Resource2::GetReplaceSQL(SQLOperatorType op) { return Resource2::GetReplaceStatement(op).Render(); }

Resource3::Resource3() { version = kGeneration3; }

Resource3::~Resource3() = default;

SystemTool::SqlStatement Resource3::GetReplaceStatement(SQLOperatorType op) {
  switch (op) {
    case SQLOperatorType::Insert:
      return BoundSql(
          "insert into Resource (guid, deleted, updateSequenceNum, createTime, updateTime, noteGuid, name, mime, "
          "resourceKey, domainAddr, resourceSize, resType, localDataStatus, fileID, sort, syncProtocolVersion) "
          "values({0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12}, {13}, {14}, "
          "{15});",
          {SqlArg::Text(guid), deleted, updateSequenceNum, createTime, updateTime, SqlArg::Text(noteGuid),
           SqlArg::Text(name), SqlArg::Text(mime), SqlArg::Text(resourceKey), SqlArg::Text(domainAddr), resourceSize,
           resType, localDataStatus, SqlArg::Text(fileID), sort, syncProtocolVersion});
    case SQLOperatorType::Update:
      if (deleted == IElement::kDeletedGone) return SystemTool::SqlStatement(DeletedUpdateSQL(*this));
      // guid moves from {11} to {12} because syncProtocolVersion now comes before it; the where
      // clause has to name the last argument.
      return BoundSql(
          "update Resource set deleted = {0}, updateSequenceNum = {1}, updateTime = {2}, noteGuid = {3}, name = "
          "{4}, mime = {5}, resourceKey = {6}, domainAddr = {7}, resourceSize = {8}, resType = {9}, sort = "
          "{10}, syncProtocolVersion = {11} where guid = {12};",
          {deleted, updateSequenceNum, updateTime, SqlArg::Text(noteGuid), SqlArg::Text(name), SqlArg::Text(mime),
           SqlArg::Text(resourceKey), SqlArg::Text(domainAddr), resourceSize, resType, sort, syncProtocolVersion,
           SqlArg::Text(guid)});
    default:
      return SystemTool::SqlStatement(ResourceSharedSQL(*this, op));
  }
}

std::string Resource3::GetReplaceSQL(SQLOperatorType op) { return Resource3::GetReplaceStatement(op).Render(); }

Resource4::Resource4() { version = kGeneration4; }

Resource4::~Resource4() = default;

SystemTool::SqlStatement Resource4::GetReplaceStatement(SQLOperatorType op) {
  switch (op) {
    case SQLOperatorType::Insert:
      // Seventeen columns match placeholders {0} to {16}, with category last in the column list,
      // the values and the arguments.
      return BoundSql(
          "insert into Resource (guid, deleted, updateSequenceNum, createTime, updateTime, noteGuid, name, mime, "
          "resourceKey, domainAddr, resourceSize, resType, localDataStatus, fileID, sort, syncProtocolVersion, "
          "category) values({0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12}, {13}, "
          "{14}, {15}, {16});",
          {SqlArg::Text(guid), deleted, updateSequenceNum, createTime, updateTime, SqlArg::Text(noteGuid),
           SqlArg::Text(name), SqlArg::Text(mime), SqlArg::Text(resourceKey), SqlArg::Text(domainAddr), resourceSize,
           resType, localDataStatus, SqlArg::Text(fileID), sort, syncProtocolVersion, category});
    case SQLOperatorType::Update:
      // Returns before sort, syncProtocolVersion and category are used, so changes to them on a
      // resource deleted for good do not reach the row.
      if (deleted == IElement::kDeletedGone) return SystemTool::SqlStatement(DeletedUpdateSQL(*this));
      return BoundSql(
          "update Resource set deleted = {0}, updateSequenceNum = {1}, updateTime = {2}, noteGuid = {3}, name = "
          "{4}, mime = {5}, resourceKey = {6}, domainAddr = {7}, resourceSize = {8}, resType = {9}, sort = "
          "{10}, syncProtocolVersion = {11}, category = {12} where guid = {13};",
          {deleted, updateSequenceNum, updateTime, SqlArg::Text(noteGuid), SqlArg::Text(name), SqlArg::Text(mime),
           SqlArg::Text(resourceKey), SqlArg::Text(domainAddr), resourceSize, resType, sort, syncProtocolVersion,
           category, SqlArg::Text(guid)});
    default:
      return SystemTool::SqlStatement(ResourceSharedSQL(*this, op));
  }
}

// A class derived from this one needs its own override; with only the builder overridden, this
// would still render the statement without the new columns.
std::string Resource4::GetReplaceSQL(SQLOperatorType op) { return Resource4::GetReplaceStatement(op).Render(); }

}  // namespace SyncService
