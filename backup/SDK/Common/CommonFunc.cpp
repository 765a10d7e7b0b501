/*
 * Reads optional settings and prepares text for lists and SQL. The ReadSetting overloads share one
 * template, which opens a new accessor for each read, so no parsed settings are held between
 * calls.
 */
#include "backup/SDK/Common/CommonFunc.h"

#include <cstring>


#include "base/IO/Directory.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"

namespace TBackup {

namespace {

// A key of section "Config"; a missing file, section or key means its default applies, quietly.
template <typename T>
bool ReadConfig(const char* key, T& value) {
  auto ini = GetIniInstance();
  // This has to precede GetKey, the call that would otherwise report the absent key.
  ini->SetQuietWhenAbsent(true);
  return ini->GetKey(kIniSection, key, value);
}

}  // namespace

bool ReadSetting(const char* key, std::string& value) { return ReadConfig(key, value); }
bool ReadSetting(const char* key, int& value) { return ReadConfig(key, value); }
bool ReadSetting(const char* key, bool& value) { return ReadConfig(key, value); }

std::string GetIniPath() { return SystemTool::IO::Directory::GetExcutableDirectory() + "ecf"; }

std::unique_ptr<SystemTool::IO::Ini> GetIniInstance() {
  auto ini = std::make_unique<SystemTool::IO::Ini>();
  ini->Configure(GetIniPath());
  return ini;
}

void StringSplit(const std::string& text, const char* separator, std::list<std::string>& list) {
  list.clear();
  const std::string sep = separator ? separator : "";
  // An empty separator needs its own branch: find would match it at the start each time without
  // moving on, and the loop below would never end.
  if (sep.empty()) {
    if (!text.empty()) list.push_back(text);
    return;
  }
  std::string::size_type start = 0;
  for (std::string::size_type hit = text.find(sep, start); hit != std::string::npos;
       hit = text.find(sep, start)) {
    // An empty piece has hit equal to start and is skipped: ",a,,b" split at "," gives "a" and
    // "b", the last one from the line after the loop.
    if (hit > start) list.push_back(text.substr(start, hit - start));
    start = hit + sep.size();
  }
  if (start < text.size()) list.push_back(text.substr(start));
}

std::string TransStrForSql(const std::string& text) { return SystemTool::SqlText::Quote(text); }

}  // namespace TBackup
