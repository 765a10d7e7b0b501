#pragma once
// An event's recurrence rule (the RRULE text of iCalendar, a subset of it) expanded into its
// occurrences. Bounded on purpose: nothing below daily, default counts and ends per frequency, a
// cap on COUNT, and every date library error caught where rule values reach it.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Plugins/AgendaWeave/Reminder/Lunar.h"

namespace RFC2445 {

struct EventInstance {
  int64_t begin = 0;
  int64_t end = 0;
  int64_t startDay = 0;
  int64_t endDay = 0;
  int64_t startMinute = 0;
  int64_t endMinute = 0;
};

// Two-letter codes to the C library's weekday numbers (0 = Sunday).
extern const std::unordered_map<std::string, int> WEEKDAYS;

class Rule {
 public:
  static constexpr int kDailyCount = 730;
  static constexpr int kWeeklyCount = 106;
  static constexpr int kMonthlyCount = 730;
  static constexpr int kYearlyCount = 200;
  // About 270 years of days: a larger COUNT is cut to this, so one rule cannot exhaust memory.
  static constexpr int kMaxCount = 100000;
  // 2099-12-31T16:00:00Z, the default end of yearly rules.
  static constexpr int64_t kYearlyLimit = 4102416000000LL;

  std::unordered_map<std::string, std::string> properties;

  void ParseRule(std::string text);
  std::vector<EventInstance> ParseInternal(int64_t start, int64_t end, bool lunar);

  std::vector<EventInstance> RuleNone(int64_t start, int64_t end);
  std::vector<EventInstance> RuleDaily(int64_t start, int64_t end, int count, int interval, int64_t until);
  std::vector<EventInstance> RuleWeekly(int64_t start, int64_t end, int count, int interval, int64_t until);
  std::vector<EventInstance> RuleMonthly(int64_t start, int64_t end, int count, int interval, int64_t until);
  std::vector<EventInstance> RuleYearly(int64_t start, int64_t end, int count, int interval, int64_t until);
  std::vector<EventInstance> RuleLunarYearly(int64_t start, int64_t end, int count, int interval, int64_t until);

  EventInstance CreateInstance(int64_t begin, int64_t end);
  static int64_t JulianDay(int64_t t);
  static int64_t Minute(int64_t t);

 private:
  std::string Property(const char* name) const;
  bool HasProperty(const char* name) const { return properties.count(name) != 0; }
  int64_t ReadUntil() const;
};

}  // namespace RFC2445
