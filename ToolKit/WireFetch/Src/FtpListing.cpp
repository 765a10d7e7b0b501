/*
 * Turns the text of an MLSD answer into FileInfo records. ParseMlsdListing cuts the text into
 * trimmed lines and hands those that mention a type to ParseLine, which reads the facts through
 * FactValue and fills one record. A line that cannot be read turns the result false, but the lines
 * after it are still parsed. Nothing is kept between calls.
 */
#include "ToolKit/WireFetch/Src/FtpListing.h"

#include "base/IO/PathElement.h"

#include <cctype>
#include <cstdlib>
#include <ctime>

namespace WireFetch {

namespace {

// The cast to unsigned char matters for bytes above 127: std::tolower is undefined for negative
// values other than EOF.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  std::string::size_type a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::string();
  std::string::size_type b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// atoi of characters [from, from + len) of text, cut short at its end; empty reads as 0.
int Field(const std::string& text, std::size_t from, std::size_t len) {
  // substr throws when its start lies past the end, so this is tested first. A 12-digit time has
  // no seconds: Field(modify, 12, 2) then gives 0.
  if (from >= text.size()) return 0;
  return std::atoi(text.substr(from, len).c_str());
}

bool ParseLine(const std::string& folder, const std::string& line, FileInfo& info) {
  // "fact=value;fact=value; name": facts never hold a blank, the name follows the first one.
  std::string::size_type blank = line.find(' ');
  if (blank == std::string::npos) return false;
  std::string facts = line.substr(0, blank);
  std::string name = line.substr(blank + 1);
  std::string type, modify, size;
  bool hasSize = false;
  std::string::size_type start = 0;
  // With "type=file;size=5;" the last round starts at the end of the text and sees an empty fact,
  // which FactValue rejects.
  while (start <= facts.size()) {
    std::string::size_type end = facts.find(';', start);
    std::string fact = facts.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string::size_type eq = fact.find('=');
    std::string value;
    if (eq != std::string::npos && FactValue(fact, value)) {
      std::string key = Lower(fact.substr(0, eq));
      if (key == "type") type = value;
      else if (key == "modify") modify = value;
      else if (key == "size") {
        size = value;
        hasSize = true;
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Twelve characters are the date, hour and minute, as in "202403051430"; seconds may be absent.
  if (type.empty() || modify.size() < 12 || name.empty()) return false;
  // Every type but "file" counts as a folder, so "cdir" and "pdir" do too. Only files must bring a
  // size.
  info.bIsDir = Lower(type) != "file";
  if (!info.bIsDir && (!hasSize || size.empty())) return false;

  std::tm fields{};
  // tm counts years from 1900 and months from 0: "20240305" gives 124, 2 and 5.
  fields.tm_year = Field(modify, 0, 4) - 1900;
  fields.tm_mon = Field(modify, 4, 2) - 1;
  fields.tm_mday = Field(modify, 6, 2);
  fields.tm_hour = Field(modify, 8, 2);
  fields.tm_min = Field(modify, 10, 2);
  fields.tm_sec = Field(modify, 12, 2);
  std::time_t when = timegm(&fields);  // MLSD times are UTC
  info.nTime = static_cast<int>(when);
  // nTime stays in epoch seconds, while strTime shows the same moment in the local time zone.
  std::tm local{};
  tzset();
  localtime_r(&when, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  info.strTime = text;
  info.strName = name;
  // Joined without a separator, so the folder must already end in "/".
  info.strPath = folder + name;
  info.llSize = info.bIsDir ? 0 : std::atoll(size.c_str());
  return true;
}

}  // namespace

bool ParseMlsdListing(std::string folder, const std::string& listing, std::vector<FileInfo>& entries) {
  if (folder.empty()) folder = "/";
  if (listing.empty()) return false;
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < listing.size()) {
    std::string::size_type end = listing.find_first_of("\r\n", start);
    std::string piece = Trim(listing.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!piece.empty()) lines.push_back(piece);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (lines.empty()) return false;
  bool result = true;
  for (const auto& line : lines) {
    if (Lower(line).find("type") == std::string::npos) continue;
    FileInfo info;
    if (ParseLine(folder, line, info))
      entries.push_back(info);
    else
      result = false;
  }
  return result;
}

bool FactValue(const std::string& fact, std::string& value) {
  if (fact.empty()) return false;
  std::string::size_type eq = fact.rfind('=');
  if (eq == std::string::npos) return false;
  value = fact.substr(eq + 1);
  return true;
}

bool IsSafeEntryName(const std::string& name) { return SystemTool::IO::IsSafePathElement(name); }

}  // namespace WireFetch
