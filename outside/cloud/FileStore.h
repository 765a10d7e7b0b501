#pragma once
// Files of the cloud disk by metaId: what the pre-upload announced, the parts and bytes that
// arrived, the thumbnail, and whether the file is complete.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <json/json.h>

namespace standin {
namespace cloud {

// Bytes are kept up to this size a file; larger files keep only their digest and size.
constexpr int64_t kKeptBytesLimit = 64LL * 1024 * 1024;

enum class FileState { Announced, AwaitingConfirm, Complete };

struct FilePart {
  std::string md5;
  std::string bytes;
  int64_t size = 0;
};

struct FileRecord {
  std::string metaId;
  std::string openId;
  Json::Value announced;  // the pre-upload body as it came
  std::string name;
  int64_t fileSize = 0;
  std::string checkSum;  // lower-case hex
  FileState state = FileState::Announced;
  bool bytesKept = false;
  std::string bytes;
  std::string md5;
  // The bytes as downloads serve them, shared with the answers on their way out, so that no copy
  // is made under the cloud's lock; taken again when md5 or size tell that bytes changed.
  mutable std::shared_ptr<const std::string> served;
  mutable std::string servedMd5;
  int64_t storedSize = 0;
  bool asParts = false;
  int64_t partSize = 0;
  std::map<int, FilePart> parts;
  bool hasThumb = false;
  std::string thumb;
  int64_t version = 0;
};

class FileStore {
 public:
  FileRecord& Create(const std::string& openId);
  FileRecord* Find(const std::string& metaId);
  const FileRecord* Find(const std::string& metaId) const;
  // A complete file of the account with this digest and size, for instant uploads.
  const FileRecord* FindComplete(const std::string& openId, const std::string& md5, int64_t size) const;
  bool IsComplete(const std::string& openId, const std::string& metaId) const;
  int64_t UsedSpace(const std::string& openId) const;
  void Erase(const std::string& metaId);
  // Stores whole content: bytes up to keptLimit, else only digest and size.
  static void StoreContent(FileRecord& record, const std::string& bytes, int64_t keptLimit = kKeptBytesLimit);
  static Json::Value Describe(const FileRecord& record);

 private:
  std::map<std::string, std::unique_ptr<FileRecord>> m_files;
};

}  // namespace cloud
}  // namespace standin
