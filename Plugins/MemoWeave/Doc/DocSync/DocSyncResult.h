#pragma once
#include <cstdint>
#include <string>

namespace SyncService {

class Doc_Sync_Param;

// Closes a sync pass that reached the transfers: one summary line in the log and the pass's
// usage event.
class DocSyncResult {
 public:
  virtual ~DocSyncResult();

  void Process(Doc_Sync_Param& param);
  // "1023 B", "1.00 KB", "3.00 GB": thresholds tested on the byte count, powers of 1024.
  std::string FormatFileSize(std::uint64_t bytes);
  // "fast" for 0 seconds, else "12.50 KB/S" or "307.20 MB/S".
  std::string GetAvgSpeed(std::uint64_t bytes, int seconds);
  // "live-recycled-other" document counts; "0" when the table is empty or cannot be read.
  std::string GetDocNumInfo();
};

}  // namespace SyncService
