/*
 * Translates sync module ids through two tables filled at construction, one for the configuration
 * model and one for the log name.
 */
#include "Plugins/ParamDepot/Module/Convert/ConvertModuleId.h"

#include "base/LogHeader.h"

namespace ServiceConfigNS {

// Both tables share their keys, so a new module needs an entry in each. Model numbers follow no
// order: 0 gives 4, 1 gives 2.
ConvertModuleId::ConvertModuleId()
    : m_modelById{{0, 4}, {1, 2}, {2, 1}, {3, 3}},
      m_nameById{{0, "ALBUM"}, {1, "CALLENDAR"}, {2, "NOTE"}, {3, "INFO"}} {}

int ConvertModuleId::ToServiceConfigId(int syncModuleId) const {
  auto it = m_modelById.find(syncModuleId);
  if (it != m_modelById.end()) return it->second;
  OLOG_ERROR("SyncModuleId Convert to ServiceConfigId unexpected iModule:%d", syncModuleId);
  return -1;
}

std::string ConvertModuleId::GetModuleNameBySyncModuldeId(int syncModuleId) const {
  auto it = m_nameById.find(syncModuleId);
  if (it != m_nameById.end()) return it->second;
  OLOG_ERROR("unexpected iSyncModule:%d", syncModuleId);
  return "UNKNOWN";
}

}  // namespace ServiceConfigNS
