/*
 * Reduces the system's proxy settings to one text: GetSystemProxy reads them and ComposeProxyText
 * takes the first kind that is switched on and has a host.
 */
#include "ToolKit/WireFetch/Src/SystemProxy.h"

#include <new>

#include "base/LogHeader.h"

namespace WireFetch {

std::string ComposeProxyText(const std::optional<platform::ProxySettings>& settings) {
  std::string result;
  if (!settings) return result;
  // One flag and one port for all kinds: an absent flag keeps the previous kind's value.
  int flag = 0;
  int port = 0;
  struct Kind {
    const platform::ProxyEntry* entry;
    const char* scheme;
  } kinds[] = {{&settings->http, "http://"}, {&settings->https, "https://"}, {&settings->socks, "socks5://"}};
  for (const Kind& kind : kinds) {
    if (!result.empty()) break;
    // With HTTP on but lacking a host, an HTTPS entry without a flag still counts as on; a flag of
    // 0 there would switch it off.
    if (kind.entry->enabled) flag = *kind.entry->enabled;
    if (flag != 1 || !kind.entry->host) continue;
    try {
      std::string host = *kind.entry->host;
      if (kind.entry->port) port = *kind.entry->port;
      // Assigned only once the whole text is built, so running out of memory on the way returns an
      // empty result.
      result = std::string(kind.scheme) + host + ":" + std::to_string(port);
    } catch (const std::bad_alloc&) {
      ::SystemTool::LogDetail::Write(pSysLog, 4, OLMAR_EMPTY_STRING, __FILE__, "GetSystemProxy", __LINE__, false,
                                     "[System] can't allocate memory for proxy string!");
      return result;
    }
  }
  return result;
}

}  // namespace WireFetch

std::string GetSystemProxy() { return WireFetch::ComposeProxyText(platform::ReadProxySettings()); }
