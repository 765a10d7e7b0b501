#include "Plugins/MemoWeave/Common/Business/AccountConfig.h"

#include <json/json.h>

#include <memory>

#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"

namespace SyncService {

namespace {

const char* const kConfig = "config";
const char* const kData = "data";
const char* const kHomeFunSort = "homeFunSort";
const char* const kDefaultNoteSynced = "defaultNoteSynced";
const char* const kDefaultTodoPopover = "defaultTodoPopover";

bool ParseText(const std::string& text, Json::Value& root) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

// Compact, members sorted by name, a line feed at the end: the form the server keeps.
std::string ConfigText(const Json::Value& value) { return Tool::CompactJson(value) + "\n"; }

}  // namespace

AccountConfig::AccountConfig() { DefaultSort(); }

AccountConfig::~AccountConfig() {}

void AccountConfig::DefaultSort() { homeFunSort = {"note", "calendar", "info", "album"}; }

void AccountConfig::Format(const std::string& reply) {
  defaultNoteSynced = 0;
  defaultTodoPopover = 0;
  OLMAR_GUARD_VOID([&] {
    Json::Value root;
    if (!ParseText(reply, root) || !root.isObject() || !root.isMember(kData)) return;
    const Json::Value& data = root[kData];
    if (!data.isObject() || !data.isMember(kConfig)) {
      OLOG_WARN("config");
      return;
    }
    if (!data[kConfig].isString()) {
      OLOG_WARN("config not is string");
      return;
    }
    Json::Value config;
    if (!ParseText(data[kConfig].asString(), config) || !config.isObject()) return;
    Tool::GetIntJson(&config, kDefaultNoteSynced, defaultNoteSynced);
    Tool::GetIntJson(&config, kDefaultTodoPopover, defaultTodoPopover);
    if (data.isMember(kHomeFunSort) && !data[kHomeFunSort].isString()) DefaultSort();
  });
}

std::string AccountConfig::ToString() const {
  Json::Value sort(Json::objectValue);
  Json::Value list(Json::arrayValue);
  for (const auto& name : homeFunSort) list.append(name);
  sort[kHomeFunSort] = list;

  Json::Value config(Json::objectValue);
  config["noteSkipOn"] = noteSkipOn;
  config["noteSortType"] = noteSortType;
  config[kDefaultNoteSynced] = defaultNoteSynced;
  config["noteIncomplete"] = noteIncomplete;
  config[kDefaultTodoPopover] = defaultTodoPopover;

  Json::Value outer(Json::objectValue);
  outer[kHomeFunSort] = ConfigText(sort);
  outer[kConfig] = ConfigText(config);
  return ConfigText(outer);
}

}  // namespace SyncService
