/*
 * Converts the account configuration between the server's JSON and the fields the window uses.
 * Both directions handle JSON inside JSON: "config" and "homeFunSort" are text members whose
 * content is a JSON document of its own, so reading parses twice and writing serialises twice.
 * Format fills the fields from a reply, and ToString builds the save body from whatever they hold
 * then. Values that Format keeps or resets therefore reach the server with the next save.
 */
#include "Plugins/MemoWeave/Common/Business/AccountConfig.h"

#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/Sync/CommandReader.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

const char* const kConfig = "config";
const char* const kHomeFunSort = "homeFunSort";
const char* const kDefaultNoteSynced = "defaultNoteSynced";
const char* const kDefaultTodoPopover = "defaultTodoPopover";
const char* const kNoteSkipOn = "noteSkipOn";
const char* const kNoteSortType = "noteSortType";
const char* const kNoteIncomplete = "noteIncomplete";

// The parser's error text is dropped; callers learn only whether the text was readable.
bool ParseText(const std::string& text, Json::Value& root) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

// The list in a "homeFunSort" text, the form a save writes: {"homeFunSort":[texts]}. False, the
// list untouched, for any other content.
bool TakeSortText(const std::string& text, std::vector<std::string>& list) {
  Json::Value sort;
  if (!ParseText(text, sort) || !sort.isObject()) return false;
  const Json::Value* names = SystemTool::CommandReader::Member(sort, kHomeFunSort);
  if (!names || !names->isArray()) return false;
  // Collected apart from the held list, because a bad entry may come late: ["note",5] fails after
  // "note" was already read.
  std::vector<std::string> read;
  for (const Json::Value& name : *names) {
    if (!name.isString()) return false;
    read.push_back(name.asString());
  }
  list.swap(read);
  return true;
}

// Compact, members sorted by name, a line feed at the end: the form the server keeps.
std::string ConfigText(const Json::Value& value) { return SystemTool::IO::WriteJson(value) + "\n"; }

}  // namespace

// Fills the list at once, so that ToString has an order to send even before a reply was read.
AccountConfig::AccountConfig() { DefaultSort(); }

AccountConfig::~AccountConfig() {}

void AccountConfig::DefaultSort() { homeFunSort = {"note", "calendar", "info", "album"}; }

bool AccountConfig::Format(const std::string& reply) {
  // Both switches are cleared before anything is parsed, so a failed read leaves them at 0 while
  // the texts and the order keep their values. A caller that must not lose the switches reads into
  // a copy.
  defaultNoteSynced = 0;
  defaultTodoPopover = 0;
  return OLMAR_GUARD(false, [&] {
    Json::Value root;
    if (!ParseText(reply, root) || !root.isObject() || !root.isMember(kDataKey)) return false;
    const Json::Value& data = root[kDataKey];
    if (!data.isObject() || !data.isMember(kConfig)) {
      OLOG_WARN("config");
      return false;
    }
    if (!data[kConfig].isString()) {
      OLOG_WARN("config not is string");
      return false;
    }
    Json::Value config;
    // The second parse: the member is a string, and its content is the actual object.
    if (!ParseText(data[kConfig].asString(), config) || !config.isObject()) return false;
    Tool::GetIntJson(&config, kDefaultNoteSynced, defaultNoteSynced);
    Tool::GetIntJson(&config, kDefaultTodoPopover, defaultTodoPopover);
    // A member that is not text leaves the held value.
    Tool::GetStringJson(&config, kNoteSkipOn, noteSkipOn);
    Tool::GetStringJson(&config, kNoteSortType, noteSortType);
    Tool::GetStringJson(&config, kNoteIncomplete, noteIncomplete);
    // Three cases: a missing member keeps the held order, one that is not text restores the
    // default order, and a text replaces the order if TakeSortText can read it. None of them makes
    // the read fail.
    if (data.isMember(kHomeFunSort)) {
      // The server's order goes back unchanged in the next save.
      if (!data[kHomeFunSort].isString())
        DefaultSort();
      else if (!TakeSortText(data[kHomeFunSort].asString(), homeFunSort))
        OLOG_WARN("homeFunSort text not read, the list is kept");
    }
    return true;
  });
}

// The shape is {"config":"{...}\n","homeFunSort":"{\"homeFunSort\":[...]}\n"} and a line feed. The
// name homeFunSort appears twice, as the outer member and inside its text, which is where
// TakeSortText looks for it.
std::string AccountConfig::ToString() const {
  Json::Value sort(Json::objectValue);
  Json::Value list(Json::arrayValue);
  for (const auto& name : homeFunSort) list.append(name);
  sort[kHomeFunSort] = list;

  Json::Value config(Json::objectValue);
  config[kNoteSkipOn] = noteSkipOn;
  config[kNoteSortType] = noteSortType;
  config[kDefaultNoteSynced] = defaultNoteSynced;
  config[kNoteIncomplete] = noteIncomplete;
  config[kDefaultTodoPopover] = defaultTodoPopover;

  Json::Value outer(Json::objectValue);
  outer[kHomeFunSort] = ConfigText(sort);
  outer[kConfig] = ConfigText(config);
  return ConfigText(outer);
}

}  // namespace SyncService
