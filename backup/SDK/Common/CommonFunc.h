#pragma once
// Helpers shared across the backup library: the settings file, the text splitter and SQL escaping.
#include <list>
#include <memory>
#include <string>

#include "base/IO/Ini.h"

namespace TBackup {

// Section and keys of the settings file "ecf" beside the host executable.
constexpr const char* kIniSection = "Config";
constexpr const char* kIniPageSize = "PageSize";
constexpr const char* kIniOutputHttpResOnDebug = "outputHttpResOnDebug";

// The settings file's path: the host executable's folder followed by "ecf".
std::string GetIniPath();
// A fresh accessor on the settings file; every read goes to the file.
std::unique_ptr<SystemTool::IO::Ini> GetIniInstance();
// One value of section "Config" of the settings file, read as the accessor reads it. Every key
// there is optional: a missing file, section or key (or a value of another type) gives false with
// a debug record, and nothing on standard output.
bool ReadSetting(const char* key, std::string& value);
bool ReadSetting(const char* key, int& value);
bool ReadSetting(const char* key, bool& value);

// The pieces of text between whole occurrences of separator, empty pieces dropped; an empty
// separator gives the text as one piece. list is replaced.
void StringSplit(const std::string& text, const char* separator, std::list<std::string>& list);

// Ready to be placed between single quotes in SQL.
std::string TransStrForSql(const std::string& text);

}  // namespace TBackup
