#include "outside/linked/TokenService.h"

#include <cstdlib>
#include <sstream>

namespace standin {
namespace linked {

namespace {

// Counts repeated headers, which a lookup of one value would not reveal. Letter case is ignored,
// as HTTP header names require.
int Count(const HeaderList& headers, const std::string& name) {
  int n = 0;
  for (const auto& header : headers) {
    if (header.first.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(header.first[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    n += same ? 1 : 0;
  }
  return n;
}

Reply Error(int status, const std::string& code) { return Reply::Json(status, "{\"error\":\"" + code + "\"}"); }

}  // namespace

const char* const TokenService::kFormType = "application/x-www-form-urlencoded;charset=UTF-8";

// Turns "a%20b+c" into "a b c". A percent sign without two characters after it is kept as it is.
// The path ids in GraphStandin go through here too, so a plus sign in an id has to arrive as %2B.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// Splits before decoding, so an encoded & or = stays part of its value. Only the first =
// separates: "a=b=c" gives the name "a" and the value "b=c".
std::vector<std::pair<std::string, std::string>> ReadForm(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> form;
  std::istringstream in(body);
  for (std::string pair; std::getline(in, pair, '&');) {
    const std::size_t eq = pair.find('=');
    if (eq == std::string::npos) form.emplace_back(PercentDecode(pair), "");
    else form.emplace_back(PercentDecode(pair.substr(0, eq)), PercentDecode(pair.substr(eq + 1)));
  }
  return form;
}

TokenService::TokenService(std::vector<std::pair<std::string, std::string>> expected) : fields(std::move(expected)) {}

void TokenService::SetAnswer(TokenAnswer next, bool rotating) {
  answer = next;
  rotate = rotating;
}

Reply TokenService::Answer(const Request& request) {
  if (answer == TokenAnswer::Silent) {
    Reply reply;
    reply.faults.dropConnection = true;
    return reply;
  }
  // The content type must match to the letter, its charset part included, and must be sent once.
  if (request.method != "POST" || Count(request.headers, "Content-Type") != 1 ||
      request.Header("Content-Type") != kFormType || request.HasHeader("Authorization"))
    return Error(400, "invalid_request");
  const auto form = ReadForm(request.body);
  if (form.size() != fields.size()) return Error(400, "invalid_request");
  // The first mismatch decides the error. Even in Refuse mode, a wrong client listed before
  // refresh_token gives invalid_client and not invalid_grant.
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i].first != fields[i].first) return Error(400, "invalid_request");
    if (form[i].first == "refresh_token") {
      if (form[i].second != refreshToken || answer == TokenAnswer::Refuse) return Error(400, "invalid_grant");
    } else if (form[i].second != fields[i].second) {
      return Error(400, form[i].first == "client_id" || form[i].first == "client_secret" ? "invalid_client"
                                                                                         : "invalid_request");
    }
  }
  // Reached after all checks, so refused forms don't count. The number keeps tokens of one service
  // distinct even if rand repeats a value.
  ++grants;
  const std::string issued = "access-" + std::to_string(grants) + "-" + std::to_string(std::rand());
  // Without a type the token is useless to the client: the service keeps the one it had.
  if (answer == TokenAnswer::Grant) accessToken = issued;
  std::string body = "{\"access_token\":\"" + issued + "\",\"expires_in\":3599";
  if (answer == TokenAnswer::Grant) body += ",\"token_type\":\"Bearer\"";
  if (answer == TokenAnswer::EmptyTokenType) body += ",\"token_type\":\"\"";
  // The new refresh token takes effect at once, in whichever mode the answer was issued: a client
  // that sends the old one again gets invalid_grant.
  if (rotate) {
    refreshToken = "refresh-" + std::to_string(grants) + "-" + std::to_string(std::rand());
    body += ",\"refresh_token\":\"" + refreshToken + "\"";
  }
  return Reply::Json(200, body + "}");
}

}  // namespace linked
}  // namespace standin
