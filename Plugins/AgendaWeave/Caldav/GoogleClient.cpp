/*
 * Finds the calendar home of a Google account and renews its access token. Principal asks the
 * account's user address for the calendar-home-set, checks that the credential may go to the
 * answer, and keeps the result in host and path. A 401 goes through ResponseCodeAnalyze to
 * UpdateAccessToken, which trades the refresh token for a new access token or, when the grant is
 * refused, marks the account expired. They share accountInfo and headers, and UpdateAccount
 * replaces the first and forgets the home.
 */
#include "Plugins/AgendaWeave/Caldav/GoogleClient.h"

#include <Poco/Exception.h>

#include <exception>
#include <map>

#include "Plugins/AgendaWeave/Caldav/CaldavXml.h"
#include "Plugins/AgendaWeave/Caldav/HttpStatus.h"
#include "Plugins/AgendaWeave/Caldav/LinkedSettings.h"
#include "Plugins/AgendaWeave/Caldav/Origins.h"
#include "Plugins/AgendaWeave/Caldav/TransferModule.h"
#include "Plugins/AgendaWeave/Caldav/TokenGrant.h"
#include "base/LogHeader.h"

namespace Caldav {

std::string LoggedReply(const std::string& reply);

namespace {

const char* const kUserAddressMethod = "PROPFIND";

}  // namespace

const char* const GoogleClient::kTokenPath = "/token";

GoogleClient::GoogleClient(const CaldavAccount& account, Calendar::CalendarDb& database)
    : CaldavClient(account, database) {}

GoogleClient::~GoogleClient() {
  // The timer goes before this object's overrides do.
  frame.Shutdown();
}

bool GoogleClient::Principal() {
  if (!Init()) {
    OLOG_ERROR("libcurl init error");
    return false;
  }
  // A home found earlier is reused without a request until UpdateAccount clears host and path.
  if (!host.empty() && !path.empty()) return true;
  homeOrigin.clear();
  const std::string address = accountInfo.syncURL + "/caldav/v2/" + accountInfo.account + "/user";
  headers["Authorization"] = accountInfo.authorization;
  headers["Prefer"] = "return=minimal";
  headers["depth"] = "0";
  ILibCurl* curl = curlLoader->m_module;
  curl->SetRequestHead(CONTENT_TYPE_XML, CONTENT_CHARSET_UTF8, &headers);
  std::string reply;
  MarkUnanswered(reply);
  curl->CustomRequest(address, kUserAddressMethod, HomeSetBody(), reply, "");
  CheckAnswer(*curl, reply, accountInfo, address);
  const int64_t status = curl->GetResponseCode();
  if (!ResponseCodeAnalyze(status)) OLOG_ERROR("[%1%][%2%][%3%]", accountInfo.account, status, address);
  if (!Acceptable(address, reply)) return false;
  try {
    const FirstElement home = ReadFirstElement(reply, "calendar-home-set");
    if (!home.found) {
      OLOG_ERROR("empty node");
      return false;
    }
    if (home.text.empty()) {
      OLOG_ERROR("empty node!");
      return false;
    }
    // The token goes where the home is: the account's server, or https within its domain.
    const std::string homeUrl = home.text.size() <= kMaxHrefBytes ? Resolve(address, home.text) : "";
    std::string homeHost;
    std::string homePath;
    if (homeUrl.empty() || !MayCarryCredential(accountInfo.syncURL, homeUrl) ||
        !SplitHomeUrl(accountInfo.syncURL, homeUrl, homeHost, homePath)) {
      OLOG_ERROR("[%1%][%2%] calendar home outside the account's server refused [%3%]", accountInfo._id,
                 accountInfo.account, home.text.substr(0, 256));
      return false;
    }
    // Assigned after all the checks, so a refused home is not reused by the early return above.
    host = homeHost;
    path = homePath;
    if (OriginOf(homeUrl) != OriginOf(accountInfo.syncURL)) homeOrigin = homeHost;
    OLOG_INFO("Principal host[%1%] path[%2%]", host, path);
    return true;
  } catch (const Poco::Exception& e) {
    OLOG_ERROR("[%1%][%2%]", e.displayText(), LoggedReply(reply));
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%]", e.what(), LoggedReply(reply));
  }
  return false;
}

// Waits for the pass mutex before the record is swapped. The new record also replaces a status of
// "1" left by TokenExpired, which lets UpdateAccessToken try again.
void GoogleClient::UpdateAccount(const CaldavAccount& account) {
  std::lock_guard<std::mutex> guard(frame.PassMutex());
  accountInfo = account;
  host.clear();
  path.clear();
}

// True means the status was dealt with, not that the request succeeded: 200 and 207 pass, 401
// gives true whatever the renewal's outcome, and a status such as 404 gives false.
bool GoogleClient::ResponseCodeAnalyze(int64_t code) {
  if (code == HttpStatus::kOk || code == HttpStatus::kMultiStatus) return true;
  if (code != HttpStatus::kUnauthorized) return false;
  UpdateAccessToken();
  return true;
}

bool GoogleClient::UpdateAccessToken() {
  ILibCurl* curl = curlLoader ? curlLoader->m_module : nullptr;
  if (!curl) return false;
  // A refresh token refused earlier in this pass is not sent again, nor the window told twice.
  if (accountInfo.status == "1") return false;
  std::map<std::string, std::string> form{
      {"client_id", LinkedSettings::Read(LinkedSettings::kGoogleClientId)},
      {"client_secret", LinkedSettings::Read(LinkedSettings::kGoogleClientSecret)},
      {"grant_type", "refresh_token"},
      {"refresh_token", accountInfo.refresh_token},
  };
  // No header map is passed, so the old Authorization value is not handed over; the form fields
  // identify the client.
  curl->SetRequestHead(CONTENT_TYPE_FORM_URLENCODED, CONTENT_CHARSET_UTF8, nullptr);
  const std::string address = LinkedSettings::Read(LinkedSettings::kGoogleTokenService) + kTokenPath;
  std::string reply;
  MarkUnanswered(reply);
  curl->Post(address, reply, "", &form);
  CheckAnswer(*curl, reply, accountInfo, address);
  const int64_t status = curl->GetResponseCode();
  if (status != HttpStatus::kOk) OLOG_ERROR("[%1%][%2%][%3%]", accountInfo.account, status, address);
  TokenReply tokens;
  std::string error;
  if (ReadTokenReply(reply, tokens, error)) {
    // A readable reply that lacks either value stores nothing and goes on to the refusal check.
    if (!tokens.accessToken.empty() && !tokens.tokenType.empty()) {
      StoreCredential(db, accountInfo, tokens);
      headers["Authorization"] = accountInfo.authorization;
      return true;
    }
  } else {
    OLOG_ERROR("[%1%][%2%]", error, LoggableTokenReply(reply));
  }
  // Other failures return false and leave the account unmarked, so a later 401 can try the same
  // refresh token again.
  if (RefusesGrant(status)) {
    TokenExpired();
    OLOG_INFO("token expired [%1%][%2%][%3%]", accountInfo._id, accountInfo.source, accountInfo.account);
    SendTokenExpired(ToJson());
  }
  return false;
}

}  // namespace Caldav
