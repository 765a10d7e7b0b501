/*
 * Runs one schema step when the stored version is below the step's target. Update reads the
 * version and calls the derived HandleDB, which passes its statements to RunStep. SetTargetVersion
 * has to come first: with the initial target 0, Update reports success and does nothing.
 */
#include "Plugins/AgendaWeave/UpdateDb/UpdateDbBase.h"

#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "base/CellParse.h"
#include "base/LogHeader.h"
#include "base/Store/TableSteps.h"

namespace Calendar {

UpdateDbBase::UpdateDbBase(CalendarDb& db) : m_db(db) {}

UpdateDbBase::~UpdateDbBase() = default;

bool UpdateDbBase::Update() {
  int stored = 0;
  GetDBVer(stored);
  if (stored > kCurrentVersion) {
    OLOG_ERROR("DB Update error localDBVer:%d, cur_ver:%d", stored, kCurrentVersion);
    return false;
  }
  // With version 3 stored, target 3 is already done and target 4 runs. A skipped step counts as
  // success.
  if (m_targetVersion <= stored || m_targetVersion > kCurrentVersion) return true;
  return HandleDB();
}

bool UpdateDbBase::GetDBVer(int& version) {
  std::vector<std::vector<std::string>> rows;
  if (m_db.SearchRecord("SELECT MAX(DbCurVer) FROM Config", rows) && !rows.empty() && !rows.front().empty()) {
    version = SystemTool::CellParse::ToInt32(rows.front().front());
    return true;
  }
  // A new file has no Config table, so the query fails and version 0 makes the first step due.
  OLOG_ERROR("CreateTable failed for GetTotalCount error");
  version = 0;
  return true;
}

std::string UpdateDbBase::VersionStatement() const {
  return "UPDATE Config SET DbCurVer = " + std::to_string(m_targetVersion) + ";";
}

bool UpdateDbBase::SetDBVer() {
  std::vector<std::string> sqls = {VersionStatement()};
  if (m_db.BatchExcute(sqls)) return true;
  OLOG_ERROR("SetDBVer failed");
  return false;
}

bool UpdateDbBase::RunStep(std::vector<std::string> statements) {
  SystemTool::Store::TableSteps steps;
  steps.always = std::move(statements);
  // Appended last, so the version follows the step's own statements.
  steps.always.push_back(VersionStatement());
  const SystemTool::Store::TableStepsResult result = m_db.RunTableSteps(steps);
  if (result.ok) return true;
  OLOG_ERROR("update to version %1% failed: %2%", m_targetVersion, result.Text());
  return false;
}

}  // namespace Calendar
