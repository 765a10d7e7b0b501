#pragma once
#include <optional>
#include <string>

#include "base/ModuleExport.h"
#include "platform/Proxy.h"

namespace WireFetch {
// The one proxy text libcurl takes, from the given settings: HTTP before HTTPS before SOCKS;
// empty when none applies.
std::string ComposeProxyText(const std::optional<platform::ProxySettings>& settings);
}  // namespace WireFetch

// The system's current proxy as "scheme://host:port", or empty; read afresh on every call.
OLMAR_EXPORT std::string GetSystemProxy();
