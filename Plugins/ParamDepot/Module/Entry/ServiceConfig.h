#pragma once
#include <cstdint>
#include <string>

#include "Plugins/ParamDepot/Module/Worker/Work.h"
#include "base/Sync/IServiceConfig.h"

namespace ServiceConfigNS {

// The plug-in object the host holds: registers the log file and forwards every operation to its
// Work, guarded so that no exception reaches the host.
class ServiceConfig : public IServiceConfig {
 public:
  ServiceConfig();
  ~ServiceConfig() override;

  void Config(ISyncController* controller) override;
  bool Start() override;
  bool Pause() override;
  bool Resume() override;
  bool Stop() override;
  bool Receive(const std::string& msg) override;
  std::int64_t ConvertModifyLoopStatus2RealTime(int loopStatus, int moduleId) override;

 private:
  Work m_work;
};

}  // namespace ServiceConfigNS
