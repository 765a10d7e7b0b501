#pragma once
// What the stand-in album cloud keeps, under one lock: per account the items with their change
// log, the albums with theirs, the order index, the quota and the uploads under way; for all
// accounts the STS tokens, the jobs, the spool folder and the behaviour knobs.
#include <json/json.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/cloud/AccountTable.h"
#include "outside/cloud/TokenTable.h"

namespace standin {
namespace cloud {

// Codes of the album cloud that the clients act on, and the stand-in's own refusals.
constexpr int kAlbumLoginRefused = 20005;
constexpr int kAlbumStsRefused = 20006;
constexpr int kAlbumAwaitConfirm = 25999;
constexpr int kAlbumPartsPending = 26004;
constexpr int kAlbumStaleVersion = 10006;  // ours: the edit names an older version than the cloud's

// Item states of the feed: 2 in an album, 3 and 4 in the trash, 5 and 6 removed.
constexpr int kItemInAlbum = 2;
constexpr int kItemTrashed = 4;
constexpr int kItemRemoved = 5;
constexpr int kItemRemovedToo = 6;

constexpr int64_t kDefaultAlbumSpace = 10LL * 1024 * 1024 * 1024;
constexpr int64_t kDefaultAlbumPartSize = 8LL * 1024 * 1024;
constexpr int64_t kDefaultStsLifetimeMs = 3600000;
constexpr int kDefaultJobPolls = 1;
constexpr int64_t kDefaultJobWaitMs = 50;
constexpr int kDefaultCleanCycle = 30;

// One change log: every change takes the next version, and an element is listed once, at the
// version of its last change.
struct ChangeLog {
  int64_t last = 0;
  std::map<int64_t, std::string> byVersion;  // version -> id
  std::map<std::string, int64_t> versionOf;

  int64_t Touch(const std::string& id);
  // One page after `asked`: at most length ids that `listed` accepts, ascending. preVersion is
  // the last listed version (asked when none), hasMore whether an accepted one remains.
  template <typename Accept>
  std::vector<std::string> Page(int64_t asked, int length, Accept listed, int64_t& preVersion, bool& hasMore) const {
    std::vector<std::string> ids;
    preVersion = asked;
    hasMore = false;
    for (auto it = byVersion.upper_bound(asked); it != byVersion.end(); ++it) {
      if (!listed(it->second)) continue;
      if (static_cast<int>(ids.size()) >= length) {
        hasMore = true;
        break;
      }
      ids.push_back(it->second);
      preVersion = it->first;
    }
    return ids;
  }
};

struct AlbumItem {
  Json::Value meta;    // the feed record, "version" and "status" included
  std::string file;    // the bytes: a spool file, or a seeded file served in place
  bool ownFile = true;  // a spool file of ours, removed with the cloud
  int64_t size = 0;
  std::string md5;     // lower-case hex
  std::string thumb;   // an uploaded thumbnail; empty: one is made up from the metaId
};

struct PendingUpload {
  std::string metaId;
  std::string openId;
  Json::Value announced;  // the pre-upload body
  int64_t fileSize = 0;
  std::string checkSum;
  int64_t partSize = 0;
  int partsCount = 1;
  std::map<int, std::string> parts;  // index -> md5 of the part as stored
  bool wholeStored = false;
  std::string file;
  std::string thumb;
};

struct AlbumJob {
  std::string openId;
  std::string path;   // the request that started it
  Json::Value body;
  int pollsLeft = 0;
  int64_t waitMs = 0;
  bool done = false;
  Json::Value sucList{Json::arrayValue};
};

struct AlbumAccount {
  std::string openId;
  std::map<std::string, AlbumItem> items;    // metaId -> item
  std::map<std::string, Json::Value> albums;  // folderId -> record, "version" an integer here
  ChangeLog itemLog;
  ChangeLog albumLog;
  int64_t index = 0;
  int64_t totalSpace = kDefaultAlbumSpace;
  std::map<std::string, PendingUpload> uploads;  // metaId -> upload

  int64_t UsedSpace() const;
  // A live item with this content, for uploads the cloud can skip.
  const AlbumItem* FindContent(const std::string& md5, int64_t size) const;
};

struct AlbumModel {
  std::mutex lock;
  std::shared_ptr<AccountTable> logins = std::make_shared<AccountTable>();
  std::map<std::string, std::unique_ptr<AlbumAccount>> accounts;
  TokenTable tokens;
  std::map<std::string, AlbumJob> jobs;  // task id -> job
  std::string spoolParent;  // where the spool folder is made; empty: TMPDIR, else /tmp
  std::string spoolDir;     // made with the first file it holds
  int64_t spoolSerial = 0;
  std::string baseUrl;  // the album API's address; the storage server is below "/astore"

  // Knobs.
  int loginRefusalCode = kAlbumLoginRefused;
  int64_t partSize = kDefaultAlbumPartSize;
  bool thumbNeeded = true;
  bool staleCheck = true;
  int jobPolls = kDefaultJobPolls;
  int64_t jobWaitMs = kDefaultJobWaitMs;
  int64_t stsLifetimeMs = kDefaultStsLifetimeMs;
  int64_t serverTimeMs = 0;  // 0: the real clock
  int cleanCycle = kDefaultCleanCycle;

  // The account's album data, made on first use; null when openId names no account.
  AlbumAccount* Account(const std::string& openId);
  std::string StorageUrl() const;
  int64_t ServerTime() const;
  // A new empty file in the spool folder, made first when there is none; its name is ours, never
  // a client's. Empty when no folder can be made.
  std::string NewSpoolFile();

  // Stores item as the account's change: fills the keys the feed lists, takes the next version.
  void PutItem(AlbumAccount& account, AlbumItem item);
  // Records a change of an item or album already stored: the next version, modifiedTime now.
  void TouchItem(AlbumAccount& account, AlbumItem& item);
  void TouchAlbum(AlbumAccount& account, Json::Value& album);
  Json::Value NewAlbum(AlbumAccount& account, const Json::Value& fields);
  // Makes the item of a finished upload (status 2, the next version) and forgets the upload;
  // the item's version.
  int64_t FinishUpload(AlbumAccount& account, const std::string& metaId, const std::string& md5);
};

// Every key of the item feed, with the value an item lacks it with.
Json::Value ItemDefaults();
// A version as a client sent it: a JSON integer or a text of decimal digits; false otherwise.
bool ReadVersion(const Json::Value& value, int64_t& version);
// The MD5 of a file in lower-case hex, read in pieces; empty when it cannot be read.
std::string FileMd5(const std::string& path);
// Writes size bytes made from seed to path, in pieces; false when it cannot.
bool WriteSeededContent(const std::string& path, int64_t size, uint64_t seed);

}  // namespace cloud
}  // namespace standin
