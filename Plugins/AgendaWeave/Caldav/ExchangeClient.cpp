/*
 * Signs a Microsoft account in and keeps its access token fresh, while the shared frame does the
 * timing. Each attempt runs Principal, which finds the token endpoint and sets the Authorization
 * header, and then GetCalendars. A 401 on a later request leads through ResponseCodeAnalyze to
 * UpdateAccessToken, which trades the refresh token for a new access token. The header map, token
 * endpoint and account are shared state, used inside a pass or under the frame's pass mutex.
 */
#include "Plugins/AgendaWeave/Caldav/ExchangeClient.h"

#include "Plugins/AgendaWeave/Caldav/HttpStatus.h"
#include "Plugins/AgendaWeave/Caldav/LinkedSettings.h"
#include "Plugins/AgendaWeave/Caldav/Origins.h"
#include "Plugins/AgendaWeave/Caldav/TokenGrant.h"
#include "base/LogHeader.h"

namespace Caldav {

std::string LoggedReply(const std::string& reply);

const char* const ExchangeClient::kOpenIdPath = "/common/v2.0/.well-known/openid-configuration";
const char* const ExchangeClient::kScope = "user.read Calendars.ReadWrite profile openid";
// Graph then gives event times in UTC and bodies as plain text. A change here reaches a stored
// event only once its changeKey changes, because GetEvents skips the others.
const char* const ExchangeClient::kPrefer = "outlook.timezone=\"UTC\", outlook.body-content-type=text";

// The base is built first, so accountInfo and frequency exist when the frame takes references to
// them. The steps capture this, which ties them to this object's address.
ExchangeClient::ExchangeClient(const CaldavAccount& account, Calendar::CalendarDb& database)
    : ICalendarClient(account, database),
      frame(accountInfo, frequency, database, 0,
            ClientFrame::Steps{[this] { return Principal() && GetCalendars(); }, [this] { return ToJson(); }}) {}

// The frame is declared before curlLoader and headers and would be destroyed after them; without
// this call a pass could still use them.
ExchangeClient::~ExchangeClient() {
  // The timer goes before the members its passes use.
  frame.Shutdown();
}

bool ExchangeClient::Start() { return frame.Start(); }
bool ExchangeClient::Stop() { return frame.Stop(); }
bool ExchangeClient::SetFrequency(int32_t seconds) { return frame.SetFrequency(seconds); }
void ExchangeClient::SyncAccount() { frame.SyncAccount(); }

void ExchangeClient::UpdateAccount(const CaldavAccount& account) {
  std::lock_guard<std::mutex> guard(frame.PassMutex());
  accountInfo = account;
  // An empty endpoint makes the next Principal run discovery again, and that is what puts the new
  // account's authorization into the headers.
  tokenEndpoint.clear();
}

bool ExchangeClient::Init() { return LoadTransferModule(curlLoader); }

// True means the status was dealt with, not that the reply is usable. After a 401 the request is
// not repeated here; its error body fails the caller's parsing, and a later request uses the
// renewed header.
bool ExchangeClient::ResponseCodeAnalyze(int64_t code) {
  if (code == HttpStatus::kOk || code == HttpStatus::kMultiStatus) return true;
  if (code != HttpStatus::kUnauthorized) return false;
  UpdateAccessToken();
  return true;
}

bool ExchangeClient::Principal() {
  if (!Init()) {
    OLOG_ERROR("libcurl init error");
    return false;
  }
  // Discovery runs once and is then skipped until UpdateAccount clears the endpoint.
  if (!tokenEndpoint.empty()) return true;
  ILibCurl* curl = curlLoader->m_module;
  const std::string address = LinkedSettings::Read(LinkedSettings::kIdentityPlatform) + kOpenIdPath;
  // The module still holds the header lines of the last Graph request: the sign-in service, on
  // another origin, gets them without the bearer token.
  if (headers.count("Authorization") && OriginOf(address) != OriginOf(accountInfo.syncURL)) {
    std::map<std::string, std::string> bare = headers;
    bare.erase("Authorization");
    curl->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, &bare);
  }
  std::string reply;
  MarkUnanswered(reply);
  curl->Get(address, reply, "", nullptr);
  CheckAnswer(*curl, reply, accountInfo, address);
  const int64_t status = curl->GetResponseCode();
  // A bad status is only logged; the body decides. A 401 here renews nothing, since
  // UpdateAccessToken returns at once without an endpoint.
  if (!ResponseCodeAnalyze(status)) OLOG_ERROR("[%1%][%2%]", address, status);
  Json::Value root;
  std::string error;
  if (!ParseJsonObject(reply, root, error) || !root["token_endpoint"].isString() ||
      root["token_endpoint"].asString().empty()) {
    OLOG_ERROR("[%1%][%2%]", error.empty() ? "no token_endpoint" : error, LoggedReply(reply));
    return false;
  }
  // The refresh token goes there: the sign-in service itself, or https within its domain.
  if (!MayCarryCredential(address, root["token_endpoint"].asString())) {
    OLOG_ERROR("[%1%][%2%] token endpoint outside the sign-in service refused [%3%]", accountInfo._id,
               accountInfo.account, root["token_endpoint"].asString().substr(0, 256));
    return false;
  }
  // Set only after all checks, because a non-empty endpoint counts as finished discovery.
  tokenEndpoint = root["token_endpoint"].asString();
  headers["Authorization"] = accountInfo.authorization;
  return true;
}

bool ExchangeClient::UpdateAccessToken() {
  ILibCurl* curl = curlLoader ? curlLoader->m_module : nullptr;
  if (!curl || tokenEndpoint.empty()) return false;
  // A refresh token refused earlier in this pass is not sent again, nor the window told twice.
  if (accountInfo.status == "1") return false;
  std::map<std::string, std::string> form{
      {"client_id", LinkedSettings::Read(LinkedSettings::kMicrosoftAppId)},
      {"grant_type", "refresh_token"},
      {"refresh_token", accountInfo.refresh_token},
      {"scope", kScope},
  };
  // The form request gets no extra headers, so the old bearer token stays out of it. GetCalendars
  // and GetEventPage install the JSON headers again before their own requests.
  curl->SetRequestHead(CONTENT_TYPE_FORM_URLENCODED, CONTENT_CHARSET_UTF8, nullptr);
  std::string reply;
  MarkUnanswered(reply);
  curl->Post(tokenEndpoint, reply, "", &form);
  CheckAnswer(*curl, reply, accountInfo, tokenEndpoint);
  const int64_t status = curl->GetResponseCode();
  if (status != HttpStatus::kOk) OLOG_ERROR("[%1%][%2%]", status, tokenEndpoint);
  TokenReply tokens;
  std::string error;
  if (ReadTokenReply(reply, tokens, error)) {
    if (!tokens.accessToken.empty() && !tokens.tokenType.empty()) {
      StoreCredential(db, accountInfo, tokens);
      // Must follow StoreCredential, since the header is taken from the account.
      headers["Authorization"] = accountInfo.authorization;
      return true;
    }
  } else {
    // The token reply itself never reaches the log.
    OLOG_ERROR("[%1%][%2%]", error, status);
  }
  // Only a refused grant expires the account; after other failures the next 401 tries the refresh
  // again.
  if (RefusesGrant(status)) {
    TokenExpired();
    OLOG_INFO("token expired [%1%][%2%][%3%]", accountInfo._id, accountInfo.source, accountInfo.account);
    SendTokenExpired(ToJson());
  }
  return false;
}

}  // namespace Caldav
