// Discovery of a CalDAV account's calendar home: the well-known address, the current user's
// principal and its calendar-home-set, with the two preset services as the fallback.
#include <Poco/Exception.h>

#include <exception>

#include "Plugins/AgendaWeave/Caldav/CaldavClient.h"
#include "Plugins/AgendaWeave/Caldav/CaldavXml.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"

namespace Caldav {

namespace {

const char* const kWellKnown = "/.well-known/caldav";
const char* const kDiscoveryMethod = "PROPFIND";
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

std::string LoggedReply(const std::string& reply) { return reply.substr(0, kLoggedReplyBytes); }

bool CaldavClient::Principal() {
  if (!Init()) {
    OLOG_ERROR("libcurl init error");
    return false;
  }
  if (principalFound) return true;
  SetHeaders();
  const std::string syncURL = accountInfo.syncURL;
  std::string reply;
  const std::string wellKnown = syncURL + kWellKnown;
  ILibCurl* curl = curlLoader->m_module;
  curl->CustomRequest(wellKnown, kDiscoveryMethod, kPrincipalBody, reply, "");
  int64_t status = curl->GetResponseCode();
  if (!ResponseCodeAnalyze(status)) {
    OLOG_ERROR("[%1%][%2%][%3%]", accountInfo.account, status, wellKnown);
    Send(syncURL, kDiscoveryMethod, kPrincipalBody, reply);
  }
  try {
    Poco::AutoPtr<Poco::XML::Document> document = ParseXml(reply);
    const std::string principal = GetFirstInnerText(ElementsNamed(document, "current-user-principal"));
    if (principal.empty()) {
      OLOG_ERROR("empty node!");
      return false;
    }
    std::string principalUrl = syncURL + principal;
    if (!OriginOf(principal).empty()) {
      // An address in place of a path: taken only on the account's own origin.
      if (OriginOf(principal) != OriginOf(syncURL)) {
        OLOG_ERROR("[%1%] principal outside the account's server [%2%]", accountInfo.account, principal);
        return false;
      }
      principalUrl = principal;
    }
    Send(principalUrl, kDiscoveryMethod, HomeSetBody(), reply);
    Poco::AutoPtr<Poco::XML::Document> homeDocument = ParseXml(reply);
    Poco::AutoPtr<Poco::XML::NodeList> homes = ElementsNamed(homeDocument, "calendar-home-set");
    if (homes->length() == 0) OLOG_ERROR("empty node");
    const std::string homeSet = GetFirstInnerText(homes);
    if (homeSet.empty()) {
      OLOG_ERROR("empty node!");
      return false;
    }
    if (homeSet[0] == '/') {
      host = syncURL;
      path = homeSet;
    } else if (!SplitHomeUrl(syncURL, homeSet, host, path)) {
      OLOG_ERROR("[%1%] unusable calendar home [%2%]", accountInfo.account, homeSet);
      return false;
    }
    OLOG_INFO("Principal host[%1%] path[%2%]", host, path);
    principalFound = true;
    return true;
  } catch (const Poco::Exception& e) {
    OLOG_ERROR("[%1%][%2%][%3%]", accountInfo.account, e.displayText(), LoggedReply(reply));
    return GetDefaultPath();
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%][%3%]", accountInfo.account, e.what(), LoggedReply(reply));
    return GetDefaultPath();
  }
}

bool CaldavClient::GetDefaultPath() {
  const std::string& syncURL = accountInfo.syncURL;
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
