/*
 * Maps page states 0, 1 and 2 to statuses 1, 2 and 3 through a table filled at construction; other
 * values are logged and give -1.
 */
#include "Plugins/ParamDepot/Module/Convert/ConvertModifyLoopTimeId.h"

#include "base/LogHeader.h"

namespace ServiceConfigNS {

ConvertModifyLoopTimeId::ConvertModifyLoopTimeId() : m_statusByPageState{{0, 1}, {1, 2}, {2, 3}} {}

int ConvertModifyLoopTimeId::ToServiceConfigId(int pageState) const {
  auto it = m_statusByPageState.find(pageState);
  if (it != m_statusByPageState.end()) return it->second;
  OLOG_ERROR("Sync ModifyLoopTimeId Convert to ServiceConfigId unexpected status:%d", pageState);
  return -1;
}

}  // namespace ServiceConfigNS
