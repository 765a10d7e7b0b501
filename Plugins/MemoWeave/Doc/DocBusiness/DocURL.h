#pragma once
#include <string>

namespace SyncService {

// The business-server URLs of the document engine, built once from the cloud host address.
class DocURL {
 public:
  static DocURL& instance();
  virtual ~DocURL();

  // Each URL is the host followed by its path; no "/" is added or removed.
  void SetHost(const std::string& host);

  std::string m_host;
  std::string m_getSyncStateUrl;
  std::string m_getSyncChunkUrl;
  std::string m_createSyncUrl;
  std::string m_updateSyncUrl;
  std::string m_deleteSyncUrl;
  std::string m_documentGetUrl;
  std::string m_documentGetBatchUrl;
  std::string m_documentGetListUrl;

 private:
  DocURL();
  DocURL(const DocURL&) = delete;
  DocURL& operator=(const DocURL&) = delete;
};

}  // namespace SyncService
