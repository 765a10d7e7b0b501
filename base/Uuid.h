#pragma once
// Random UUIDs, their text form and the format check the backup library applies to UUID texts.
#include <string>

#include <boost/uuid/uuid.hpp>

namespace SystemTool {

class Uuid {
 public:
  Uuid() = delete;

  // Version 4 (random) with the RFC 4122 variant, from the system's random source.
  static boost::uuids::uuid GenerateByRandom();
  // 36 characters: lower-case hexadecimal in groups of 8-4-4-4-12 joined by dashes.
  static std::string ToString(const boost::uuids::uuid& value);
  // Braces must open the text and close it, or be absent; dashes only at 8, 13, 18 and 23 (the last
  // character is not examined). On success the text loses its braces.
  static bool IsFormatOk(std::string& text);
  // True when the text passes the format check and parses as 32 hexadecimal digits, with the four
  // dashes or none; value is set only then.
  static bool GenerateByString(std::string text, boost::uuids::uuid& value);
};

}  // namespace SystemTool
