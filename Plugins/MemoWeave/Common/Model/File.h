#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/IElement.h"

namespace SyncService {

// One cloud-disk file: the file behind a note resource or a document; one row of table File.
class File : public IElement {
 public:
  File();
  ~File() override;

  std::string GetReplaceSQL(SQLOperatorType op) override;
  SystemTool::SqlStatement GetReplaceStatement(SQLOperatorType op) override;
  std::string GetExists() override;
  std::string GetSetSQL(const std::string& column, const std::string& value, bool isString,
                        const std::string& extra) override;

  // A file that already has a cloud identifier; true when metaId has 32 characters.
  bool Init(const std::string& metaId, const std::string& uploadUrl, const std::string& path,
            const std::string& mimeType, NoteElementType ownerType);
  // A new file of an owner element (note resource or document) stored under baseDir.
  bool Init(const std::shared_ptr<IElement>& owner, const std::string& baseDir);
  // Location and cloud references from the owner, which says where its file goes (PlaceFile).
  // False (nothing changed) when there is no owner or a cloud-given name would not make a path
  // inside baseDir; an owner of a kind without files changes nothing but the meta type.
  bool UpdateData(const std::shared_ptr<IElement>& owner, const std::string& baseDir);
  // The name a file with the cloud's name is saved under, and the name of its thumbnail beside it.
  static std::string DiskName(const std::string& cloudName);
  static std::string ThumbName(const std::string& diskName);
  void PathtoName();
  void MIMEtoMetaType(const std::string& mime, int32_t& code);
  void ResetThumbWidthHeight();
  bool FormattingSelect(const std::vector<std::string>& row);

  static void GetClearSQL(std::string& out);
  std::string GetInitSQL(const std::string& guid);
  std::string GetData(const std::string& guid);
  std::string GetFileNameByGUIDSQL(const std::string& guid);
  std::string GetDeleteSQLGUID(const std::string& guid);
  bool GetConfirmUpload(std::string& out);
  bool GetSelectSQL(std::string& out, int64_t kind, const std::string& unused);

  // Reads thumbWidth and thumbHeight out of thumbStyle ("w270h480").
  void ThumbSizeFromStyle();

  NoteElementType ownerType = NoteElementType::Resource;
  int32_t status = 0;
  std::string path;
  std::string localPath;
  int32_t errorCode = 0;
  int64_t fileSize = 0;
  std::string checkSum;
  std::string checkSumVersion;
  int64_t fileCreateTime = 0;
  int32_t metaType = 99;
  int32_t hasThumb = 0;
  std::string mimeType;
  int32_t width = 0;
  int32_t height = 0;
  int32_t duration = 0;
  int32_t rotate = 0;
  std::string source;
  std::string category;
  int32_t relateFlag = 0;
  std::string requestFrom;
  std::string metaId;
  std::string uploadUrl;
  std::string thumbPath;
  std::string thumbCheckSum;
  std::string thumbCheckSumVersion;
  int32_t thumbWidth = 0;
  int32_t thumbHeight = 0;
  std::string name;
  int32_t partCount = 0;
  std::string thumbStyle;
  std::string folderPath = " ";
  // The file's path on the cloud disk, from the pre-upload answer; memory only.
  std::string absolutePath;

 private:
  void SetFixedValues();
};

}  // namespace SyncService
