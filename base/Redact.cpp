/*
 * Masks secrets in header lines, URLs and JSON texts before they are logged. MaskHeaders cuts its
 * input into lines, and MaskLine either masks the rest of a line or hands it to MaskQuery. The
 * JSON functions parse the text, walk the tree with MaskValue under a rule for member names, and
 * write the tree out again, so spacing may differ from the input.
 */
#include "base/Redact.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <json/json.h>

#include "base/IO/JsonWrite.h"

namespace SystemTool {

// A const at namespace scope is local to its file by default; the extern declaration in the
// included header is what lets other files link to it.
const char* const kMask = "***";

namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// above 127 are where char is signed.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool IsSecretHeader(const std::string& name) {
  std::string n = Lower(name);
  while (!n.empty() && (n.back() == ' ' || n.back() == '\t')) n.pop_back();
  if (n == "cookie" || n == "set-cookie" || n == "authorization" || n == "proxy-authorization") return true;
  // Parts match anywhere in the name, so "X-Access-Token" and "X-Auth-Key" are both caught.
  for (const char* part : {"token", "secret", "password", "passwd", "session", "auth", "openid"})
    if (n.find(part) != std::string::npos) return true;
  return false;
}

std::string MaskLine(const std::string& line) {
  // FTP login: "PASS <password>"
  if (line.size() >= 4 && Lower(line.substr(0, 4)) == "pass" && (line.size() == 4 || line[4] == ' '))
    return line.substr(0, 4) + " " + kMask;
  std::string::size_type colon = line.find(':');
  // A request or status line has no header name before a colon that precedes any blank.
  std::string::size_type blank = line.find(' ');
  if (colon != std::string::npos && (blank == std::string::npos || colon < blank) && colon > 0 &&
      IsSecretHeader(line.substr(0, colon)))
    return line.substr(0, colon + 1) + " " + kMask;
  return MaskQuery(line);
}

bool IsSecretMember(const std::string& name) {
  const std::string n = Lower(name);
  for (const char* part : {"token", "secret", "password", "passwd", "cookie", "authorization"})
    if (n.find(part) != std::string::npos) return true;
  return false;
}

bool ParseJson(const std::string& text, Json::Value& out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
  } catch (const std::exception&) {
    return false;  // nested deeper than the reader allows
  }
}

// Neither member rule contains the other: "sessionId" is masked only under this one, "cookies"
// only under IsSecretMember.
bool IsReplySecret(const std::string& name) {
  return IsSecretHeader(name) || Lower(name).find("aksec") != std::string::npos;
}

using MemberRule = bool (*)(const std::string&);

void MaskValue(Json::Value& v, MemberRule secret = IsSecretMember) {
  if (v.isObject()) {
    for (const std::string& name : v.getMemberNames()) {
      if (secret(name)) {
        // The whole value is replaced, even an object or array, without walking into it.
        v[name] = kMask;
      } else {
        MaskValue(v[name], secret);
      }
    }
  } else if (v.isArray()) {
    for (Json::Value& element : v) MaskValue(element, secret);
  } else if (v.isString()) {
    // A JSON text carried as a string (a message's "exdata") may hold secrets itself.
    const std::string inner = v.asString();
    // Only text that starts like an object or array is parsed, so ordinary strings and numbers
    // held as text keep their exact form.
    if (inner.empty() || (inner.front() != '{' && inner.front() != '[')) return;
    Json::Value nested;
    if (!ParseJson(inner, nested) || !(nested.isObject() || nested.isArray())) return;
    // The same rule is passed down, so a token inside a JSON string is masked just as it would be
    // outside.
    MaskValue(nested, secret);
    v = IO::WriteJson(nested);
  }
}

}  // namespace

bool MaskJsonSecrets(const std::string& text, std::string& masked) {
  // Clearing comes first so that a failed parse leaves nothing behind; text and masked must
  // therefore be different strings.
  masked.clear();
  Json::Value root;
  if (!ParseJson(text, root)) return false;
  MaskValue(root);
  masked = IO::WriteJson(root);
  return true;
}

std::string MaskReplyForLog(const std::string& text) {
  Json::Value root;
  if (!ParseJson(text, root)) return DescribeBody(text.size());
  MaskValue(root, IsReplySecret);
  return IO::WriteJson(root);
}

// "GET /a?x=1&y HTTP/1.1" becomes "GET /a?x=***&y HTTP/1.1": a key without "=" stays, and an empty
// value still gets the mask.
std::string MaskQuery(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::string::size_type i = 0;
  while (i < text.size()) {
    std::string::size_type q = text.find('?', i);
    if (q == std::string::npos) {
      out.append(text, i, std::string::npos);
      break;
    }
    out.append(text, i, q - i + 1);
    i = q + 1;
    // Walk the query up to its end (blank, quote, fragment or line end), masking each value.
    bool inValue = false;
    while (i < text.size()) {
      char c = text[i];
      // The ending character is not consumed; the outer loop copies it and goes on looking for
      // another "?".
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#' || c == '\'' || c == '"') break;
      if (c == '&' || c == ';') {
        inValue = false;
        out.push_back(c);
      } else if (c == '=' && !inValue) {
        // The mask is written once, at the first "=". Later characters of the value, further "="
        // signs included, match no branch and are dropped until "&" or ";".
        inValue = true;
        out.push_back('=');
        out += kMask;
      } else if (!inValue) {
        out.push_back(c);
      }
      ++i;
    }
  }
  return out;
}

std::string MaskHeaders(const std::string& lines) {
  std::string out;
  std::string::size_type start = 0;
  while (start < lines.size()) {
    std::string::size_type end = lines.find('\n', start);
    std::string::size_type stop = end == std::string::npos ? lines.size() : end;
    std::string line = lines.substr(start, stop - start);
    std::string tail;
    // The carriage return is set aside because masking replaces the rest of the line and would
    // swallow it: "Cookie: a\r\n" must keep its line end.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      tail = "\r";
    }
    out += MaskLine(line) + tail;
    if (end == std::string::npos) break;
    out.push_back('\n');
    start = end + 1;
  }
  return out;
}

std::string DescribeBody(std::size_t size) { return "[" + std::to_string(size) + " bytes]"; }

}  // namespace SystemTool
