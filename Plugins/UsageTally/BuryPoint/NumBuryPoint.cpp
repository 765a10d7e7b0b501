/*
 * Passes each record straight to ReportImpl, with no duplicate check.
 */
#include "Plugins/UsageTally/BuryPoint/NumBuryPoint.h"

namespace SyncServiceReport {

bool NumBuryPoint::Report(const ST_OptLog& record) { return ReportImpl(record); }

}  // namespace SyncServiceReport
