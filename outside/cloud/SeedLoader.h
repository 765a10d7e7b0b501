#pragma once
// Reads a seed document into a running stand-in cloud.
//
// {"accounts": [{"openId", "token", "totalSpace"?, "config"? (object), "homeFunSort"? (array),
//   "files"? [{"id", "name", "text" | "base64", "metaType"?, "mimeType"?, "thumbBase64"?}],
//   "noteBooks"?, "notes"? (each may hold "content"), "tags"?, "resources"?, "toDos"?, "documents"?,
//   "albumSpace"?, "albums"? [album records], "items"? [item records with "path", "size" and
//   "contentSeed", or "text"], "calendars"?, "events"? [calendar records: "guid"?, "localId",
//   "localVersion", "contentHash", "status"?, "lastUpdate"?, "moduleData" (object or text)]}]}
// An item's "folderId" of "@album:<folderId of the seed>" names an album of the same seed.
// In element objects the text "@file:<id>" becomes that file's metaId and "@fileService" the
// file service address, so a seed is loaded after the cloud started; "@daysAgo:<days>" becomes
// the time that many whole days before the load, in milliseconds (a recycle-bin entry the clients
// keep only while it is young enough).
#include <json/json.h>

#include <map>
#include <string>

namespace standin {
namespace cloud {

class AlbumCloud;
class CalendarCloud;
class StandinCloud;

class SeedLoader {
 public:
  // Either cloud may be absent; a seed that names what an absent one serves is refused.
  SeedLoader(StandinCloud* cloud, AlbumCloud* album, CalendarCloud* calendar = nullptr)
      : m_cloud(cloud), m_album(album), m_calendar(calendar) {}
  bool Load(const Json::Value& seed, std::string* error);

 private:
  bool LoadAccount(const Json::Value& account, std::string* error);
  // The first reference that does not read goes into bad.
  Json::Value Resolve(const Json::Value& value, std::string& bad) const;

  bool LoadAlbum(const std::string& openId, const Json::Value& account, std::string* error);
  bool LoadCalendar(const std::string& openId, const Json::Value& account, std::string* error);

  StandinCloud* m_cloud;
  AlbumCloud* m_album;
  CalendarCloud* m_calendar;
  std::map<std::string, std::string> m_albumIds;  // seed folderId -> folderId
  std::map<std::string, std::string> m_fileIds;  // seed id -> metaId
};

}  // namespace cloud
}  // namespace standin
