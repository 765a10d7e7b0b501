/*
 * Turns request text into JSON values and replies into compact text, reads single values out of
 * query strings, and makes digests, random ids and timestamps. Replies are built by Envelope, with
 * Ok as its shorthand for success. The two query readers share one pair search and differ in
 * whether names and values are decoded. The only state kept between calls is one random engine,
 * which RandomToken and RandomHex draw from under one mutex.
 */
#include "outside/cloud/CloudJson.h"

#include <Poco/Base64Encoder.h>
#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>

namespace standin {
namespace cloud {

namespace {

std::mt19937_64& Generator() {
  static std::mt19937_64 engine(std::random_device{}());
  return engine;
}
// Held for every draw from Generator(): creating the static engine is thread-safe in C++, but
// advancing it from two threads at once is a data race.
std::mutex g_randomLock;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass: "a%2Bb+c" becomes "a+b c". An incomplete or non-hex escape is kept as
// it stands, so "100%" and "%4" come back unchanged.
std::string FormDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
               HexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

bool ParseJson(const std::string& text, Json::Value& value) {
  // The reader reports blank text as an error, so it is turned into an empty object before
  // parsing.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    value = Json::Value(Json::objectValue);
    return true;
  }
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // JsonCpp throws when nesting goes past its stack limit; callers get false for that as well.
  try {
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  } catch (...) {
    return false;
  }
}

std::string WriteJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

Json::Value Ok(const Json::Value& data) { return Envelope(kCodeOk, "success", data); }

Json::Value Envelope(int code, const std::string& msg, const Json::Value& data) {
  Json::Value root(Json::objectValue);
  root["code"] = code;
  root["msg"] = msg;
  root["data"] = data;
  return root;
}

std::string TextOf(const Json::Value& obj, const char* key, const std::string& fallback) {
  if (!obj.isObject() || !obj.isMember(key) || !obj[key].isString()) return fallback;
  return obj[key].asString();
}

// A whole-numbered double such as 3.0 reads as 3, while 3.5 or the text "12" gives the fallback.
int64_t Int64Of(const Json::Value& obj, const char* key, int64_t fallback) {
  if (!obj.isObject() || !obj.isMember(key)) return fallback;
  const Json::Value& v = obj[key];
  if (v.isInt64()) return v.asInt64();
  if (v.isDouble() && v.asDouble() == static_cast<double>(static_cast<int64_t>(v.asDouble())))
    return static_cast<int64_t>(v.asDouble());
  return fallback;
}

namespace {

// The first "name=value" pair of the query whose name, read through decode, is key.
template <typename Decode>
bool FindQueryPair(const std::string& query, const std::string& key, Decode decode, std::string& value) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    // With no "=", eq is npos and the whole pair is the name, so a bare "flag" is found with an
    // empty value.
    if (decode(pair.substr(0, eq)) == key) {
      value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string RawQueryValue(const std::string& query, const std::string& key) {
  std::string value;
  FindQueryPair(query, key, [](const std::string& name) { return name; }, value);
  return value;
}

// The value is decoded after the split, so an encoded "&" or "=" stays part of it: "k=a%26b" gives
// "a&b".
std::string QueryValue(const std::string& query, const std::string& key, bool* found) {
  std::string value;
  const bool hit = FindQueryPair(query, key, [](const std::string& name) { return FormDecode(name); }, value);
  if (found) *found = hit;
  return hit ? FormDecode(value) : std::string();
}

std::string MaskedQuery(const std::string& query) {
  std::string out;
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    std::size_t eq = pair.find('=');
    std::string key = Lower(pair.substr(0, eq));
    // "accessToken=x&id=1" turns into "accessToken=***&id=1"; the name keeps its spelling, as only
    // the copy used for matching is lowered.
    if (eq != std::string::npos && key.find("token") != std::string::npos) pair = pair.substr(0, eq + 1) + "***";
    if (!out.empty()) out += '&';
    out += pair;
    start = end + 1;
  }
  return out;
}

std::string Md5Hex(const std::string& bytes) {
  Poco::MD5Engine md5;
  md5.update(bytes.data(), static_cast<unsigned>(bytes.size()));
  return Poco::DigestEngine::digestToHex(md5.digest());
}

std::string Lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes of UTF-8 text become where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string RandomToken() {
  constexpr std::size_t kTokenBytes = 22;  // not a multiple of 3, so base64 ends in "="
  std::string raw(kTokenBytes, '\0');
  {
    std::lock_guard<std::mutex> guard(g_randomLock);
    for (auto& c : raw) c = static_cast<char>(Generator()() & 0xFF);
  }
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  encoder.rdbuf()->setLineLength(0);
  encoder << raw;
  // Closing writes the last, incomplete group, so it must come before str(): 22 bytes are seven
  // groups of three and one byte over, giving 32 characters that end in "==".
  encoder.close();
  std::string token = out.str();
  // The characters a URL mangles must be there every time, so clients that forget to encode fail.
  token[0] = '+';
  token[1] = '/';
  return token;
}

std::string RandomHex(std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(length, '0');
  std::lock_guard<std::mutex> guard(g_randomLock);
  for (auto& c : out) c = kDigits[Generator()() & 0xF];
  return out;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace cloud
}  // namespace standin
