#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "Plugins/ParamDepot/Common/data/PollingData.h"

namespace ServiceConfigNS {

// The store of polling tables, one per source (0 fixed, 1 built-in, 2 downloaded), and the
// answer to the host's polling-interval question. One mutex guards the cache; a text is parsed
// before it is taken and a source is replaced whole, so a lookup sees a source wholly before or
// wholly after a reload.
class ServiceConfigComData {
 public:
  ServiceConfigComData();

  // Stores the built-in document as source 1 and the downloaded file, when readable, as source 2.
  bool Init();
  // Makes the parsed text the whole content of the source; false (source unchanged) when the
  // text is not JSON.
  bool SetConfig(int source, const std::string& text);
  void SetConfig(int source, int model, int status, GeneralSetsItem__& item);
  // Seconds between two polls of the sync module in the page state; at least 5.
  std::int64_t GetConfigPollingTime(int syncModuleId, int pageState);
  // One probe of the lookup; the caller holds the mutex.
  bool GetTime(int source, int model, int status, std::int64_t& seconds, const std::string& tag);

 private:
  std::map<std::int32_t, PollingTable> m_cache;
  std::mutex m_mutex;
};

}  // namespace ServiceConfigNS
