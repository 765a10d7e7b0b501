#include "backup/SDK/Common/CommonFunc.h"

#include <cstring>
#include <locale>

// GCC with sanitizers takes boost::optional's empty state for an uninitialised read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#pragma GCC diagnostic pop

#include "base/IO/Directory.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"

namespace TBackup {

namespace {

namespace pt = boost::property_tree;

// The key's text in section "Config", or false.
bool ReadConfigText(const char* key, std::string& text) {
  try {
    pt::ptree tree;
    pt::ini_parser::read_ini(GetIniPath(), tree);
    const auto section = tree.get_child_optional(kIniSection);
    const auto found = section ? section->get_child_optional(pt::ptree::path_type(key, '\0')) : boost::none;
    if (found) {
      text = found->data();
      return true;
    }
    OLOG_DEBUG("settings: no key %1%, its default applies", key);
  } catch (const std::exception& e) {
    OLOG_DEBUG("settings: %1%", e.what());
  }
  return false;
}

// Numbers and switches as the settings accessor reads them (the classic locale).
template <typename T>
bool ReadConfigValue(const char* key, T& value) {
  std::string text;
  if (!ReadConfigText(key, text)) return false;
  pt::stream_translator<char, std::char_traits<char>, std::allocator<char>, T> translator(std::locale::classic());
  const boost::optional<T> read = translator.get_value(text);
  if (!read) {
    OLOG_DEBUG("settings: %1% is not of its type, its default applies", key);
    return false;
  }
  value = *read;
  return true;
}

}  // namespace

bool ReadSetting(const char* key, std::string& value) { return ReadConfigText(key, value); }
bool ReadSetting(const char* key, int& value) { return ReadConfigValue(key, value); }
bool ReadSetting(const char* key, bool& value) { return ReadConfigValue(key, value); }

std::string GetIniPath() { return SystemTool::IO::Directory::GetExcutableDirectory() + "ecf"; }

std::unique_ptr<SystemTool::IO::Ini> GetIniInstance() {
  auto ini = std::make_unique<SystemTool::IO::Ini>();
  ini->Configure(GetIniPath());
  return ini;
}

void StringSplit(const std::string& text, const char* separator, std::list<std::string>& list) {
  list.clear();
  const std::string sep = separator ? separator : "";
  if (sep.empty()) {
    if (!text.empty()) list.push_back(text);
    return;
  }
  std::string::size_type start = 0;
  for (std::string::size_type hit = text.find(sep, start); hit != std::string::npos;
       hit = text.find(sep, start)) {
    if (hit > start) list.push_back(text.substr(start, hit - start));
    start = hit + sep.size();
  }
  if (start < text.size()) list.push_back(text.substr(start));
}

std::string TransStrForSql(const std::string& text) { return SystemTool::SqlText::Quote(text); }

}  // namespace TBackup
