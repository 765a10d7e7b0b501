#pragma once
#include <cstdint>
#include <vector>

namespace ServiceConfigNS {

// The download schedule's settings: the period, the retry switch and the retry delays. The
// machine-wide section "SOFTWARE\Tessary\ParamDepot" may replace the period ("PeriodSeconds") and
// every delay ("RetrySeconds"); tests and the demo use them to shorten the day and the delays.
class ConfigTimer {
 public:
  ConfigTimer();

  void Init();
  std::int64_t GetTime();
  int GetRetrySize();
  // -1 when the index is negative or not below the count.
  std::int64_t GetRetryVal(int index);
  bool IsEnableRetry();

 private:
  void InitTaskTimePeriod();
  void InitRetryEnable();
  // The delays, cut so that their running sum stays strictly below the period.
  void InitRetryTime();

  std::int64_t m_lTaskTimePeriod;
  bool m_bEnableRetry;
  std::vector<std::int64_t> m_vecRetryTimes;
};

}  // namespace ServiceConfigNS
