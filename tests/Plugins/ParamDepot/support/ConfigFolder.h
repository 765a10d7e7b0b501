#pragma once
// A fresh executable folder for the configuration files, and the files' paths below it.
#include <string>

#include "Plugins/ParamDepot/Common/data/ServiceConfigDefine.h"
#include "tests/support/TestEnv.h"

namespace cfgtest {

struct ConfigFolder {
  // Stands for the host executable's folder; ends with "/".
  std::string exe = testsupport::MakeTempDir("exe") + "/";
  std::string folder = exe + ServiceConfigNS::kConfigFolderName + "/";
  std::string stored = folder + ServiceConfigNS::kDownloadedConfigFileName;
  std::string temp = folder + ServiceConfigNS::kTempFolderName + "/";
};

}  // namespace cfgtest
