#pragma once
// The refresh-token grant as the providers' token services answer it: the form is checked field
// by field and header by header, then granted, refused with "invalid_grant", or left without an
// answer. Holds the current access token and refresh token. Not locked: its stand-in locks.
#include <string>
#include <utility>
#include <vector>

#include "outside/standin/StandinServer.h"

namespace standin {
namespace linked {

enum class TokenAnswer {
  Grant,             // 200 with a new access token (and a new refresh token when rotating)
  Refuse,            // 400 {"error":"invalid_grant"}
  Silent,            // the connection closes without an answer
  WithoutTokenType,  // 200 with an access token but no "token_type"
  EmptyTokenType,    // 200 with an access token and an empty "token_type"
};

class TokenService {
 public:
  static const char* const kFormType;

  // The form's fields in the order they must come; the "refresh_token" field's value is the
  // current refresh token, not the one given here.
  explicit TokenService(std::vector<std::pair<std::string, std::string>> fields);

  void SetAccessToken(const std::string& token) { accessToken = token; }
  void SetRefreshToken(const std::string& token) { refreshToken = token; }
  void SetAnswer(TokenAnswer answer, bool rotate = false);

  // "Bearer <current access token>", empty before one is set.
  std::string Authorization() const { return accessToken.empty() ? "" : "Bearer " + accessToken; }
  std::string AccessToken() const { return accessToken; }
  std::string RefreshToken() const { return refreshToken; }
  int Grants() const { return grants; }

  Reply Answer(const Request& request);

 private:
  std::vector<std::pair<std::string, std::string>> fields;
  std::string accessToken;
  std::string refreshToken;
  TokenAnswer answer = TokenAnswer::Grant;
  bool rotate = false;
  int grants = 0;
};

// A form body's fields in their order, percent-decoded ("+" read as a blank).
std::vector<std::pair<std::string, std::string>> ReadForm(const std::string& body);
std::string PercentDecode(const std::string& text);

}  // namespace linked
}  // namespace standin
