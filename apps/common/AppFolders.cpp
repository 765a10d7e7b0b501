/*
 * Appends a fixed subfolder to the home path without checking that it exists.
 */
#include "apps/common/AppFolders.h"

#include "platform/HomeFolder.h"

namespace OlmarApps {

QString ApplicationSupportDir() {
  return QString::fromStdString(platform::LinuxHomeFolder().HomeDir()) + "/Library/Application Support";
}

}  // namespace OlmarApps
