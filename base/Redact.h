#pragma once
#include <cstddef>
#include <string>

// Keeps secrets out of log records: cookies, credentials, tokens and query values are masked,
// bodies are described by their length only.
namespace SystemTool {

extern const char* const kMask;

// Every query value in the text (a URL or a request line) replaced by the mask; keys stay.
std::string MaskQuery(const std::string& text);
// One or more header lines: values of Cookie, Set-Cookie, Authorization, Proxy-Authorization
// and of every header whose name holds "token", "secret", "password", "session" or "openid"
// (an account id) masked;
// query values of the request line or of a Location masked; the argument of an FTP PASS masked.
std::string MaskHeaders(const std::string& lines);
// "[N bytes]"
std::string DescribeBody(std::size_t size);
// A JSON text with the value of every member whose name holds "token", "secret", "password",
// "passwd", "cookie" or "authorization" masked, at any depth and also inside string values that
// hold JSON texts themselves. False (and `masked` empty) when the text is no JSON.
bool MaskJsonSecrets(const std::string& text, std::string& masked);
// A reply text for a log record: JSON with the value of every member whose name MaskHeaders would
// mask, or that holds "aksec" (a storage access secret), masked at any depth; a text that is no
// JSON is described by its length only.
std::string MaskReplyForLog(const std::string& text);

}  // namespace SystemTool

// The transfer module names them as its own.
namespace WireFetch {
using SystemTool::DescribeBody;
using SystemTool::kMask;
using SystemTool::MaskHeaders;
using SystemTool::MaskQuery;
}  // namespace WireFetch
