/*
 * Turns a token service's JSON reply into a credential held both by the caller's account copy and
 * by its caldavAccount row. ReadTokenReply fills a TokenReply, and StoreCredential takes that into
 * the copy first and then, enciphered, into the database. The refusal side tests the HTTP status
 * and sends the window a message. The functions keep no state between calls.
 */
#include "Plugins/AgendaWeave/Caldav/TokenGrant.h"

#include <memory>

#include "Plugins/AgendaWeave/Caldav/HttpStatus.h"
#include "Plugins/AgendaWeave/Caldav/ICaldavClient.h"
#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "Plugins/AgendaWeave/Common/CalendarCrypto.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"
#include "base/SqlText.h"

namespace Caldav {

namespace {

// Long enough to show an error object, short enough for one log line.
constexpr std::size_t kLoggedReplyBytes = 512;


// A missing member reads as null through the const lookup, so absence and a wrong type end in the
// same error. The root must already be an object, which ParseJsonObject has checked.
bool TextMember(const Json::Value& root, const char* name, std::string& out, std::string& error) {
  const Json::Value& member = root[name];
  if (!member.isString()) {
    error = std::string("member \"") + name + "\" missing or not a text";
    return false;
  }
  out = member.asString();
  return true;
}

std::string Encipher(const std::string& clear) {
  std::string cipher;
  if (Calendar::CalendarCrypto::GetInstance().GcmEncrypt(clear, cipher, "") == 0) cipher.clear();
  return cipher;
}

}  // namespace

bool ParseJsonObject(const std::string& text, Json::Value& root, std::string& error) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  root = Json::Value();
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &error)) {
    if (error.empty()) error = "not JSON";
    return false;
  }
  if (!root.isObject()) {
    error = "root is no JSON object";
    return false;
  }
  return true;
}

bool ReadTokenReply(const std::string& reply, TokenReply& out, std::string& error) {
  // Resetting first keeps an earlier reply's token out of this one. After a false return out may
  // still hold the access token, when only token_type was wrong.
  out = TokenReply();
  Json::Value root;
  if (!ParseJsonObject(reply, root, error)) return false;
  if (!TextMember(root, "access_token", out.accessToken, error) || !TextMember(root, "token_type", out.tokenType, error))
    return false;
  if (root["refresh_token"].isString()) out.refreshToken = root["refresh_token"].asString();
  return true;
}

bool StoreCredential(Calendar::CalendarDb& db, CaldavAccount& account, const TokenReply& reply) {
  // The copy changes before the checks below, so the caller has the new credential even when
  // nothing is stored: type "Bearer" and token "abc" give "Bearer abc".
  account.authorization = reply.tokenType + " " + reply.accessToken;
  if (!reply.refreshToken.empty()) account.refresh_token = reply.refreshToken;
  long long id = 0;
  if (!CheckedId(account._id, id)) {
    OLOG_ERROR("invaild account id [%1%]", account._id);
    return false;
  }
  using SystemTool::SqlText::Literal;
  std::string sets;
  const std::string authorization = Encipher(account.authorization);
  if (!authorization.empty()) sets = "authorization = " + Literal(authorization);
  else OLOG_ERROR("[%1%] new credential not enciphered, stored one kept", account._id);
  if (!reply.refreshToken.empty()) {
    const std::string refresh = Encipher(reply.refreshToken);
    if (!refresh.empty()) sets += (sets.empty() ? "" : ", ") + std::string("refresh_token = ") + Literal(refresh);
    else OLOG_ERROR("[%1%] new refresh token not enciphered, stored one kept", account._id);
  }
  // Without any enciphered value the SET list would be empty and the statement invalid SQL.
  if (sets.empty()) return false;
  return db.Excute("UPDATE caldavAccount SET " + sets + " WHERE _id = " + std::to_string(id) + ";");
}

bool RefusesGrant(int64_t status) { return status == HttpStatus::kBadRequest || status == HttpStatus::kUnauthorized; }

// accountJson goes in unquoted, so it must be a complete JSON value: {"id":1} gives
// {"account":{"id":1}}.
void SendTokenExpired(const std::string& accountJson) {
  MsgPackage package;
  package.cmd = CaldavMsg::THIRDPARTY_TOKEN_EXPIRE;
  package.exdata = "{\"account\":" + accountJson + "}";
  package.moduleId = 1;
  CalendarController::GetInstance().SendMsg(package, false);
}

// The raw text is searched, so a reply that does not parse as JSON is covered too.
std::string LoggableTokenReply(const std::string& reply) {
  if (reply.find("_token") != std::string::npos) return "<token reply of " + std::to_string(reply.size()) + " bytes>";
  return reply.substr(0, kLoggedReplyBytes);
}

}  // namespace Caldav
