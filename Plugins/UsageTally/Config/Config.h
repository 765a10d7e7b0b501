#pragma once
#include <string>

#include "base/IO/Ini.h"

namespace SyncServiceReport {

// The plug-in's settings, read at every start from "config.ini" beside the host program; the
// other parts read the fields directly.
class Config {
 public:
  static Config& instance();
  virtual ~Config() = default;

  bool Init(const std::string& userDataDir);
  bool UpdateInstallPath();

  SystemTool::IO::Ini settings;
  std::string userDataDir;
  std::string installPath;
  std::string clientVersion;

 private:
  Config() = default;
};

}  // namespace SyncServiceReport
