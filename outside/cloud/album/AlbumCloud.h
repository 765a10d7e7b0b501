#pragma once
// The stand-in of the maker's album cloud on 127.0.0.1: the album API under "/talbum/" and its
// storage server under "/astore/", alone on a loopback server of its own or hosted by a
// StandinCloud on its address. Tests seed it, script faults per path, edit as another client
// and read the requests and the stored state.
#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outside/cloud/FaultTable.h"
#include "outside/cloud/RecordedCloud.h"
#include "outside/cloud/StandinCloud.h"

namespace standin {
namespace cloud {

class AccountTable;

class AlbumCloud final : public RecordedCloud {
 public:
  // The bytes of seeded and uploaded items go to a spool folder made inside spoolParent (empty:
  // TMPDIR, else /tmp) when the first of them comes, and removed with the cloud: a test hands in
  // its own folder, so a run that is killed leaves the spool there and nowhere else.
  explicit AlbumCloud(const std::string& spoolParent = std::string());
  ~AlbumCloud();
  AlbumCloud(const AlbumCloud&) = delete;
  AlbumCloud& operator=(const AlbumCloud&) = delete;

  // Alone: listens on 127.0.0.1, an ephemeral port by default. False when it cannot, or when a
  // StandinCloud hosts it.
  bool Start(unsigned short port = 0);
  void Stop();
  unsigned short Port() const;
  std::string BaseUrl() const;     // the album API's address, the clients' server base URL
  std::string StorageUrl() const;  // BaseUrl() + "/astore", handed out as "domainUrl" and "uploadUrl"

  // Seeding. An account's album data starts empty.
  void AddAccount(const std::string& openId, const std::string& token, int64_t totalSpace = -1);
  // An item as the feed lists it, taking the next item version. Its bytes come from "path" (a
  // file served in place), "size" with "contentSeed" (made up in the spool folder) or "text";
  // "thumbText", when given, is its thumbnail at every size.
  // The metaId ("metaId" or a new one); empty with a reason when it does not seed.
  std::string SeedItem(const std::string& openId, const Json::Value& item, std::string* error = nullptr);
  // An album as the feed lists it, taking the next album version; its folderId, empty when the
  // account is unknown.
  std::string SeedAlbum(const std::string& openId, const Json::Value& album);
  // Seeds from the "albums" and "items" of each account of a seed document.
  bool LoadSeed(const Json::Value& seed, std::string* error);

  // Another client: runs one album API request of the account now and gives its envelope.
  Json::Value Commit(const std::string& openId, const std::string& path, const Json::Value& body);
  // The same, right after the n-th request (counted from now) to triggerPath has been answered.
  void CommitAfter(const std::string& triggerPath, int n, const std::string& openId, const std::string& path,
                   const Json::Value& body);

  // Faults for the next `times` requests of path (all when times < 0); a path ending in "/"
  // covers every path below it.
  void SetFault(const std::string& path, const CloudFault& fault, int times = -1);
  void ClearFaults();

  // Knobs.
  void SetLoginRefusalCode(int code);  // the code of an unknown login: 20005, or 401
  void SetPartSize(int64_t bytes);     // uploads above it go in parts of it
  void SetThumbNeeded(bool on);        // pre-uploads ask for a thumbnail
  void SetStaleCheck(bool on);         // edits naming an older version are refused
  void SetJobPolls(int polls, int64_t waitMs);  // progress polls a job stays unfinished, and the wait it suggests
  void SetStsLifetimeMs(int64_t ms);
  void ExpireStsTokens();
  void SetServerTime(int64_t ms);      // "serverTime" of getCfg.do and the item feed; 0: the clock
  void SetCleanCycle(int days);
  void SetQuota(const std::string& openId, int64_t totalSpace);

  // Reading (the requests and spans come from RecordedCloud).
  Json::Value Item(const std::string& openId, const std::string& metaId) const;  // null when unknown
  std::string ItemFile(const std::string& openId, const std::string& metaId) const;
  Json::Value Album(const std::string& openId, const std::string& folderId) const;
  std::vector<std::string> ItemIds(const std::string& openId) const;
  std::vector<std::string> AlbumIds(const std::string& openId) const;
  int64_t LastItemVersion(const std::string& openId) const;
  int64_t LastAlbumVersion(const std::string& openId) const;
  int64_t Index(const std::string& openId) const;
  bool UploadOpen(const std::string& openId, const std::string& metaId) const;
  std::string SpoolDir() const;  // empty until it holds a file

  // Called with one line per answered request: method, path, masked query, account, body
  // length and status. Login and STS tokens never appear.
  void SetRequestLog(std::function<void(const std::string&)> log);

  class Impl;

 private:
  friend class StandinCloud;
  // Serves on the host's server with the host's sign-ins.
  void Mount(StandinServer& server, std::shared_ptr<AccountTable> logins);
  StandinServer* Server() const override;

  std::unique_ptr<Impl> m_impl;
};

}  // namespace cloud
}  // namespace standin
