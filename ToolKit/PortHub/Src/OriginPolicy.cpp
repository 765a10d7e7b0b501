/*
 * Turns a comma-separated list into scheme, host and port entries and compares request origins
 * with them. Entries and origins go through the same Parse, so both are lower-cased and held to
 * the same form, and hosts must then be equal: there are no wildcards or subdomain matches. An
 * entry that does not parse is skipped without a record, so a list with no valid entry allows no
 * origin.
 */
#include "ToolKit/PortHub/Src/OriginPolicy.h"

#include <algorithm>
#include <cctype>

#include "base/CommonTool.h"
#include "base/MachineSettings.h"
#include "base/PocoCommon.h"

namespace {

const int kMaxPort = 65535;

std::string Lower(std::string s) {
  // The character is taken as unsigned because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  const auto end = s.find_last_not_of(" \t\r\n");
  return s.substr(begin, end - begin + 1);
}

}  // namespace

OriginPolicy::OriginPolicy() : OriginPolicy(kDefaultOrigins) {}

OriginPolicy::OriginPolicy(const std::string& entries) {
  std::string::size_type start = 0;
  while (start <= entries.size()) {
    std::string::size_type comma = entries.find(',', start);
    if (comma == std::string::npos) comma = entries.size();
    Entry entry;
    if (Parse(Trim(entries.substr(start, comma - start)), entry)) m_entries.push_back(entry);
    start = comma + 1;
  }
}

OriginPolicy OriginPolicy::FromSettings() {
  std::string value;
  // A missing settings file is the usual case: the default holds, without the reader's complaint.
  if (!PocoCommon::FileIsExist(SystemTool::MachineIniPath())) return OriginPolicy();
  // A setting that is not blank replaces the defaults rather than adding to them.
  if (SystemTool::CommonTool::ReadLocalMachineReg(kSection, kKey, value) && !Trim(value).empty())
    return OriginPolicy(value);
  return OriginPolicy();
}

bool OriginPolicy::Parse(const std::string& text, Entry& entry) {
  const std::string::size_type sep = text.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  entry.scheme = Lower(text.substr(0, sep));
  for (char c : entry.scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  std::string rest = text.substr(sep + 3);
  std::string portText;
  // An IPv6 address has colons of its own, so the port is looked for only after the closing
  // bracket. The brackets stay part of the host.
  if (!rest.empty() && rest[0] == '[') {
    const std::string::size_type close = rest.find(']');
    if (close == std::string::npos) return false;
    entry.host = Lower(rest.substr(0, close + 1));
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      portText = rest.substr(1);
      if (portText.empty()) return false;
    }
  } else {
    const std::string::size_type colon = rest.find(':');
    entry.host = Lower(rest.substr(0, colon));
    if (colon != std::string::npos) {
      portText = rest.substr(colon + 1);
      if (portText.empty()) return false;
    }
  }
  if (entry.host.empty()) return false;
  for (char c : entry.host)
    if (c == '/' || c == '?' || c == '#' || c == '@' || std::isspace(static_cast<unsigned char>(c))) return false;
  entry.port = -1;
  if (!portText.empty()) {
    // At most five digits keeps std::stoi in range; 99999 gets this far and then fails the port
    // limit.
    if (portText.size() > 5) return false;
    for (char c : portText)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    entry.port = std::stoi(portText);
    if (entry.port > kMaxPort) return false;
  }
  return true;
}

bool OriginPolicy::Allowed(const std::string& origin) const {
  Entry given;
  if (!Parse(Trim(origin), given)) return false;
  for (const Entry& entry : m_entries) {
    if (entry.scheme == given.scheme && entry.host == given.host && (entry.port < 0 || entry.port == given.port))
      return true;
  }
  return false;
}
