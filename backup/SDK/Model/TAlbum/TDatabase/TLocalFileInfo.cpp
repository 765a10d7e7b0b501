/*
 * Keeps the record of one saved file, turns it into the SQL that stores it and fills it again from
 * a query row. It also compares the record with the file on disk and moves it to a free path
 * before a new copy is written. The checks read the disk at each call and change only the record.
 * groupID and the folder flag are not in the select, so the code that loads a row has to set them
 * itself. The insert, the update and the select list their columns by hand and must be changed
 * together.
 */
#include "backup/SDK/Model/TAlbum/TDatabase/TLocalFileInfo.h"

#include <cstdlib>

#include "backup/SDK/Common/CommonFunc.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "base/SqlText.h"

namespace TBackup {

TLocalFileInfo::TLocalFileInfo() = default;

// Clears Id and groupID as well, which the longer Init leaves alone, so a record reused for
// another file has to pass through here first.
void TLocalFileInfo::Init() {
  Id = 0;
  PhoneFileID = 0;
  LocalFilePath.Reset();
  LocalFileTitle.clear();
  LocalFileName.clear();
  LocalDirPath.Reset();
  FileSize = 0;
  groupID = 0;
  m_folderItem = false;
}

void TLocalFileInfo::Init(long long phoneFileId, const Path& localFilePath, const std::string& title,
                          const std::string& fileName, const Path& localDirPath, long long fileSize, bool folderItem) {
  PhoneFileID = phoneFileId;
  LocalFilePath = localFilePath;
  LocalFileTitle = title;
  LocalFileName = fileName;
  LocalDirPath = localDirPath;
  FileSize = fileSize;
  m_folderItem = folderItem;
}

// A null or self argument changes nothing. The target keeps its own groupID, so the copy is still
// written to the row of the album it was set up for.
void TLocalFileInfo::Copy(const TLocalFileInfo* other) {
  if (!other || other == this) return;
  Id = other->Id;
  PhoneFileID = other->PhoneFileID;
  LocalFilePath = other->LocalFilePath;
  LocalFileTitle = other->LocalFileTitle;
  LocalFileName = other->LocalFileName;
  LocalDirPath = other->LocalDirPath;
  FileSize = other->FileSize;
  m_folderItem = other->m_folderItem;
}

// Only existence and length are compared, so a change that keeps the length passes. A FileSize of
// 5000 against 4200 bytes on disk fails.
bool TLocalFileInfo::FileIntegrityCheck(bool log) {
  if (!LocalFilePath.Exist()) {
    if (log) OLOG_INFO("the local file does not exist. %lld", PhoneFileID);
    return false;
  }
  const long long onDisk = static_cast<long long>(LocalFilePath.GetFileSize());
  if (onDisk == FileSize) return true;
  if (log) OLOG_INFO("the local file size has changed. phone:%lld current:%lld", FileSize, onDisk);
  return false;
}

// A size of zero counts as no usable answer: FileSize keeps its value and the call returns false.
// Otherwise the size on disk wins, so that the next FileIntegrityCheck compares with what was
// really saved.
bool TLocalFileInfo::RefreshFileSize() {
  const long long onDisk = static_cast<long long>(LocalFilePath.GetFileSize());
  if (onDisk == 0) return false;
  if (onDisk != FileSize) OLOG_WARN("%lld(phone) != %lld(local)", FileSize, onDisk);
  FileSize = onDisk;
  return true;
}

// A loose file gives way by its own name. A folder item gives way by its whole folder, and the
// file keeps its name inside it. An empty path, or one whose place is not taken, stays as it is
// and counts as success.
bool TLocalFileInfo::LocalFileRename() {
  if (LocalFilePath.Empty()) return true;
  if (!m_folderItem) {
    if (!LocalFilePath.Exist()) return true;
    if (!IsSafePathElement(LocalFileName)) {
      OLOG_ERROR("unusable file name for %lld", PhoneFileID);
      return false;
    }
    // Built from LocalFileName and not from the current path, so each call starts from the plain
    // name.
    Path target = LocalFilePath.GetParent().Append(LocalFileName);
    target.RenameFile();
    LocalFilePath = target;
    return true;
  }
  Path folder = LocalFilePath.GetParent();
  if (folder.Empty() || !folder.Exist()) return true;
  if (!IsSafePathElement(LocalFileName)) {
    OLOG_ERROR("unusable file name for %lld", PhoneFileID);
    return false;
  }
  folder.RenameFile();
  LocalFilePath = folder.Append(LocalFileName);
  return true;
}

std::string TLocalFileInfo::GetInsertSQL() {
  return SFormat(
      "insert into {0} (  PhoneFileID, LocalFilePath, LocalFileTitle, LocalFileName, LocalDirPath, FileSize, "
      "groupID) values ( {1}, {2}, {3}, {4}, {5}, {6}, {7});",
      std::string(DBTableName), PhoneFileID, SystemTool::SqlText::Literal(LocalFilePath.ToString()), SystemTool::SqlText::Literal(LocalFileTitle),
      SystemTool::SqlText::Literal(LocalFileName), SystemTool::SqlText::Literal(LocalDirPath.ToString()), FileSize, groupID);
}

// groupID stands only in the where clause, so an update cannot move a row to another album.
std::string TLocalFileInfo::GetUpdateSQL() {
  return SFormat(
      "update {0} set PhoneFileID = {1}, LocalFilePath = {2}, LocalFileTitle = {3},LocalFileName = "
      "{4},LocalDirPath = {5},FileSize = {6} where PhoneFileID = {1} and groupID = {7};",
      std::string(DBTableName), PhoneFileID, SystemTool::SqlText::Literal(LocalFilePath.ToString()), SystemTool::SqlText::Literal(LocalFileTitle),
      SystemTool::SqlText::Literal(LocalFileName), SystemTool::SqlText::Literal(LocalDirPath.ToString()), FileSize, groupID);
}

SystemTool::SqlStatement TLocalFileInfo::GetInsertStatement() const {
  // The text is built once, since only the table name goes into it; the values are bound at each
  // call in the order of the question marks.
  static const std::string sql = SFormat(
      "insert into {0} (  PhoneFileID, LocalFilePath, LocalFileTitle, LocalFileName, LocalDirPath, FileSize, "
      "groupID) values ( ?, ?, ?, ?, ?, ?, ?);",
      std::string(DBTableName));
  SystemTool::SqlStatement statement(sql);
  statement.Int(PhoneFileID).Text(LocalFilePath.ToString()).Text(LocalFileTitle).Text(LocalFileName);
  statement.Text(LocalDirPath.ToString()).Int(FileSize).Int(groupID);
  return statement;
}

SystemTool::SqlStatement TLocalFileInfo::GetUpdateStatement() const {
  static const std::string sql = SFormat(
      "update {0} set PhoneFileID = ?, LocalFilePath = ?, LocalFileTitle = ?,LocalFileName = ?,LocalDirPath = ?,"
      "FileSize = ? where PhoneFileID = ? and groupID = ?;",
      std::string(DBTableName));
  SystemTool::SqlStatement statement(sql);
  // PhoneFileID is bound twice, first as the new value and later as part of the key: eight values
  // for eight marks.
  statement.Int(PhoneFileID).Text(LocalFilePath.ToString()).Text(LocalFileTitle).Text(LocalFileName);
  statement.Text(LocalDirPath.ToString()).Int(FileSize).Int(PhoneFileID).Int(groupID);
  return statement;
}

// Ends in a space and has no where clause, so the caller appends its own condition.
std::string TLocalFileInfo::GetPartialSelect() {
  return SFormat(
      "select Id, PhoneFileID, LocalFilePath, LocalFileTitle, LocalFileName, LocalDirPath, FileSize from {0} ",
      std::string(DBTableName));
}

// Reads by position, so the order must match GetPartialSelect. The length test covers the indexes
// 0 to 6 used below, and number text that does not parse becomes 0.
bool TLocalFileInfo::FormattingTLocalFileInfo(const std::vector<std::string>& row) {
  if (row.size() < kSelectColumns) {
    OLOG_ERROR("local file row holds %1% of %2% columns", row.size(), kSelectColumns);
    return false;
  }
  Id = std::atoi(row[0].c_str());
  PhoneFileID = std::atoll(row[1].c_str());
  LocalFilePath = Path(row[2]);
  LocalFileTitle = row[3];
  LocalFileName = row[4];
  LocalDirPath = Path(row[5]);
  FileSize = std::atoll(row[6].c_str());
  return true;
}

}  // namespace TBackup
