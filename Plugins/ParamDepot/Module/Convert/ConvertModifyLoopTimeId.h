#pragma once
#include <map>

namespace ServiceConfigNS {

// The host's page state (0 foreground, 1 in the background, 2 closed) to configuration status.
class ConvertModifyLoopTimeId {
 public:
  ConvertModifyLoopTimeId();

  // -1 for a page state outside the table.
  int ToServiceConfigId(int pageState) const;

 private:
  std::map<int, int> m_statusByPageState;
};

}  // namespace ServiceConfigNS
