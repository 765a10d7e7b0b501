#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ServiceConfigNS {

// One set item of a configuration document.
struct GeneralSetsItem__ {
  std::int64_t cycle = 0;
  std::string json;
  std::int32_t status = 0;
  std::string statusName;
  std::int32_t unit = 0;
  std::string unitName;
};

// One model set: the items that override the general set for one model.
struct ChileModelSetsItem__ {
  std::vector<GeneralSetsItem__> generalSets;
  std::int32_t model = 0;
  std::string modelName;
};

// One parsed configuration document.
struct PollingDataType__ {
  std::vector<ChileModelSetsItem__> chileModelSets;
  std::vector<GeneralSetsItem__> generalSets;

  void Clear() {
    chileModelSets.clear();
    generalSets.clear();
  }
};

// Configuration model id -> status -> item; model 0 holds the general set.
using PollingStatusMap = std::map<std::int32_t, GeneralSetsItem__>;
using PollingTable = std::map<std::int32_t, PollingStatusMap>;

// The interval of a cycle in seconds, formed in 64 bits so that a long cycle never wraps into a
// short or negative one; -1 for a unit other than seconds, minutes or hours.
std::int64_t CycleToSeconds(std::int32_t cycle, std::int32_t unit);

}  // namespace ServiceConfigNS
