/*
 * Holds the file records of all accounts in one map by metaId and answers questions about them by
 * account. Create adds an Announced record that the caller fills in, StoreContent later gives it
 * bytes and digest, and the caller then moves its state on. Instant-upload matches and used space
 * count Complete records alone.
 */
#include "outside/cloud/FileStore.h"

#include "outside/cloud/CloudJson.h"

namespace standin {
namespace cloud {

namespace {
// The only length a document's file takes for its cloud identifier.
constexpr std::size_t kMetaIdLength = 32;
}

FileRecord& FileStore::Create(const std::string& openId) {
  std::string metaId;
  // Draws again while the identifier is taken, so that an existing record is not replaced.
  do {
    metaId = RandomHex(kMetaIdLength);
  } while (m_files.count(metaId));
  std::unique_ptr<FileRecord> record(new FileRecord);
  record->metaId = metaId;
  record->openId = openId;
  // The record lives on the heap behind its pointer, so this reference outlasts the move and later
  // insertions; it ends with Erase.
  FileRecord& ref = *record;
  m_files[metaId] = std::move(record);
  return ref;
}

FileRecord* FileStore::Find(const std::string& metaId) {
  auto it = m_files.find(metaId);
  return it == m_files.end() ? nullptr : it->second.get();
}

const FileRecord* FileStore::Find(const std::string& metaId) const {
  auto it = m_files.find(metaId);
  return it == m_files.end() ? nullptr : it->second.get();
}

const FileRecord* FileStore::FindComplete(const std::string& openId, const std::string& md5, int64_t size) const {
  for (const auto& kv : m_files) {
    const FileRecord& f = *kv.second;
    // The given digest may be in upper case, as it is lowered before comparing. Among equal files
    // the one with the lowest metaId wins.
    if (f.openId == openId && f.state == FileState::Complete && f.md5 == Lower(md5) && f.storedSize == size) return &f;
  }
  return nullptr;
}

bool FileStore::IsComplete(const std::string& openId, const std::string& metaId) const {
  const FileRecord* f = Find(metaId);
  return f && f->openId == openId && f->state == FileState::Complete;
}

int64_t FileStore::UsedSpace(const std::string& openId) const {
  int64_t used = 0;
  // Two complete files with the same content count twice; one awaiting confirmation counts
  // nothing.
  for (const auto& kv : m_files)
    if (kv.second->openId == openId && kv.second->state == FileState::Complete) used += kv.second->storedSize;
  return used;
}

void FileStore::Erase(const std::string& metaId) { m_files.erase(metaId); }

void FileStore::StoreContent(FileRecord& record, const std::string& bytes, int64_t keptLimit) {
  record.md5 = Md5Hex(bytes);
  record.storedSize = static_cast<int64_t>(bytes.size());
  // A file of exactly the limit is still kept. Digest and size come from the full bytes either
  // way, and state and version are left to the caller.
  record.bytesKept = record.storedSize <= keptLimit;
  record.bytes = record.bytesKept ? bytes : std::string();
}

Json::Value FileStore::Describe(const FileRecord& record) {
  Json::Value v(Json::objectValue);
  v["metaId"] = record.metaId;
  v["openId"] = record.openId;
  v["name"] = record.name;
  v["fileSize"] = static_cast<Json::Int64>(record.fileSize);
  v["checkSum"] = record.checkSum;
  v["state"] = record.state == FileState::Complete ? "complete"
               : record.state == FileState::AwaitingConfirm ? "awaitingConfirm" : "announced";
  v["md5"] = record.md5;
  v["storedSize"] = static_cast<Json::Int64>(record.storedSize);
  v["bytesKept"] = record.bytesKept;
  v["asParts"] = record.asParts;
  v["partSize"] = static_cast<Json::Int64>(record.partSize);
  Json::Value parts(Json::objectValue);
  // JSON member names are texts, so part 0 is listed under "0"; only digests are shown, not bytes.
  for (const auto& p : record.parts) parts[std::to_string(p.first)] = p.second.md5;
  v["parts"] = parts;
  v["hasThumb"] = record.hasThumb;
  v["thumbMd5"] = record.hasThumb ? Md5Hex(record.thumb) : std::string();
  v["version"] = static_cast<Json::Int64>(record.version);
  return v;
}

}  // namespace cloud
}  // namespace standin
