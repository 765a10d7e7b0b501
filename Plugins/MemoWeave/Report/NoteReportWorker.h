#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/IUsageReport.h"
#include "Plugins/MemoWeave/Framework/IReportWorker.h"

namespace SyncService {

class Note;
class NoteReportWorkerPrivate;

// pType of a usage event.
enum ReportType : std::int32_t {
  ReportTypeUsage = 0,
  ReportTypeNoteContent = 1,
};

// Builds the notes plug-in's usage events and hands them to the host; reports failed syncs;
// once a day purges notes and documents left in the recycle bin for 60 days.
class NoteReportWorker : public IReportWorker, public IUsageReport {
 public:
  NoteReportWorker();
  // With a clock of the caller's, in whole seconds since the epoch.
  explicit NoteReportWorker(std::function<std::int64_t()> nowSeconds);
  // Leaves the control block's events and drops the queued texts unsent.
  ~NoteReportWorker() override;
  NoteReportWorker(const NoteReportWorker&) = delete;
  NoteReportWorker& operator=(const NoteReportWorker&) = delete;

  bool Init() override;
  void RegistertoTimer() override;
  IUsageReport* GetUsageReport() override;
  void DailyTask();
  void PopData();

  void PushW688_10074();
  void PushW688_10075();
  void PushW688_10076();
  void PushW688_10077();
  void PushW688_10078();
  void PushW688_10079();
  void PushW688_10173();
  void PushW688_10174();
  void PushW688_10304();
  void PushW688_10085(std::int32_t moduleId, bool result, std::int32_t errorCode) override;
  void PushW688_10259(const std::string& module, std::int32_t code, const std::string& detail) override;
  void PushW688_11_12_12(std::shared_ptr<Note> note, std::int32_t operation) override;
  void PushData(std::string& text);

 private:
  std::unique_ptr<NoteReportWorkerPrivate> d;
};

}  // namespace SyncService
