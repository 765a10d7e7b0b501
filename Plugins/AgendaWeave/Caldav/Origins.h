#pragma once
// Where a linked account's credential may go: addresses are resolved with POCO's URI against the
// request they came with, never joined as text, and compared by origin (scheme, host, port).
#include <string>

namespace Caldav {

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  unsigned short port = 0;  // the scheme's default when the address names none

  bool Valid() const { return !scheme.empty() && !host.empty(); }
  bool operator==(const Origin& other) const {
    return scheme == other.scheme && host == other.host && port == other.port;
  }
  bool operator!=(const Origin& other) const { return !(*this == other); }
  // scheme://host[:port], the port only when it is not the scheme's default.
  std::string Text() const;
};

// The origin of an http or https address; invalid for anything else or what does not parse.
Origin OriginOf(const std::string& url);

// href (a path, a relative reference or a full address) resolved against the address of the
// request that returned it; empty when either does not parse or the result is no http(s)
// address.
std::string Resolve(const std::string& requestUrl, const std::string& href);

// The host's registrable domain by the public suffix list ("example.co.uk" for
// "cal.example.co.uk"); empty for an IP address, a public suffix itself, or no list.
std::string RegistrableDomain(const std::string& host);

// Whether the credential of the account at accountUrl may go to url: the account's own origin,
// or an https address whose host lies within the account host's registrable domain.
bool MayCarryCredential(const std::string& accountUrl, const std::string& url);

}  // namespace Caldav
