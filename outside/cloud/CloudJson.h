#pragma once
// JSON and text helpers shared by the stand-in cloud's routes.
#include <json/json.h>

#include <cstdint>
#include <string>

namespace standin {
namespace cloud {

// Envelope codes of the cloud that the clients act on, and our own for the stand-in's refusals.
constexpr int kCodeOk = 0;
constexpr int kCodeTokenRejected = 401;
constexpr int kCodeNotFound = 10001;
constexpr int kCodeRefused = 10002;
constexpr int kCodeUnknownResourceKey = 10004;
constexpr int kCodeBadRequest = 10005;
constexpr int kCodeCloudFull = 23000;
constexpr int kCodeStsTokenInvalid = 25001;
constexpr int kCodeNoSuchFile = 25002;
constexpr int kCodeDigestMismatch = 25003;
constexpr int kCodeLengthMismatch = 25004;
constexpr int kCodeNothingToConfirm = 25006;
constexpr int kCodeContentNotKept = 25007;
constexpr int kCodeAwaitConfirm = 25999;
constexpr int kCodeDuplicateGuid = 50300;

// HTTP statuses the routes answer with.
constexpr int kHttpOk = 200;
constexpr int kHttpUnauthorized = 401;

// Parses text into value; false when it is not JSON. An empty text reads as an empty object,
// as the clients send zero bytes for requests without arguments.
bool ParseJson(const std::string& text, Json::Value& value);
// Compact, UTF-8 copied unchanged, no trailing line feed.
std::string WriteJson(const Json::Value& value);
Json::Value Envelope(int code, const std::string& msg, const Json::Value& data);
// The envelope of a successful call.
Json::Value Ok(const Json::Value& data = Json::Value(Json::objectValue));

// Member readers that never throw: the fallback when absent or of another type.
std::string TextOf(const Json::Value& obj, const char* key, const std::string& fallback = std::string());
int64_t Int64Of(const Json::Value& obj, const char* key, int64_t fallback);

// One query value, percent-decoded with "+" read as a blank; found tells whether the key is there.
std::string QueryValue(const std::string& query, const std::string& key, bool* found = nullptr);
// One query value as sent, without decoding.
std::string RawQueryValue(const std::string& query, const std::string& key);

// The query with every value whose name holds "token" replaced, for request logs.
std::string MaskedQuery(const std::string& query);

std::string Md5Hex(const std::string& bytes);
std::string Lower(std::string text);
std::string Upper(std::string text);
// Random text shaped like base64 that always holds "+", "/" and "=".
std::string RandomToken();
// Random lower-case hex id of the given length.
std::string RandomHex(std::size_t length);
int64_t NowMs();

}  // namespace cloud
}  // namespace standin
