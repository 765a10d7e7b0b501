/*
 * Turns the proxy variables of the environment into settings. The text of each variable goes
 * through one parser, which strips blanks, scheme, path and credentials in that order and then
 * splits host from port. An entry is filled in after the last check has passed, so a caller sees
 * either all three fields or none.
 */
#include "platform/Proxy.h"

#include <cstdlib>

namespace platform {

namespace {

std::string EnvValue(const char* lower, const char* upper) {
  const char* v = std::getenv(lower);
  // A variable that is set but empty counts as unset and falls through to the upper-case name; a
  // null upper name turns that off.
  if ((!v || !*v) && upper) v = std::getenv(upper);
  return v ? std::string(v) : std::string();
}

bool AllDigits(const std::string& s) {
  // Five digits are enough for 65535 and keep the later atoi from overflowing.
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

ProxyEntry ParseProxyValue(const std::string& value) {
  ProxyEntry entry;
  std::string rest = value;
  // Trim blanks that shells sometimes leave around the value.
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\n' || rest.back() == '\r'))
    rest.pop_back();
  std::string::size_type start = rest.find_first_not_of(" \t");
  if (start == std::string::npos) return entry;
  rest = rest.substr(start);

  std::string::size_type scheme = rest.find("://");
  if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
  std::string::size_type slash = rest.find('/');
  if (slash != std::string::npos) rest = rest.substr(0, slash);
  // Credentials are not proxy settings: keep them out of the host (and out of any log line).
  std::string::size_type at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  if (rest.empty()) return entry;

  std::string host = rest;
  std::string portText;
  if (rest.front() == '[') {  // [v6-address]:port
    std::string::size_type close = rest.find(']');
    if (close == std::string::npos) return entry;
    // The brackets stay part of the host: "[::1]:3128" gives "[::1]" and 3128.
    host = rest.substr(0, close + 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return entry;
      portText = rest.substr(close + 2);
    }
  } else {
    std::string::size_type colon = rest.rfind(':');
    if (colon != std::string::npos) {
      host = rest.substr(0, colon);
      portText = rest.substr(colon + 1);
    }
  }
  if (host.empty()) return entry;
  // Stays in force for "proxy" and for "proxy:", whose port text is empty.
  int port = 1080;
  if (!portText.empty()) {
    if (!AllDigits(portText)) return entry;
    port = std::atoi(portText.c_str());
    if (port <= 0 || port > 65535) return entry;
  }
  entry.enabled = 1;
  entry.host = host;
  entry.port = port;
  return entry;
}

std::optional<ProxySettings> ReadProxySettings() {
  ProxySettings settings;
  // Upper-case HTTP_PROXY is not read: CGI-style environments let a request set it.
  settings.http = ParseProxyValue(EnvValue("http_proxy", nullptr));
  settings.https = ParseProxyValue(EnvValue("https_proxy", "HTTPS_PROXY"));
  settings.socks = ParseProxyValue(EnvValue("all_proxy", "ALL_PROXY"));
  return settings;
}

}  // namespace platform
