/*
 * Makes random UUIDs, writes them as text and parses such text back into 16 bytes.
 * GenerateByString first lets IsFormatOk strip the braces and check the dashes, then reads the
 * digits itself. No state is kept between calls.
 */
#include "base/Uuid.h"

#include <cctype>
#include <cstddef>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace SystemTool {

namespace {

constexpr std::size_t kUuidDigits = 32;

bool IsDashPosition(std::size_t pos) { return pos == 8 || pos == 13 || pos == 18 || pos == 23; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

boost::uuids::uuid Uuid::GenerateByRandom() {
  // The generator draws from the system's random source and sets version 4 and the variant.
  boost::uuids::random_generator generator;
  return generator();
}

std::string Uuid::ToString(const boost::uuids::uuid& value) { return boost::uuids::to_string(value); }

bool Uuid::IsFormatOk(std::string& text) {
  if (text.empty()) return false;
  std::string body = text;
  const bool hasOpen = text.find('{') != std::string::npos;
  const bool hasClose = text.find('}') != std::string::npos;
  // One brace alone fails here, because the front and the back must both match; "{}" fails as an
  // empty body.
  if (hasOpen || hasClose) {
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
    body = text.substr(1, text.size() - 2);
    if (body.empty()) return false;
    if (body.find('{') != std::string::npos || body.find('}') != std::string::npos) return false;
  }
  // Only misplaced dashes are refused here. Length and digits are left to GenerateByString, so
  // "xyz" passes this check.
  if (body.size() != 1) {
    for (std::size_t i = 0; i + 1 < body.size(); ++i)
      if (body[i] == '-' && !IsDashPosition(i)) return false;
  }
  text = body;
  return true;
}

bool Uuid::GenerateByString(std::string text, boost::uuids::uuid& value) {
  if (text.empty()) return false;
  if (!IsFormatOk(text)) return false;
  // Own parse: the boost string generator accepts braces and throws, neither of which is wanted.
  const bool dashed = text.size() == kUuidDigits + 4;
  // The braces are gone by now, so a braced text of 38 characters counts as 36.
  if (!dashed && text.size() != kUuidDigits) return false;
  boost::uuids::uuid parsed{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (dashed && IsDashPosition(i)) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return false;
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    // A dash position may not fall between the two digits of one byte.
    if (dashed && IsDashPosition(i + 1)) return false;
    // The first digit is the high half: "af" gives 10 * 16 + 15 = 175.
    parsed.data[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  if (byte != parsed.size()) return false;
  // Assigned last, so a failed parse leaves the caller's value as it was.
  value = parsed;
  return true;
}

}  // namespace SystemTool
