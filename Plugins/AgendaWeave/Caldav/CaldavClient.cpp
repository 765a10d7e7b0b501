/*
 * Holds the state of one CalDAV account and the request path that discovery and calendar steps
 * share. The frame runs a pass as Principal and then, if that succeeds, GetCalendars, so the
 * transfer module, the headers and the home are ready before calendars are listed. Send chooses by
 * CarriesCredential whether an address gets the Authorization header and passes the status to
 * ResponseCodeAnalyze. Callers put the reply through Acceptable before parsing it, and Address
 * turns its hrefs into addresses on an accepted origin. The header map outlives a request, so
 * whoever changes it must hand it to the module again.
 */
#include "Plugins/AgendaWeave/Caldav/CaldavClient.h"

#include <Poco/URI.h>

#include <utility>

#include "Plugins/AgendaWeave/Caldav/CaldavXml.h"
#include "Plugins/AgendaWeave/Caldav/Origins.h"
#include "Plugins/AgendaWeave/Caldav/TransferModule.h"
#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"

namespace Caldav {

namespace {

constexpr int64_t kStatusOk = 200;
constexpr int64_t kStatusMultiStatus = 207;
constexpr int64_t kStatusUnauthorized = 401;

}  // namespace

const char* const CaldavClient::kTransferModuleFile = "libWireFetch.dylib";
const char* const CaldavClient::kPresetSection = "SOFTWARE\\Tessary\\LinkedCalendar";
const char* const CaldavClient::kPresetDavKey = "PresetDavBase";
const char* const CaldavClient::kPresetCalendarKey = "PresetCalendarBase";
const char* const CaldavClient::kCalendarServerNs = "http://calendarserver.org/ns/";
const char* const CaldavClient::kAppleIcalNs = "http://apple.com/ns/ical/";
const char* const CaldavClient::kDefaultColor = "#7EA9FF";
const char* const CaldavClient::kHolidayWord = "\xE8\x8A\x82\xE5\x81\x87\xE6\x97\xA5";
const char* const CaldavClient::kWindowedSource = "bizcal";
const char* const CaldavClient::kGoogleSource = "google";
const char* const CaldavClient::kGoogleCalendarList = "/calendar/v3/users/me/calendarList";

namespace {

// scheme://authority of an address as written.
std::string WrittenOrigin(const std::string& url) {
  // Cuts at the first slash, question mark or hash after the authority; without one the whole
  // string is the origin. An address with no scheme gives an empty string.
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return std::string();
  return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

}  // namespace

bool SplitHomeUrl(const std::string& syncURL, const std::string& homeSet, std::string& origin, std::string& homePath) {
  try {
    Poco::URI uri(homeSet);
    const std::string scheme = uri.getScheme();
    if ((scheme != "http" && scheme != "https") || uri.getHost().empty()) return false;
    // The first 8 characters are exactly the https prefix. An https account must not be led to a
    // home where its credential would travel in clear text.
    if (scheme == "http" && syncURL.compare(0, 8, "https://") == 0) return false;
    std::string built = scheme + "://" + uri.getHost();
    // Poco gives 0 when the URL names no port, so 8443 is kept and a default port is not added.
    if (uri.getSpecifiedPort() != 0) built += ":" + std::to_string(uri.getSpecifiedPort());
    // The path is cut from the original text because Poco's getPath decodes it: /a%20b/ has to
    // stay as written to be requested again. With a query, /u/?x=1 becomes /u/.
    const std::string origin0 = WrittenOrigin(homeSet);
    std::string written = homeSet.substr(origin0.size());
    written = written.substr(0, written.find_first_of("?#"));
    if (written.empty()) written = "/";
    // Both results are set after the last step that can fail, so a false return leaves the
    // caller's strings untouched.
    origin = built;
    homePath = written;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The frame is the last member declared, so the others exist before it is built and it is
// destroyed ahead of them. Its steps capture this, which ties it to the client's lifetime.
CaldavClient::CaldavClient(const CaldavAccount& account, Calendar::CalendarDb& database)
    : ICalendarClient(account, database),
      frame(accountInfo, frequency, database, kDefaultPeriodMs,
            ClientFrame::Steps{[this] { return Principal() && GetCalendars(); }, [this] { return ToJson(); }}) {}

CaldavClient::~CaldavClient() {
  // The timer goes before the members its passes use.
  frame.Shutdown();
}

bool CaldavClient::Start() { return frame.Start(); }
bool CaldavClient::Stop() { return frame.Stop(); }
bool CaldavClient::SetFrequency(int32_t seconds) { return frame.SetFrequency(seconds); }
void CaldavClient::SyncAccount() { frame.SyncAccount(); }

void CaldavClient::UpdateAccount(const CaldavAccount& account) {
  std::lock_guard<std::mutex> guard(frame.PassMutex());
  accountInfo = account;
  // Forces discovery on the next pass. Principal returns early while this flag is set, so without
  // the reset the old home and the old Authorization header would stay in use.
  principalFound = false;
}

// Principal calls this first, because it and GetCalendars use curlLoader without checking it.
bool CaldavClient::Init() { return LoadTransferModule(curlLoader); }

// Sorts a status into handled and not handled: 200 and 207 are good, and anything else but 401
// gives false, which callers log.
bool CaldavClient::ResponseCodeAnalyze(int64_t code) {
  if (code == kStatusOk || code == kStatusMultiStatus) return true;
  if (code != kStatusUnauthorized) return false;
  TokenExpired();
  OLOG_INFO("token expired [%1%][%2%][%3%]", accountInfo._id, accountInfo.source, accountInfo.account);
  MsgPackage package;
  package.cmd = CaldavMsg::THIRDPARTY_TOKEN_EXPIRE;
  package.exdata = "{\"account\":" + ToJson() + "}";
  package.moduleId = 1;
  CalendarController::GetInstance().SendMsg(package, false);
  // A 401 counts as handled once the expiry has been announced. Callers do not log it as an error,
  // and Principal does not go on to ask the sync URL.
  return true;
}

void CaldavClient::SetHeaders() {
  headers["Authorization"] = accountInfo.authorization;
  headers["Prefer"] = "return=minimal";
  headers["depth"] = "0";
  curlLoader->m_module->SetRequestHead(CONTENT_TYPE_XML, CONTENT_CHARSET_UTF8, &headers);
}

bool CaldavClient::CarriesCredential(const std::string& url) const {
  const Origin to = OriginOf(url);
  if (!to.Valid()) return false;
  // Whole origins are compared, not prefixes. The second one counts only after discovery accepted
  // a home away from the account's server.
  return to == OriginOf(accountInfo.syncURL) || (!homeOrigin.empty() && to == OriginOf(homeOrigin));
}

bool CaldavClient::Send(const std::string& url, const std::string& method, const std::string& body,
                        std::string& reply) {
  ILibCurl* curl = curlLoader ? curlLoader->m_module : nullptr;
  reply.clear();
  if (!curl) return false;
  const bool credential = CarriesCredential(url);
  if (!credential) {
    OLOG_WARN("[%1%][%2%] request outside the account's origin goes without the credential [%3%]", accountInfo._id,
              accountInfo.account, url);
    std::map<std::string, std::string> bare = headers;
    bare.erase("Authorization");
    curl->SetRequestHead(CONTENT_TYPE_XML, CONTENT_CHARSET_UTF8, &bare);
  }
  MarkUnanswered(reply);
  curl->CustomRequest(url, method, body, reply, "");
  // The module keeps the header set it was given, so the full one is put back for the next
  // request.
  if (!credential) curl->SetRequestHead(CONTENT_TYPE_XML, CONTENT_CHARSET_UTF8, &headers);
  CheckAnswer(*curl, reply, accountInfo, url);
  const int64_t status = curl->GetResponseCode();
  if (!ResponseCodeAnalyze(status)) OLOG_ERROR("[%1%][%2%][%3%]", accountInfo.account, status, url);
  // True says that the request was handed to the module, not that it succeeded; callers judge the
  // reply itself.
  return true;
}

bool CaldavClient::Acceptable(const std::string& url, const std::string& reply) {
  ILibCurl* curl = curlLoader ? curlLoader->m_module : nullptr;
  const std::string refusal =
      XmlRefusal(reply, static_cast<std::size_t>(curl ? curl->GetReplyCap() : ILibCurl::kDefaultReplyCap));
  if (refusal.empty()) return true;
  OLOG_ERROR("[%1%][%2%] reply of [%3%] refused: %4%", accountInfo._id, accountInfo.account, url, refusal);
  return false;
}

std::string CaldavClient::Address(const std::string& requestUrl, const std::string& href) const {
  // The XML reader keeps one byte more than the limit, so a cut href has 2049 bytes and is refused
  // here instead of being used as a shorter, wrong address.
  if (href.size() > kMaxHrefBytes) {
    OLOG_ERROR("[%1%][%2%] href of more than %3% bytes refused [%4%...]", accountInfo._id, accountInfo.account,
               kMaxHrefBytes, href.substr(0, 64));
    return std::string();
  }
  const std::string address = Resolve(requestUrl, href);
  // An address on another origin would receive the account's credential.
  if (address.empty() || !CarriesCredential(address)) {
    OLOG_ERROR("[%1%] href outside the account's server skipped [%2%]", accountInfo.account, href);
    return std::string();
  }
  return address;
}

}  // namespace Caldav
