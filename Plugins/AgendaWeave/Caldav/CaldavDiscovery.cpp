// Discovery of a CalDAV account's calendar home: the well-known address, the current user's
// principal and its calendar-home-set, with the two preset services as the fallback.
#include <Poco/Exception.h>

#include <exception>

#include "Plugins/AgendaWeave/Caldav/CaldavClient.h"
#include "Plugins/AgendaWeave/Caldav/CaldavXml.h"
#include "Plugins/AgendaWeave/Caldav/Origins.h"
#include "Plugins/AgendaWeave/Caldav/TransferModule.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"

namespace Caldav {

namespace {

const char* const kWellKnown = "/.well-known/caldav";
const char* const kDiscoveryMethod = "PROPFIND";
// Sent to the well-known address and, if needed, to the sync URL. The answer names the principal,
// whose own address is then asked for the home set.
const char* const kPrincipalBody =
    "<propfind xmlns='DAV:'>\r\n    <prop>\r\n        <current-user-principal/>\r\n    </prop>\r\n</propfind>";
// Long enough to show what came back, short enough for one log line.
constexpr std::size_t kLoggedReplyBytes = 2048;

}  // namespace

std::string CaldavClient::HomeSetBody() {
  return std::string("<d:propfind xmlns:d=\"DAV:\" xmlns:cd=\"urn:ietf:params:xml:ns:caldav\" xmlns:cs=\"") +
         CaldavClient::kCalendarServerNs +
         "\">\n  <d:prop>\n     <cd:calendar-home-set/>\n  </d:prop>\n</d:propfind>";
}

namespace {

std::string Preset(const char* key) {
  std::string value;
  SystemTool::CommonTool::ReadLocalMachineReg(CaldavClient::kPresetSection, key, value);
  return value;
}

}  // namespace

// Cuts by bytes, so a multi-byte character at the end may be split; a shorter reply is returned
// whole.
std::string LoggedReply(const std::string& reply) { return reply.substr(0, kLoggedReplyBytes); }

// Finds the calendar home in two questions, first for the principal and then for its home set, and
// keeps it in host and path for GetCalendars. A reply that is refused or does not parse leads to
// GetDefaultPath; one that parses but names nothing usable gives false.
bool CaldavClient::Principal() {
  if (!Init()) {
    OLOG_ERROR("libcurl init error");
    return false;
  }
  if (principalFound) return true;
  // Until a new home is accepted, the credential may go to the account's own origin alone.
  homeOrigin.clear();
  SetHeaders();
  const std::string syncURL = accountInfo.syncURL;
  std::string reply;
  const std::string wellKnown = syncURL + kWellKnown;
  // Remembers which address gave the reply, because a relative principal is resolved against it.
  std::string asked = wellKnown;
  ILibCurl* curl = curlLoader->m_module;
  MarkUnanswered(reply);
  curl->CustomRequest(wellKnown, kDiscoveryMethod, kPrincipalBody, reply, "");
  CheckAnswer(*curl, reply, accountInfo, wellKnown);
  int64_t status = curl->GetResponseCode();
  // With a status other than 200, 207 or 401 the same question goes to the sync URL itself, for
  // servers without the well-known address.
  if (!ResponseCodeAnalyze(status)) {
    OLOG_ERROR("[%1%][%2%][%3%]", accountInfo.account, status, wellKnown);
    asked = syncURL;
    Send(syncURL, kDiscoveryMethod, kPrincipalBody, reply);
  }
  // A refused reply fails as one that is no XML.
  if (!Acceptable(asked, reply)) return GetDefaultPath();
  try {
    // The text of everything inside the element is joined, so the path in the nested href is read
    // without looking for that element by name.
    const FirstElement principal = ReadFirstElement(reply, "current-user-principal");
    if (principal.text.empty()) {
      OLOG_ERROR("empty node!");
      return false;
    }
    // Resolved against the address it came from: a path stays on that server, and whatever names
    // another host is asked without the credential.
    const std::string principalUrl = principal.text.size() <= kMaxHrefBytes ? Resolve(asked, principal.text) : "";
    if (principalUrl.empty()) {
      OLOG_ERROR("[%1%] unusable principal [%2%]", accountInfo.account, principal.text.substr(0, 256));
      return false;
    }
    Send(principalUrl, kDiscoveryMethod, HomeSetBody(), reply);
    if (!Acceptable(principalUrl, reply)) return GetDefaultPath();
    const FirstElement home = ReadFirstElement(reply, "calendar-home-set");
    if (!home.found) OLOG_ERROR("empty node");
    if (home.text.empty()) {
      OLOG_ERROR("empty node!");
      return false;
    }
    // Resolved against the principal's address, not the account's, since that server wrote the
    // href.
    const std::string homeUrl = home.text.size() <= kMaxHrefBytes ? Resolve(principalUrl, home.text) : "";
    if (homeUrl.empty()) {
      OLOG_ERROR("[%1%] unusable calendar home [%2%]", accountInfo.account, home.text.substr(0, 256));
      return false;
    }
    // Elsewhere than the account's origin only over https and within its registrable domain.
    if (!MayCarryCredential(syncURL, homeUrl)) {
      OLOG_ERROR("[%1%][%2%] calendar home outside the account's domain refused [%3%]", accountInfo._id,
                 accountInfo.account, homeUrl);
      return false;
    }
    std::string homeHost;
    std::string homePath;
    if (!SplitHomeUrl(syncURL, homeUrl, homeHost, homePath)) {
      OLOG_ERROR("[%1%] unusable calendar home [%2%]", accountInfo.account, homeUrl);
      return false;
    }
    host = homeHost;
    path = homePath;
    // Without this, a home on another host of the same domain would be listed without the
    // credential, and Address would skip all of its hrefs.
    if (OriginOf(homeUrl) != OriginOf(syncURL)) homeOrigin = homeHost;
    OLOG_INFO("Principal host[%1%] path[%2%]", host, path);
    // Set as the last step, so any failure above makes the next pass discover again.
    principalFound = true;
    return true;
  } catch (const Poco::Exception& e) {
    OLOG_ERROR("[%1%][%2%][%3%]", accountInfo.account, e.displayText(), LoggedReply(reply));
    // Reached when the reply to either question is no XML. The fallback then decides whether the
    // account can be served at all.
    return GetDefaultPath();
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%][%3%]", accountInfo.account, e.what(), LoggedReply(reply));
    return GetDefaultPath();
  }
}

// Builds the home from the account name when the sync URL is one of the two preset bases: for an
// account anna, /dav/anna or /calendar/anna. It leaves principalFound false, so real discovery is
// tried again on the next pass.
bool CaldavClient::GetDefaultPath() {
  const std::string& syncURL = accountInfo.syncURL;
  // Checked first, because an empty sync URL would equal a preset that reads back empty.
  if (syncURL.empty()) return false;
  if (syncURL == Preset(kPresetDavKey)) {
    host = syncURL;
    path = "/dav/" + accountInfo.account;
    return true;
  }
  if (syncURL == Preset(kPresetCalendarKey)) {
    host = syncURL;
    path = "/calendar/" + accountInfo.account;
    return true;
  }
  return false;
}

}  // namespace Caldav
