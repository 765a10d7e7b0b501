#pragma once
// One photo or video on the phone, as its album page lists it, and one row of BackInfoItemData:
// one row per item and album it is saved under (phone_id with logical_group_id).
#include <string>
#include <vector>

#include "base/SqlStatement.h"

namespace Json {
class Value;
}

namespace TBackup {

class BackInfoItemData;
using BackInfoItemList = std::vector<BackInfoItemData*>;

class BackInfoItemData {
 public:
  static constexpr const char* DBTableName = "BackInfoItemData";
  static constexpr const char* DBPhoneID = "phone_id";
  // Columns of GetPartialSelect.
  static constexpr std::size_t kSelectColumns = 25;

  BackInfoItemData();
  virtual ~BackInfoItemData() = default;

  virtual bool Formatting(Json::Value& item);
  virtual std::string GetInsertSQL();
  virtual std::string GetUpdateSQL();
  virtual std::string GetPartialSelect();
  // A row shorter than the select is refused.
  virtual bool FormattringBackInfoItemData(const std::vector<std::string>& row);
  virtual bool IsFind(BackInfoItemList& items);

  void Init();
  void SetGroupInfo(long long logicalGroupId, const std::string& logicalGroupName);
  bool Equals(const BackInfoItemData* other) const;
  void Copy(const BackInfoItemData* other);
  bool IsRenameFolder(const BackInfoItemData* other) const;
  bool IsRenameFile(const BackInfoItemData* other) const;
  std::string ToString();
  // The insert and the update as bound statements: the same rows as GetInsertSQL and
  // GetUpdateSQL, no value written into the text.
  SystemTool::SqlStatement GetInsertStatement() const;
  SystemTool::SqlStatement GetUpdateStatement() const;

  int Id;
  long long phone_id;
  long long duration;
  std::string mimeType;
  int camera_refocus;
  std::string resolution;
  std::string owner_package_name;
  long long date_modified;
  std::string display_name;
  long long datetaken;
  std::string data;
  long long size;
  std::string title;
  long long group_id;
  long long date_added;
  long long group_index;
  std::string live_photo;
  int fullview;
  std::string bucket_id;
  std::string volume_name;
  std::string relative_path;
  std::string virtual_video_id;
  int media_type;
  std::string bucket_display_name;
  int phone_file_deleted;
  long long logical_group_id;
  std::string logical_group_name;

 private:
  void BindFields(SystemTool::SqlStatement& statement, bool withGroupId) const;
};

}  // namespace TBackup
