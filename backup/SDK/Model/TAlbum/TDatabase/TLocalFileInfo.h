#pragma once
// One file the backup saved on the computer, and one row of LocalFileInfo: one row per phone item
// and album it is saved under (PhoneFileID with groupID).
#include <string>
#include <vector>

#include "backup/SDK/Common/Path.h"
#include "base/SqlStatement.h"

namespace TBackup {

class TLocalFileInfo {
 public:
  static constexpr const char* DBTableName = "LocalFileInfo";
  static constexpr const char* DBPhoneFileID = "PhoneFileID";
  // Columns of GetPartialSelect.
  static constexpr std::size_t kSelectColumns = 7;

  TLocalFileInfo();
  virtual ~TLocalFileInfo() = default;

  virtual std::string GetInsertSQL();
  virtual std::string GetUpdateSQL();
  virtual std::string GetPartialSelect();
  // A row shorter than the select is refused.
  virtual bool FormattingTLocalFileInfo(const std::vector<std::string>& row);

  // The insert and the update as bound statements: the same rows as GetInsertSQL and
  // GetUpdateSQL, no value written into the text.
  SystemTool::SqlStatement GetInsertStatement() const;
  SystemTool::SqlStatement GetUpdateStatement() const;

  void Init();
  void Init(long long phoneFileId, const Path& localFilePath, const std::string& title, const std::string& fileName,
            const Path& localDirPath, long long fileSize, bool folderItem);
  // Every field but groupID.
  void Copy(const TLocalFileInfo* other);
  bool FileIntegrityCheck(bool log);
  // Moves the record (not the file) to a free name after a rename on the phone; false only for a
  // file name that cannot stand as one path element.
  bool LocalFileRename();
  bool RefreshFileSize();
  bool IsFolderItem() const { return m_folderItem; }
  void SetFolderItem(bool value) { m_folderItem = value; }

  int Id = 0;
  long long PhoneFileID = 0;
  Path LocalFilePath;
  std::string LocalFileTitle;
  std::string LocalFileName;
  Path LocalDirPath;
  long long FileSize = 0;
  long long groupID = 0;

 private:
  bool m_folderItem = false;
};

}  // namespace TBackup
