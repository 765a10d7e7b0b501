#pragma once

namespace SyncService {

class IUsageReport;

// The usage-report worker as the sync manager starts it; the plug-in's entry builds it.
class IReportWorker {
 public:
  virtual ~IReportWorker() {}
  // Takes the tables and the host from the control block, which must hold the database helper.
  virtual bool Init() = 0;
  // Hangs the daily task and the minute sender on the control block's events.
  virtual void RegistertoTimer() = 0;
  // The usage events as the control block hands them to the sync engines (SetNoteReportWorker).
  virtual IUsageReport* GetUsageReport() = 0;
};

}  // namespace SyncService
