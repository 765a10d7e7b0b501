#pragma once
#include <optional>
#include <string>

namespace platform {

// One proxy kind of the system settings; every entry may be absent.
struct ProxyEntry {
  std::optional<int> enabled;
  std::optional<std::string> host;
  std::optional<int> port;
};

struct ProxySettings {
  ProxyEntry http;
  ProxyEntry https;
  ProxyEntry socks;
};

// The current system-wide proxy settings, read afresh on every call; nothing when they cannot
// be read. On Linux they come from the environment: http_proxy (HTTP), https_proxy (HTTPS) and
// all_proxy (SOCKS), each "[scheme://][user:password@]host[:port][/]". Credentials are not
// part of the settings and are dropped; a missing port means 1080, libcurl's proxy default.
std::optional<ProxySettings> ReadProxySettings();

// Parses one proxy environment value into an entry; an empty or unusable value gives an
// entry with every field absent.
ProxyEntry ParseProxyValue(const std::string& value);

}  // namespace platform
