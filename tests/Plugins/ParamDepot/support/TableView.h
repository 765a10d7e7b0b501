#pragma once
// A polling table as model -> status -> seconds, for comparing with what a case expects.
#include <cstdint>
#include <map>

#include "Plugins/ParamDepot/Common/data/PollingData.h"

namespace cfgtest {

using Seconds = std::map<int, std::map<int, std::int64_t>>;

inline Seconds SecondsOf(const ServiceConfigNS::PollingTable& table) {
  Seconds out;
  for (const auto& model : table)
    for (const auto& status : model.second)
      out[model.first][status.first] =
          ServiceConfigNS::CycleToSeconds(static_cast<std::int32_t>(status.second.cycle), status.second.unit);
  return out;
}

}  // namespace cfgtest
