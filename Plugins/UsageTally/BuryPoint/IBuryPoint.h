#pragma once

#include <string>

namespace SyncServiceReport {

struct ST_OptLog;

// One storage rule for usage-event records. Kinds hold no state: one object serves every record.
class IBuryPoint {
 public:
  virtual ~IBuryPoint() = default;
  virtual bool Report(const ST_OptLog& record) = 0;

  // The row-writing step every kind shares: an id beginning with "A" goes to the report server
  // instead; anything else becomes one OperLog row. False when that row was not written.
  bool ReportImpl(const ST_OptLog& record);

 protected:
  // The record's local report day, YYYY-MM-DD; throws for a createTime that is not a number.
  static std::string ReportDay(const ST_OptLog& record);
};

}  // namespace SyncServiceReport
