#pragma once
#include <string>

namespace ServiceConfigNS {

// Which origin of the configuration service the download asks.
class HostConfig {
 public:
  HostConfig();

  // Takes the machine-wide "PollingHost" in place of the built-in origin when it is set.
  void Init();
  std::string GetHost() const { return m_strHost; }

 private:
  std::string m_strHost;
};

}  // namespace ServiceConfigNS
