#pragma once
// The stand-in of the maker's cloud on 127.0.0.1: the business server, the cloud disk's meta
// service and its file service, over one loopback HTTP server. Tests seed it, script faults
// per path, commit as another client and read the requests and the stored state.
#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outside/cloud/FaultTable.h"
#include "outside/cloud/PollingRoutes.h"
#include "outside/standin/StandinServer.h"

namespace standin {
namespace cloud {

// One request as it arrived, with its body read as JSON where it is JSON.
struct CloudRequest {
  std::string method;
  std::string path;
  std::string query;
  HeaderList headers;
  std::string body;
  bool isJson = false;
  Json::Value json;

  std::string Header(const std::string& name) const;
  // Percent-decoded, "+" read as a blank.
  std::string QueryValue(const std::string& key) const;
};

CloudRequest ToCloudRequest(const Request& request);

// When the stand-in had read one request whole and when its answer was handed to the socket.
struct ServedSpan {
  std::string path;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point end;
};

class AlbumCloud;
class CalendarCloud;

class StandinCloud {
 public:
  StandinCloud();
  ~StandinCloud();
  StandinCloud(const StandinCloud&) = delete;
  StandinCloud& operator=(const StandinCloud&) = delete;

  // Listens on 127.0.0.1, an ephemeral port by default. False when it cannot.
  bool Start(unsigned short port = 0);
  // Stops at once: answers waiting on a scripted delay are dropped.
  void Stop();
  unsigned short Port() const;
  std::string BaseUrl() const;         // the cloud host address the clients are given
  std::string FileServiceUrl() const;  // BaseUrl() + "/fs", handed out as "uploadUrl"

  // Seeding.
  void AddAccount(const std::string& openId, const std::string& token, int64_t totalSpace = -1);
  // Stores an element as one change of the account (it takes the next USN, returned; -1 for an
  // unknown account, sync type or an element without "guid"). A note may carry "content".
  int64_t SeedElement(const std::string& openId, int syncType, const std::string& kind, const Json::Value& element);
  // A complete file of the account; its metaId, empty for an unknown account.
  std::string SeedFile(const std::string& openId, const std::string& name, const std::string& bytes,
                       int metaType = 0, const std::string& mimeType = std::string(),
                       const std::string& thumb = std::string());
  void SeedConfig(const std::string& openId, const std::string& configText, const std::string& homeFunSortText);
  // Seeds from a document as the program's seed file holds it (a hosted album cloud takes its
  // "albums" and "items"); false with a reason when it does not read.
  bool LoadSeed(const Json::Value& seed, std::string* error);

  // Serves the album cloud from this address too, with this cloud's sign-ins. The album cloud
  // must outlive this one's serving.
  void Host(AlbumCloud& album);
  // The same for the calendar cloud.
  void Host(CalendarCloud& calendar);

  // Another client: applies a combineSync packet now and gives the reply envelope.
  Json::Value Commit(const std::string& openId, const Json::Value& packet);
  // The same, right after the n-th request (counted from now) to path has been handled.
  void CommitAfter(const std::string& path, int n, const std::string& openId, const Json::Value& packet);

  // Faults for the next `times` requests of path (all when times < 0); a path ending in "/"
  // covers every path below it.
  void SetFault(const std::string& path, const CloudFault& fault, int times = -1);
  void ClearFaults();

  // The configuration service: the document "/polling/detail" serves, a raw body in place of its
  // envelope (empty: the envelope again), and its failures (times as for SetFault).
  void SetPollingDocument(const Json::Value& document);
  void SetPollingBody(const std::string& body);
  void SetPollingFault(PollingFault fault, int times = -1);

  // Knobs.
  void SetTokenLifetimeMs(int64_t ms);
  void ExpireTokens();
  void SetKeyCheck(bool on);          // combineSync refuses resourceKeys, createSync and updateSync
                                      // documentKeys that name no complete file
  // "currentTime" and "lastSyncTime" of the document paths; empty for the local clock.
  void SetDocumentTime(const std::string& text);
  void SetConfirmNeeded(bool on);     // whole uploads answer 25999 until confirmUpload
  void SetPartRule(int64_t threshold, int64_t partSize);  // files above threshold go in parts
  void SetQuota(const std::string& openId, int64_t totalSpace);
  // The cloud disk loses a file: its metaId names nothing from now on. False when unknown.
  bool DropFile(const std::string& metaId);
  // Files up to this size keep their bytes and can be downloaded (default kKeptBytesLimit).
  void SetKeptBytesLimit(int64_t bytes);

  // Reading.
  std::vector<CloudRequest> Requests() const;
  std::vector<CloudRequest> RequestsTo(const std::string& path) const;
  void ClearRequests();
  // Every request in the order its answer was written.
  std::vector<ServedSpan> ServedSpans() const;
  void ClearServedSpans();
  bool WaitForRequests(std::size_t count, int timeoutMs) const;
  int64_t UpdateCount(const std::string& openId, int syncType) const;
  Json::Value Element(const std::string& openId, int syncType, const std::string& guid) const;
  std::string NoteContent(const std::string& openId, const std::string& guid) const;
  Json::Value File(const std::string& metaId) const;  // null when unknown
  std::string FileBytes(const std::string& metaId) const;
  Json::Value Snapshot(const std::string& openId) const;

  // Called with one line per answered request: method, path, masked query, account, body length
  // and status. Tokens never appear. Returns once no call of the function it replaces runs.
  void SetRequestLog(std::function<void(const std::string&)> log);

  class Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace cloud
}  // namespace standin
