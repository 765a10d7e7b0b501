#pragma once
// What the Google and Microsoft clients share of the refresh-token grant: reading the token
// reply, storing a new credential (and a rotated refresh token) enciphered, and telling the
// window that the provider refused the stored one.
#include <json/json.h>

#include <cstdint>
#include <string>

namespace Calendar {
class CalendarDb;
}

namespace Caldav {

struct CaldavAccount;

// A JSON object parsed from text; false with the parser's text in error otherwise.
bool ParseJsonObject(const std::string& text, Json::Value& root, std::string& error);

struct TokenReply {
  std::string accessToken;
  std::string tokenType;
  std::string refreshToken;  // a rotated one, when the service sent it
};

// Reads "access_token" and "token_type" (both required) and "refresh_token" (optional) as texts;
// false with the reason in error when the reply is no object or lacks a required member.
bool ReadTokenReply(const std::string& reply, TokenReply& out, std::string& error);

// Takes the new credential (and rotated refresh token) into the account copy and stores each
// enciphered in one UPDATE; a value whose enciphering gives no text keeps its stored copy, since
// an empty column would lose the credential. False when nothing could be stored.
bool StoreCredential(Calendar::CalendarDb& db, CaldavAccount& account, const TokenReply& reply);

// A token service's refusal of the refresh token (400 "invalid_grant", 401 "invalid_client"), as
// opposed to a failure of the service itself, which leaves the account as it is.
bool RefusesGrant(int64_t status);

// The window's message that the provider refused the account's credential.
void SendTokenExpired(const std::string& accountJson);

// A reply as the log may show it: a token reply is replaced by its length.
std::string LoggableTokenReply(const std::string& reply);

}  // namespace Caldav
