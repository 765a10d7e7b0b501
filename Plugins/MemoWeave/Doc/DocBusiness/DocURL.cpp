/*
 * Holds the business server's addresses as ready strings, read directly from the single instance.
 * They are empty until SetHost first runs, and each later call rebuilds them all, so a host change
 * replaces the whole set.
 */
#include "Plugins/MemoWeave/Doc/DocBusiness/DocURL.h"

namespace SyncService {

DocURL& DocURL::instance() {
  static DocURL url;
  return url;
}

DocURL::DocURL() = default;
DocURL::~DocURL() = default;

void DocURL::SetHost(const std::string& host) {
  m_host = host;
  m_getSyncStateUrl = host + "/tbusiness/sync/getSyncState";
  m_getSyncChunkUrl = host + "/tbusiness/sync/getSyncChunk";
  m_createSyncUrl = host + "/tbusiness/sync/createSync";
  m_updateSyncUrl = host + "/tbusiness/sync/updateSync";
  m_deleteSyncUrl = host + "/tbusiness/sync/deleteSync";
  m_documentGetUrl = host + "/tbusiness/document/get";
  m_documentGetBatchUrl = host + "/tbusiness/document/getBatch";
  m_documentGetListUrl = host + "/tbusiness/document/getList";
}

}  // namespace SyncService
