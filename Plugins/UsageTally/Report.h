#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/Sync/IReport.h"
#include "base/Thread/StdTasker.h"

namespace SyncServiceReport {

// The sender's kind of event: an id of the form "<page>|<event>" is an event of a page.
enum BuryPointType { BURY_POINT_PAGE_EVENT = 0, BURY_POINT_OTHER = 1 };

// One usage event as the plug-in keeps it from intake to storage.
struct ST_OptLog {
  std::string eventID;
  std::string value;       // compact JSON text, the text of a string value, or empty
  std::string createTime;  // decimal milliseconds since 1970
  BuryPointType pType = BURY_POINT_OTHER;
  bool isDayReport = false;

  ST_OptLog() = default;
  // Stamped with the current time.
  ST_OptLog(const std::string& eventId, const std::string& valueText, BuryPointType type);

  // The forwarded form: every member a text but pType and isDayReport, members sorted by name.
  std::string toJson() const;
};

class BuryPointWorker;
class IBuryPoint;
class ReportTimerTask;

// The plug-in as the host sees it: parses each usage-event text on the caller's thread and queues
// it; the one queue thread hands the records, in arrival order, to the bury-point worker.
class Report : public IReport, public StdTasker<ST_OptLog> {
 public:
  // How long Stop lets the queue thread store what is still queued before it joins.
  static constexpr std::chrono::seconds kStopDrainBound{5};

  Report();
  ~Report() override;
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  bool Start() override;
  bool Stop() override;
  bool Pause() override;
  bool Resume() override;
  void Config(ISyncController* controller) override;
  bool Receive(std::string& msg) override;
  bool Log(const std::string& text) override;

  void AddToQueue(ST_OptLog& record);
  static bool JsonToStruct(const std::string& text, ST_OptLog& record);

  void Consume(const ST_OptLog& record) override;

 private:
  void Enqueue(ST_OptLog&& record);
  bool StopQueue();
  // Waits until every record queued so far was handled, at most the bound; true when none is left.
  bool WaitDrained(std::chrono::milliseconds bound);

  std::shared_ptr<BuryPointWorker> worker;
  std::shared_ptr<ReportTimerTask> timerTask;
  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};

  std::mutex progressMutex;
  std::condition_variable progressChanged;
  std::uint64_t queuedCount = 0;
  std::uint64_t handledCount = 0;
};

}  // namespace SyncServiceReport
