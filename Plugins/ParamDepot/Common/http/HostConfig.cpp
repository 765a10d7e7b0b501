/*
 * Keeps the origin that HttpClient::Get puts before its request path, starting with the built-in
 * one. Init must run before a request for the machine-wide setting to count.
 */
#include "Plugins/ParamDepot/Common/http/HostConfig.h"

#include "Plugins/ParamDepot/Common/data/ServiceConfigDefine.h"
#include "Plugins/ParamDepot/Common/http/PollingHost.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"

namespace ServiceConfigNS {

HostConfig::HostConfig() : m_strHost(POLLING_HOST_NAME) {}

void HostConfig::Init() {
  std::string host;
  // An absent or empty setting keeps the built-in origin.
  if (SystemTool::CommonTool::ReadLocalMachineReg(kSettingsSection, kPollingHostKey, host) && !host.empty()) {
    // The path is appended directly: a trailing "/" would double it.
    while (!host.empty() && host.back() == '/') host.pop_back();
    m_strHost = host;
  }
  OLOG_INFO("success get host:%s", m_strHost);
}

}  // namespace ServiceConfigNS
