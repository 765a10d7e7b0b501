#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace SyncService {

class File;
class FileDBModulePrivate;

// Table module of table File.
class FileDBModule {
 public:
  FileDBModule();
  virtual ~FileDBModule();
  FileDBModule(const FileDBModule&) = delete;
  FileDBModule& operator=(const FileDBModule&) = delete;

  bool InitDB();
  bool GetFileByFileGUID(const std::string& guid, const std::shared_ptr<File>& file);
  bool GetFileDefaultResource(std::list<std::shared_ptr<File>>& files);
  bool FileSetStatus(const std::string& guid, int32_t status);
  bool RefreshStatusandCloudDiskInformation(const std::shared_ptr<File>& file);
  bool WriteCloudElementLocally(const std::shared_ptr<File>& file);
  bool DeleteFileRecord(const std::string& guid);
  bool SetFolderPath(const std::string& guid, const std::string& folderPath);
  // The statement SetFolderPath runs.
  static std::string SetFolderPathSql(const std::string& guid, const std::string& folderPath);

  // Digest pairs (picture, thumbnail) of the default note pictures that ship with the plug-in.
  static const char* const kDefaultPictureDigests[5][2];

 private:
  std::unique_ptr<FileDBModulePrivate> d;
};

}  // namespace SyncService
