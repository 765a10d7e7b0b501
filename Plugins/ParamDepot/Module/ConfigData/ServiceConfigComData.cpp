/*
 * Answers how long the host should wait between polls, from tables layered by source. The
 * constructor fills the fixed source, Init adds the built-in document and then the downloaded
 * file, and a later SetConfig can replace a source. A lookup converts the host's ids to
 * configuration ids, then probes the sources from newest to oldest, the model's own item before
 * the general one in each. Parsing stays outside the mutex, while cache changes by SetConfig and
 * whole lookups run under it.
 */
#include "Plugins/ParamDepot/Module/ConfigData/ServiceConfigComData.h"

#include <boost/format.hpp>

#include "Plugins/ParamDepot/Common/data/DefaultConfigData.h"
#include "Plugins/ParamDepot/Common/data/ServiceConfigDefine.h"
#include "Plugins/ParamDepot/Common/data/Singleton.h"
#include "Plugins/ParamDepot/Module/Convert/ConvertModifyLoopTimeId.h"
#include "Plugins/ParamDepot/Module/Convert/ConvertModuleId.h"
#include "Plugins/ParamDepot/Module/File/FileHandle.h"
#include "Plugins/ParamDepot/Module/Parse/DataParse.h"
#include "base/LogHeader.h"

namespace ServiceConfigNS {

namespace {

struct FixedItem {
  int model;
  int status;
  std::int64_t cycle;
  int unit;
};

// Source 0: what holds when neither the built-in nor a downloaded document has an item.
const FixedItem kFixedTable[] = {
    {kGeneralModelId, 1, 5, kUnitSeconds}, {kGeneralModelId, 2, 30, kUnitMinutes},
    {kGeneralModelId, 3, 8, kUnitHours},   {2, 1, 5, kUnitSeconds},
    {2, 2, 5, kUnitMinutes},               {2, 3, 5, kUnitMinutes},
};

}  // namespace

ServiceConfigComData::ServiceConfigComData() {
  for (const FixedItem& fixed : kFixedTable) {
    GeneralSetsItem__ item;
    item.cycle = fixed.cycle;
    item.unit = fixed.unit;
    m_cache[kFixedSource][fixed.model][fixed.status] = item;
  }
}

bool ServiceConfigComData::Init() {
  // If there is no readable downloaded file, source 2 stays absent and lookups fall through to
  // this one.
  SetConfig(kBuiltInSource, SERVICE_CONFIG_DEFAULT_DAT_CFG__DATA);
  FileHandle& files = Singleton<FileHandle>::GetInstance();
  const std::string path = files.GetFileFullPathNameById(kDownloadedConfigFileId);
  if (FileHandle::FileExist(path)) {
    OLOG_INFO("read file:%s", path);
    std::string text;
    if (files.ReadFile(path, text)) SetConfig(kDownloadedSource, text);
  }
  return true;
}

bool ServiceConfigComData::SetConfig(int source, const std::string& text) {
  PollingTable table;
  DataParse parser;
  // Parsed into a local table without the lock, so lookups are not held up by a long text and a
  // failed parse leaves the cache alone.
  const bool parsed = parser.Parse(text, table);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (parsed) {
      // After the swap the local table holds the old content, which is destroyed only once the
      // lock has been released.
      m_cache[source].swap(table);
      return true;
    }
  }
  OLOG_ERROR("SetConfig DataCache abort for Parse failed");
  OLOG_SENSITIVE("[ERROR][setting_type:%d][jsonstr:%s]", source, text);
  return false;
}

void ServiceConfigComData::SetConfig(int source, int model, int status, GeneralSetsItem__& item) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Creates missing source, model and status levels, or overwrites the one item; its neighbours
  // stay.
  m_cache[source][model][status] = item;
}

std::int64_t ServiceConfigComData::GetConfigPollingTime(int syncModuleId, int pageState) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const ConvertModuleId& modules = Singleton<ConvertModuleId>::GetInstance();
  // Unknown ids become -1. The built-in document has no model -1, so its general item still
  // answers for an unknown module; an unknown page state finds no status there.
  const int model = modules.ToServiceConfigId(syncModuleId);
  const int status = Singleton<ConvertModifyLoopTimeId>::GetInstance().ToServiceConfigId(pageState);
  const std::string name = modules.GetModuleNameBySyncModuldeId(syncModuleId);
  const std::string tag = (boost::format("Convert %s moduleId:%d-%d, status:%d-%d") % name % syncModuleId % model %
                           pageState % status)
                              .str();

  // The source order outranks the model order: a general item of a newer source wins.
  const int sources[] = {kDownloadedSource, kBuiltInSource, kFixedSource};
  std::int64_t seconds = kDefaultLoopTimeSeconds;
  // With no downloaded table, module 1 in page state 1 becomes model 2, status 2: 5 minutes, so
  // 300. Module 0 becomes model 4, which the built-in document lacks, so its general item gives 30
  // minutes, 1800.
  for (int source : sources) {
    if (GetTime(source, model, status, seconds, tag)) return seconds;
    if (GetTime(source, kGeneralModelId, status, seconds, tag)) return seconds;
  }
  OLOG_ERROR("%s, return kDefaultLoopTimeSeconds %d", tag, kDefaultLoopTimeSeconds);
  return kDefaultLoopTimeSeconds;
}

bool ServiceConfigComData::GetTime(int source, int model, int status, std::int64_t& seconds, const std::string& tag) {
  // Uses find at each level, since operator[] would add empty entries while probing. When nothing
  // is found, seconds keeps its value.
  auto sourceIt = m_cache.find(source);
  if (sourceIt == m_cache.end()) return false;
  auto modelIt = sourceIt->second.find(model);
  if (modelIt == sourceIt->second.end()) return false;
  auto statusIt = modelIt->second.find(status);
  if (statusIt == modelIt->second.end()) return false;

  const GeneralSetsItem__& item = statusIt->second;
  // Items stored one by one may carry any 64-bit cycle; the interval reads its low 32 bits.
  const auto cycle = static_cast<std::int32_t>(static_cast<std::uint32_t>(item.cycle));
  seconds = CycleToSeconds(cycle, item.unit);
  // Also catches the -1 of an unknown unit. The item still counts as found, so a cycle of 3
  // seconds gives 5 and no older source is asked.
  if (seconds < kDefaultLoopTimeSeconds) {
    OLOG_WARN("reset kDefaultLoopTimeSeconds");
    seconds = kDefaultLoopTimeSeconds;
  }
  OLOG_INFO("%s, success get_cycle:%ld ret:%d-%d-%d", tag, seconds, source, model, status);
  return true;
}

}  // namespace ServiceConfigNS
