/*
 * Turns configuration JSON into a polling table keyed by model and status. The one-argument Parse
 * fills m_data from the general sets and the model sets, and ConvertToMap then copies both into
 * the caller's table. Model sets contain lists of the same form as the general one, so
 * ParseGeneralSets serves both. Bad entries are logged and skipped one by one; only text that is
 * not valid JSON makes Parse fail.
 */
#include "Plugins/ParamDepot/Module/Parse/DataParse.h"

#include <boost/format.hpp>

#include "Plugins/ParamDepot/Common/data/ServiceConfigDefine.h"
#include "base/IO/JsonDocument.h"
#include "base/IO/JsonMember.h"
#include "base/LogHeader.h"

namespace ServiceConfigNS {

using SystemTool::IO::JsonDocument;

namespace {

constexpr char kGeneralSets[] = "generalSets";
// The spelling is the key looked up in the JSON; another spelling here would lose the model sets.
constexpr char kChileModelSets[] = "chileModelSets";

using SystemTool::JsonMember::Member;

}  // namespace

DataParse::DataParse() = default;
DataParse::~DataParse() = default;

// The table is cleared before parsing, so a failure leaves it empty, not with its earlier content.
bool DataParse::Parse(const std::string& text, PollingTable& table) {
  table.clear();
  if (!Parse(text)) return false;
  ConvertToMap(table);
  return true;
}

// True means that the text was valid JSON, not that entries were found: "{}" logs both sections as
// missing and still returns true with empty lists. Each section is handled by itself, so a bad
// general list does not keep the model sets from being read.
bool DataParse::Parse(const std::string& text) {
  m_data.Clear();
  std::string error;
  JsonDocument root = JsonDocument::FromJson(text, error);
  if (!error.empty()) {
    OLOG_ERROR("Parse jsonStr data error:[%s]", error);
    return false;
  }

  JsonDocument general;
  if (Member(root, kGeneralSets, general)) {
    if (!general.IsArray() || general.Size() == 0) {
      OLOG_ERROR("generalSetsDoc not array Or Size=[%s]", general.Size());
    } else if (!ParseGeneralSets(general, m_data.generalSets)) {
      OLOG_ERROR("DataParse error for data.generalSets for jsonStr");
    }
  } else {
    OLOG_ERROR("DataParse error for missing keyword generalSets of array type for jsonStr");
  }

  JsonDocument models;
  if (Member(root, kChileModelSets, models)) {
    if (!models.IsArray() || models.Size() == 0) {
      OLOG_WARN("chileModelSets not array Or Size=[%s]", models.Size());
    } else if (!ParseChileModelSets(models, m_data.chileModelSets)) {
      OLOG_ERROR("DataParse error for data.chileModelSets for jsonStr");
    }
  } else {
    OLOG_WARN("DataParse error for missing keyword chileModelSets of array type for jsonStr");
  }
  return true;
}

// An entry needs cycle, status and unit; json, statusName and unitName may be missing and cost
// only a warning. If the second of three otherwise good entries has no unit, the other two are
// kept and the result is true. False means that no entry was usable.
bool DataParse::ParseGeneralSets(JsonDocument& array, std::vector<GeneralSetsItem__>& items) {
  items.clear();
  const unsigned int count = array.Size();
  for (unsigned int i = 0; i < count; ++i) {
    JsonDocument element = array[i];
    JsonDocument value;
    GeneralSetsItem__ item;

    if (!Member(element, "cycle", value)) {
      OLOG_ERROR("cycle does not exist");
      continue;
    }
    const std::int32_t cycle = value.ToInt();
    item.cycle = cycle;

    if (Member(element, "json", value)) {
      item.json = value.ToString();
    } else {
      OLOG_WARN("json does not exist");
    }

    if (!Member(element, "status", value)) {
      OLOG_ERROR("status does not exist");
      continue;
    }
    item.status = value.ToInt();

    if (Member(element, "statusName", value)) {
      item.statusName = value.ToString();
    } else {
      OLOG_WARN("statusName does not exist");
    }

    if (!Member(element, "unit", value)) {
      OLOG_ERROR("unit does not exist");
      continue;
    }
    item.unit = value.ToInt();

    const std::int64_t seconds = CycleToSeconds(cycle, item.unit);
    // The limit applies to the time after unit conversion, not to the bare cycle number; a time
    // equal to kDefaultLoopTimeSeconds is accepted.
    if (seconds < kDefaultLoopTimeSeconds) {
      OLOG_ERROR("invalid seconds:%d, cycle:%ld, unit:%d, skip", seconds, item.cycle, item.unit);
      continue;
    }
    // Only cycles given in hours have this upper limit, and kMaxCycleHours itself still passes.
    if (item.unit == kUnitHours && item.cycle > kMaxCycleHours) {
      OLOG_ERROR("invalid hours:%d, skip", item.cycle);
      continue;
    }

    if (Member(element, "unitName", value)) {
      item.unitName = value.ToString();
    } else {
      OLOG_WARN("unitName does not exist");
    }
    items.push_back(std::move(item));
  }
  if (!items.empty()) return true;
  OLOG_ERROR("ParseGeneralSets failed for arr_len:%u , items empty:%s", count, "true");
  return false;
}

// A model set is kept only with a model number and at least one usable entry of its own, so no set
// with an empty list reaches ConvertToMap. Leaving one set out does not affect the others.
bool DataParse::ParseChileModelSets(JsonDocument& array, std::vector<ChileModelSetsItem__>& items) {
  items.clear();
  const unsigned int count = array.Size();
  for (unsigned int i = 0; i < count; ++i) {
    JsonDocument element = array[i];
    JsonDocument value;
    ChileModelSetsItem__ set;

    if (!Member(element, "model", value)) {
      OLOG_ERROR("model does not exist");
      continue;
    }
    set.model = value.ToInt();

    if (Member(element, "modelName", value)) {
      set.modelName = value.ToString();
    } else {
      OLOG_WARN("modelName does not exist");
    }

    if (!Member(element, kGeneralSets, value)) {
      OLOG_WARN("ChileModelSetsDoc :generalSets does not exist");
      continue;
    }
    if (!value.IsArray() || value.Size() == 0) {
      OLOG_WARN("ChileModelSetsDoc :generalSetsDoc not array Or Size=[%s]", value.Size());
      continue;
    }
    if (!ParseGeneralSets(value, set.generalSets)) {
      OLOG_WARN("ChileModelSetsDoc:DataParse error for data.generalSets for jsonStr");
      continue;
    }
    items.push_back(std::move(set));
  }
  if (!items.empty()) return true;
  OLOG_ERROR("ParseGeneralSets failed for arr_len:%u , items empty:%s", count, "true");
  return false;
}

// A later entry with the same model and status replaces the earlier one: two general entries for
// status 1 with cycles 5 and 10 leave the one with 10. In the summary the general sets follow
// "common:" and the model sets follow "general:", and replaced entries are listed as well.
bool DataParse::ConvertToMap(PollingTable& table) {
  std::string summary = "common:";
  for (const GeneralSetsItem__& item : m_data.generalSets) {
    table[kGeneralModelId][item.status] = item;
    // The cast loses nothing, because ParseGeneralSets filled cycle from a 32-bit value.
    summary += (boost::format("{status:%d,time:%d}") % item.status %
                CycleToSeconds(static_cast<std::int32_t>(item.cycle), item.unit))
                   .str();
  }
  summary += " general:";
  for (const ChileModelSetsItem__& set : m_data.chileModelSets) {
    for (const GeneralSetsItem__& item : set.generalSets) {
      table[set.model][item.status] = item;
      summary += (boost::format("{model:%d,status:%d,time:%d}") % set.model % item.status %
                  CycleToSeconds(static_cast<std::int32_t>(item.cycle), item.unit))
                     .str();
    }
  }
  OLOG_INFO("%s", summary);
  return true;
}

}  // namespace ServiceConfigNS
