/*
 * Keeps each account's album data and turns what clients send into feed records. Items and albums
 * pass through ChangeLog::Touch when they are stored or changed, so each change gets a version of
 * its own and a feed can be paged by it. An upload under way stays in uploads until FinishUpload
 * turns it into an item by way of PutItem. Nothing here takes the model's lock, so a caller has to
 * hold it during a call and while it uses a returned pointer.
 */
#include "outside/cloud/album/AlbumModel.h"

#include "outside/cloud/CloudJson.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace standin {
namespace cloud {

namespace {

constexpr std::size_t kPieceBytes = 1024 * 1024;

bool IsLive(const AlbumItem& item) {
  const int status = item.meta["status"].asInt();
  return status != kItemRemoved && status != kItemRemovedToo;
}

}  // namespace

// Drops the id's earlier entry first, so a feed lists it once, at its newest place. With a at 1
// and b at 2, touching a leaves 2 -> b and 3 -> a, and a client that asks after 2 gets only a.
int64_t ChangeLog::Touch(const std::string& id) {
  auto old = versionOf.find(id);
  if (old != versionOf.end()) byVersion.erase(old->second);
  ++last;
  byVersion[last] = id;
  versionOf[id] = last;
  return last;
}

// Trashed items still take up space; only the two removed states free it. Uploads under way are
// not counted.
int64_t AlbumAccount::UsedSpace() const {
  int64_t used = 0;
  for (const auto& kv : items)
    if (IsLive(kv.second)) used += kv.second.size;
  return used;
}

// Compares size as well as digest, over all live items in metaId order. The pointer leads into the
// items map and is good only while that item stays there.
const AlbumItem* AlbumAccount::FindContent(const std::string& md5, int64_t size) const {
  for (const auto& kv : items)
    if (IsLive(kv.second) && kv.second.md5 == md5 && kv.second.size == size) return &kv.second;
  return nullptr;
}

AlbumAccount* AlbumModel::Account(const std::string& openId) {
  auto it = accounts.find(openId);
  if (it != accounts.end()) return it->second.get();
  if (openId.empty() || !logins->Has(openId)) return nullptr;
  // The slot is made only after the sign-in check, because the [] inserts: an unknown openId would
  // otherwise leave a null entry that loops over accounts dereference. The unique_ptr keeps the
  // account's address fixed while the map grows.
  std::unique_ptr<AlbumAccount>& slot = accounts[openId];
  slot.reset(new AlbumAccount);
  slot->openId = openId;
  return slot.get();
}

std::string AlbumModel::StorageUrl() const { return baseUrl + "/astore"; }

int64_t AlbumModel::ServerTime() const { return serverTimeMs != 0 ? serverTimeMs : NowMs(); }

std::string AlbumModel::NewSpoolFile() {
  if (spoolDir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = !spoolParent.empty() ? spoolParent : tmp && *tmp ? std::string(tmp) : std::string("/tmp");
    pattern += "/album-spool-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer. spoolDir
    // is set only on success, so a later call tries again.
    if (!::mkdtemp(&pattern[0])) return std::string();  // no spool folder: nothing can be stored
    spoolDir = pattern;
  }
  // The serial only goes up, so no two files of one model share a name.
  const std::string path = spoolDir + "/item-" + std::to_string(++spoolSerial);
  std::ofstream(path, std::ios::binary | std::ios::trunc);
  return path;
}

// Doubles as the schema for PutItem: a key missing here is dropped from the record, and the type
// of the default decides which values are accepted. Changing a 0 to 0.0 would change what clients
// may send.
Json::Value ItemDefaults() {
  Json::Value d(Json::objectValue);
  for (const char* text : {"userId", "clientPath", "fileName", "clientPathAlias", "mediaFormat", "deviceModel",
                           "dimension", "metaId", "thumbnail", "groupId", "livePhotoHash", "clientBucketDisplayName",
                           "geoHash", "domainUrl", "folderId", "clientSource"})
    d[text] = "";
  for (const char* number : {"mediaType", "width", "height", "status", "thumbnailSize", "forShare", "indexInGroup",
                             "groupType", "orientation", "fullView", "isLivePhoto", "facing", "classification",
                             "cameraRefocus", "storeType", "clientPathMode"})
    d[number] = 0;
  for (const char* wide : {"duration", "clientCreateTime", "version", "clientBucketId", "createTime", "modifiedTime"})
    d[wide] = static_cast<Json::Int64>(0);
  d["longitude"] = 0.0;
  d["latitude"] = 0.0;
  d["damaged"] = false;
  d["extAttrMap"] = Json::Value(Json::objectValue);
  return d;
}

// Rebuilds the record from the defaults instead of storing the client's JSON, so a missing,
// unknown or wrongly typed key cannot reach the feed.
void AlbumModel::PutItem(AlbumAccount& account, AlbumItem item) {
  Json::Value meta = ItemDefaults();
  for (const auto& name : item.meta.getMemberNames()) {
    if (!meta.isMember(name)) continue;
    const Json::Value& given = item.meta[name];
    Json::Value& slot = meta[name];
    const Json::ValueType kind = slot.type();
    if (kind == Json::stringValue && given.isString()) slot = given;
    else if (kind == Json::booleanValue && given.isBool()) slot = given;
    else if (kind == Json::realValue && given.isNumeric() && !given.isBool()) slot = given.asDouble();
    else if (kind == Json::intValue && given.isInt64() && !given.isBool()) slot = static_cast<Json::Int64>(given.asInt64());
  }
  // Texts the feed carries as texts even when a client sent a number.
  if (item.meta["clientSource"].isIntegral()) meta["clientSource"] = std::to_string(item.meta["clientSource"].asInt64());
  if (item.meta["groupId"].isIntegral()) meta["groupId"] = std::to_string(item.meta["groupId"].asInt64());
  // The loop above has no case for objects, so the map is copied here.
  if (item.meta["extAttrMap"].isObject()) meta["extAttrMap"] = item.meta["extAttrMap"];
  if (meta["status"].asInt() == 0) meta["status"] = kItemInAlbum;
  const int64_t now = NowMs();
  if (meta["createTime"].asInt64() == 0) meta["createTime"] = static_cast<Json::Int64>(now);
  // Set even when the client sent a value, as are userId and domainUrl; createTime is kept if
  // given.
  meta["modifiedTime"] = static_cast<Json::Int64>(now);
  meta["userId"] = account.openId;
  meta["domainUrl"] = StorageUrl();
  Json::Value storage(Json::objectValue);
  storage["storageId"] = meta["metaId"];
  storage["storeUnitId"] = "standin";
  storage["totalSize"] = static_cast<Json::Int64>(item.size);
  // Rounds up: 20 MiB in parts of 8 MiB gives 3, an empty item 0. It uses the present part size,
  // not the one the upload was announced with.
  storage["partsCount"] = static_cast<int>(partSize > 0 ? (item.size + partSize - 1) / partSize : 1);
  storage["partSize"] = static_cast<Json::Int64>(partSize);
  storage["singleFilePartCheckSum"] = item.md5;
  storage["multiFilePartsCheckSum"] = "";
  storage["checkSumVersion"] = "1";
  storage["storeType"] = 0;
  storage["delete"] = false;
  meta["storage"] = storage;
  const std::string metaId = meta["metaId"].asString();
  // Taken last, once the metaId is settled, since the log files the change under that id.
  meta["version"] = static_cast<Json::Int64>(account.itemLog.Touch(metaId));
  item.meta = meta;
  account.items[metaId] = std::move(item);
}

void AlbumModel::TouchItem(AlbumAccount& account, AlbumItem& item) {
  item.meta["modifiedTime"] = static_cast<Json::Int64>(NowMs());
  item.meta["version"] = static_cast<Json::Int64>(account.itemLog.Touch(item.meta["metaId"].asString()));
}

void AlbumModel::TouchAlbum(AlbumAccount& account, Json::Value& album) {
  album["modifiedTime"] = static_cast<Json::Int64>(NowMs());
  album["version"] = static_cast<Json::Int64>(account.albumLog.Touch(album["folderId"].asString()));
}

// A requested folderId is kept only when it is free; otherwise a random one takes its place, so an
// existing album is never overwritten. Callers must read the id from the returned copy.
Json::Value AlbumModel::NewAlbum(AlbumAccount& account, const Json::Value& fields) {
  Json::Value album(Json::objectValue);
  std::string folderId = TextOf(fields, "folderId");
  if (folderId.empty() || account.albums.count(folderId)) folderId = RandomHex(24);
  album["folderId"] = folderId;
  album["folderName"] = TextOf(fields, "folderName");
  album["clientPath"] = TextOf(fields, "clientPath");
  album["status"] = static_cast<int>(Int64Of(fields, "status", 0));
  album["createTime"] = static_cast<Json::Int64>(NowMs());
  album["clientPathMode"] = static_cast<int>(Int64Of(fields, "clientPathMode", 0));
  album["clientBucketId"] = static_cast<Json::Int64>(Int64Of(fields, "clientBucketId", 0));
  album["clientBucketDisplayName"] = TextOf(fields, "clientBucketDisplayName");
  TouchAlbum(account, album);
  account.albums[folderId] = album;
  return album;
}

// The upload must exist, as at() throws otherwise. Everything needed is copied out before the
// erase, and the file keeps its place in the spool folder: only its path moves to the item.
int64_t AlbumModel::FinishUpload(AlbumAccount& account, const std::string& metaIdRef, const std::string& md5) {
  const std::string metaId = metaIdRef;  // the caller may pass the upload's own text
  PendingUpload& upload = account.uploads.at(metaId);
  AlbumItem item;
  item.meta = upload.announced;
  item.meta["metaId"] = upload.metaId;
  item.meta["status"] = kItemInAlbum;
  item.file = upload.file;
  item.size = upload.fileSize;
  item.md5 = md5;
  item.thumb = upload.thumb;
  account.uploads.erase(metaId);  // upload is gone from here on
  PutItem(account, std::move(item));
  return account.items.at(metaId).meta["version"].asInt64();
}

bool ReadVersion(const Json::Value& value, int64_t& version) {
  if (value.isInt64()) {
    version = value.asInt64();
    return true;
  }
  if (!value.isString()) return false;
  const std::string text = value.asString();
  // 18 digits always fit an int64_t, so stoll below cannot overflow. A sign is refused in a text,
  // though a negative JSON integer passes.
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  version = std::stoll(text);
  return true;
}

std::string FileMd5(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  Poco::MD5Engine md5;
  std::vector<char> piece(kPieceBytes);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    // The last read usually comes up short and fails the stream, yet its bytes still count, so
    // gcount decides and not the stream state. An empty file gives the MD5 of no bytes, not an
    // empty text.
    if (in.gcount() > 0) md5.update(piece.data(), static_cast<unsigned>(in.gcount()));
  }
  return Poco::DigestEngine::digestToHex(md5.digest());
}

bool WriteSeededContent(const std::string& path, int64_t size, uint64_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  // The + 1 makes seed 0 start from 1; xorshift never leaves a state of 0 and would write only
  // zeros.
  uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  std::vector<char> piece(kPieceBytes);
  for (int64_t written = 0; written < size && out;) {
    const std::size_t n = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(piece.size()), size - written));
    for (std::size_t i = 0; i < n; i += 8) {
      // xorshift64: cheap, and the same bytes for the same seed on every run
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      // Takes the low byte first, so the content does not depend on the host's byte order. The
      // inner bound cuts the last word: for 10 bytes the second word gives 2.
      for (std::size_t b = 0; b < 8 && i + b < n; ++b) piece[i + b] = static_cast<char>(state >> (8 * b));
    }
    out.write(piece.data(), static_cast<std::streamsize>(n));
    written += static_cast<int64_t>(n);
  }
  return static_cast<bool>(out);
}

}  // namespace cloud
}  // namespace standin
