#include "Plugins/AgendaWeave/Caldav/Origins.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <Poco/String.h>
#include <Poco/URI.h>

#include <exception>
#include <memory>

namespace Caldav {

namespace {

bool IsIpAddress(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

struct PslFree {
  void operator()(psl_ctx_t* context) const { psl_free(context); }
};

// The installed list when there is one (the newest of it and the built-in copy), else the copy
// built into the library.
const psl_ctx_t* SuffixList() {
  static const std::unique_ptr<psl_ctx_t, PslFree> latest(psl_latest(nullptr));
  return latest ? latest.get() : psl_builtin();
}

Origin FromUri(const Poco::URI& uri) {
  Origin origin;
  const std::string scheme = Poco::toLower(uri.getScheme());
  if ((scheme != "http" && scheme != "https") || uri.getHost().empty()) return origin;
  origin.scheme = scheme;
  origin.host = Poco::toLower(uri.getHost());
  origin.port = uri.getPort();
  return origin;
}

}  // namespace

std::string Origin::Text() const {
  if (!Valid()) return std::string();
  const bool standard = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
  const std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return scheme + "://" + name + (standard ? std::string() : ":" + std::to_string(port));
}

Origin OriginOf(const std::string& url) {
  try {
    return FromUri(Poco::URI(url));
  } catch (const std::exception&) {
    return Origin();
  }
}

std::string Resolve(const std::string& requestUrl, const std::string& href) {
  try {
    const Poco::URI base(requestUrl);
    Poco::URI resolved(base);
    resolved.resolve(href);
    if (!FromUri(resolved).Valid()) return std::string();
    // A path keeps its written form after the request's origin, so that the server gets its own
    // escapes back; anything else is written as POCO understood it, so that no other parser of
    // the address can see another host in it.
    if (href.size() > 1 && href[0] == '/' && href[1] != '/') return FromUri(base).Text() + href;
    return resolved.toString();
  } catch (const std::exception&) {
    return std::string();
  }
}

std::string RegistrableDomain(const std::string& host) {
  if (host.empty() || IsIpAddress(host)) return std::string();
  const psl_ctx_t* list = SuffixList();
  if (!list) return std::string();
  const std::string lower = Poco::toLower(host);
  const char* domain = psl_registrable_domain(list, lower.c_str());
  return domain ? std::string(domain) : std::string();
}

bool MayCarryCredential(const std::string& accountUrl, const std::string& url) {
  const Origin account = OriginOf(accountUrl);
  const Origin other = OriginOf(url);
  if (!account.Valid() || !other.Valid()) return false;
  if (account == other) return true;
  if (other.scheme != "https") return false;
  const std::string domain = RegistrableDomain(account.host);
  return !domain.empty() && domain == RegistrableDomain(other.host);
}

}  // namespace Caldav
