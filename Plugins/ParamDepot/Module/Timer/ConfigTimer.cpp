/*
 * Holds the download schedule in memory: the period, the retry switch and a short list of retry
 * delays. Init reads the machine-wide settings and falls back to built-in values when one is
 * missing or unusable; the getters then return what it stored. Nothing here locks, so Init has to
 * finish before other threads read.
 */
#include "Plugins/ParamDepot/Module/Timer/ConfigTimer.h"

#include <string>

#include "Plugins/ParamDepot/Common/data/ServiceConfigDefine.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"

namespace ServiceConfigNS {

namespace {

constexpr std::int64_t kDayPeriodSeconds = 86400;
constexpr std::int64_t kRetryDelaySeconds = 20;
constexpr int kRetryCount = 3;

// A positive whole number of the plug-in's machine-wide section, or 0 when it is not set.
std::int64_t PositiveSetting(const char* key) {
  std::string text;
  if (!SystemTool::CommonTool::ReadLocalMachineReg(kSettingsSection, key, text) || text.empty()) return 0;
  try {
    // stoll stops at the first character it cannot use, so comparing the count with the length
    // rejects "20s" (2 of 3 characters read). Text without a number or out of range throws and
    // ends in the same warning.
    std::size_t used = 0;
    const long long value = std::stoll(text, &used);
    if (used == text.size() && value > 0) return value;
  } catch (const std::exception&) {
  }
  OLOG_WARN("setting %s ignored, not a positive number: %s", key, text);
  return 0;
}

}  // namespace

ConfigTimer::ConfigTimer() : m_lTaskTimePeriod(kDayPeriodSeconds), m_bEnableRetry(true) {}

void ConfigTimer::Init() {
  // The period comes first because InitRetryTime measures its delays against it.
  InitTaskTimePeriod();
  InitRetryEnable();
  InitRetryTime();
}

void ConfigTimer::InitTaskTimePeriod() {
  const std::int64_t period = PositiveSetting(kPeriodSecondsKey);
  m_lTaskTimePeriod = period > 0 ? period : kDayPeriodSeconds;
  OLOG_INFO("timer period seconds:%ld", m_lTaskTimePeriod);
}

void ConfigTimer::InitRetryEnable() { OLOG_INFO("get download_failed_retry_enable : %s", m_bEnableRetry ? "true" : "false"); }

void ConfigTimer::InitRetryTime() {
  const std::int64_t setting = PositiveSetting(kRetrySecondsKey);
  const std::int64_t delay = setting > 0 ? setting : kRetryDelaySeconds;
  const std::vector<std::int64_t> wanted(kRetryCount, delay);
  m_vecRetryTimes.clear();
  std::string text;
  std::int64_t sum = 0;
  for (std::int64_t value : wanted) {
    // With a period of 50 and a delay of 20, the sums 20 and 40 pass and 60 does not, so two
    // delays remain. A delay as long as the period leaves the list empty.
    if (sum + value >= m_lTaskTimePeriod) {
      OLOG_ERROR("m_vecRetryTimes sum over at %ld,pls check", value);
      break;
    }
    sum += value;
    m_vecRetryTimes.push_back(value);
    text += std::to_string(value) + "_";
  }
  OLOG_INFO("retry time seconds:%s", text);
}

std::int64_t ConfigTimer::GetTime() { return m_lTaskTimePeriod; }

int ConfigTimer::GetRetrySize() { return static_cast<int>(m_vecRetryTimes.size()); }

std::int64_t ConfigTimer::GetRetryVal(int index) {
  if (index < 0 || index >= GetRetrySize()) return -1;
  return m_vecRetryTimes[static_cast<std::size_t>(index)];
}

bool ConfigTimer::IsEnableRetry() { return m_bEnableRetry; }

}  // namespace ServiceConfigNS
