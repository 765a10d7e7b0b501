/*
 * Turns rule text into a key/value map and expands it into dated instances. ParseRule has to fill
 * properties first; ParseInternal then reads INTERVAL, UNTIL, FREQ and COUNT and hands plain
 * numbers to the expansion for that frequency, while the weekly and monthly ones look up their BY
 * values themselves. Instants are milliseconds since 1970, and the expansions build results
 * through CreateInstance, which adds local day and minute. The daily expansion can return nothing;
 * the others put the start first, whatever the rule says.
 */
#include "Plugins/AgendaWeave/Reminder/Recurrence.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "Plugins/AgendaWeave/Reminder/RecurrenceTime.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"

namespace RFC2445 {

// RuleWeekly subtracts tm_wday from these numbers and RuleMonthly subtracts Boost's weekday
// numbers, so both depend on Sunday being 0.
const std::unordered_map<std::string, int> WEEKDAYS = {{"SU", 0}, {"MO", 1}, {"TU", 2}, {"WE", 3},
                                                       {"TH", 4}, {"FR", 5}, {"SA", 6}};

namespace {

// The 64-bit type keeps interval * kDayMs from overflowing: 100 days are already 8640000000 ms,
// more than a 32-bit int holds.
constexpr int64_t kDayMs = 86400000LL;
constexpr int64_t kWeekMs = 7 * kDayMs;

}  // namespace

std::string Rule::Property(const char* name) const {
  const auto found = properties.find(name);
  return found == properties.end() ? std::string() : found->second;
}

// Expects bare KEY=VALUE pairs: everything before the first '=' is the key, so a leading "RRULE:"
// would become part of it. Pieces without '=' are dropped and a repeated key keeps its last value.
// Earlier properties are not cleared, so a second call merges into them.
void Rule::ParseRule(std::string text) {
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::string> pieces;
  if (upper.find(';') != std::string::npos)
    SystemTool::CommonTool::Split(upper, ";", pieces);
  else
    pieces.push_back(upper);
  for (const std::string& piece : pieces) {
    const std::size_t equals = piece.find('=');
    if (equals == std::string::npos) continue;
    properties[piece.substr(0, equals)] = piece.substr(equals + 1);
  }
}

// Returns 0 both for a missing and for an unreadable UNTIL, and the expansions take 0 as "no end
// given". "20250110" is completed to midnight UTC and gives 1736467200000.
int64_t Rule::ReadUntil() const {
  const auto found = properties.find("UNTIL");
  if (found == properties.end()) return 0;
  std::string value = found->second;
  if (value.find('T') == std::string::npos) value += "T000000Z";
  try {
    // Taken as UTC with or without the "Z".
    std::string text = value;
    if (!text.empty() && text.back() == 'Z') text.pop_back();
    const boost::posix_time::ptime at = boost::posix_time::from_iso_string(text);
    if (at.is_special()) throw std::out_of_range("not a date-time");
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return (at - epoch).total_seconds() * 1000LL;
  } catch (const std::exception& error) {
    OLOG_ERROR("until format error [%1%][%2%]", value, error.what());
  }
  return 0;
}

// The lunar flag matters only for YEARLY. A frequency outside the four known ones yields no
// instance at all, whereas a missing FREQ yields the start alone.
std::vector<EventInstance> Rule::ParseInternal(int64_t start, int64_t end, bool lunar) {
  const int interval = HasProperty("INTERVAL") ? std::atoi(Property("INTERVAL").c_str()) : 1;
  const int64_t until = ReadUntil();
  if (!HasProperty("FREQ")) return RuleNone(start, end);
  const std::string freq = Property("FREQ");
  int defaultCount = 0;
  if (freq == "DAILY")
    defaultCount = kDailyCount;
  else if (freq == "WEEKLY")
    defaultCount = kWeeklyCount;
  else if (freq == "MONTHLY")
    defaultCount = kMonthlyCount;
  else if (freq == "YEARLY")
    defaultCount = kYearlyCount;
  else
    return {};
  // A COUNT that is not a number reads as 0: RuleDaily then returns nothing, the other expansions
  // just the start.
  int count = HasProperty("COUNT") ? std::atoi(Property("COUNT").c_str()) : defaultCount;
  // The cut has to come before the dispatch, because RuleDaily reserves memory for count instances
  // up front.
  if (count > kMaxCount) {
    OLOG_WARN("count [%1%] cut to [%2%]", count, kMaxCount);
    count = kMaxCount;
  }
  if (freq == "DAILY") return RuleDaily(start, end, count, interval, until);
  if (freq == "WEEKLY") return RuleWeekly(start, end, count, interval, until);
  if (freq == "MONTHLY") return RuleMonthly(start, end, count, interval, until);
  if (lunar) return RuleLunarYearly(start, end, count, interval, until);
  return RuleYearly(start, end, count, interval, until);
}

std::vector<EventInstance> Rule::RuleNone(int64_t start, int64_t end) { return {CreateInstance(start, end)}; }

std::vector<EventInstance> Rule::RuleDaily(int64_t start, int64_t end, int count, int interval, int64_t until) {
  std::vector<EventInstance> out;
  if (count <= 0) return out;
  const int64_t step = interval * kDayMs;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (until > 0 && start > until) break;
    out.push_back(CreateInstance(start, end));
    start += step;
    end += step;
  }
  return out;
}

std::vector<EventInstance> Rule::RuleWeekly(int64_t start, int64_t end, int count, int interval, int64_t until) {
  const std::string byday = Property("BYDAY");
  std::vector<int> days;
  if (byday.find(',') != std::string::npos) {
    std::vector<std::string> pieces;
    SystemTool::CommonTool::Split(byday, ",", pieces);
    for (const std::string& piece : pieces) {
      const auto found = WEEKDAYS.find(piece);
      if (found != WEEKDAYS.end()) days.push_back(found->second);
    }
  } else {
    const auto found = WEEKDAYS.find(byday);
    if (found != WEEKDAYS.end()) days.push_back(found->second);
  }
  std::vector<EventInstance> out{CreateInstance(start, end)};
  if (days.empty()) {
    OLOG_ERROR("property error [%s]", byday);
    return out;
  }
  if (count <= 1) return out;
  const int w0 = Calendar::LocalFields(start).tm_wday;
  const int64_t weekStep = interval * kWeekMs;
  const int64_t duration = end - start;
  int produced = 1;
  // Each round is one week, shifted from the start's own weekday. For a Wednesday start (w0 = 3)
  // with "MO,WE" and interval 1, week 0 skips Monday at -2 days and Wednesday as the start; week 1
  // gives Monday at 7 + (1 - 3) = +5 days.
  for (int64_t k = 0;; ++k) {
    const int64_t base = start + k * weekStep;
    bool stop = false;
    for (int d : days) {
      const int64_t candidate = base + (d - w0) * kDayMs;
      if (candidate < start) continue;
      if (until > 0 && candidate > until) {
        stop = true;
        break;
      }
      if (candidate == start) continue;
      out.push_back(CreateInstance(candidate, candidate + duration));
      if (++produced >= count) {
        stop = true;
        break;
      }
    }
    // With a positive interval, each week after the first adds an instance, so count is met by k =
    // count - 1 at the latest. This bound ends loops that never get there, such as INTERVAL=-1,
    // whose candidates all lie before the start.
    if (k >= count) {
      OLOG_ERROR("week out of range");
      break;
    }
    if (stop) break;
  }
  return out;
}

EventInstance Rule::CreateInstance(int64_t begin, int64_t end) {
  EventInstance instance;
  instance.begin = begin;
  instance.end = end;
  Calendar::DayAndMinute(begin, instance.startDay, instance.startMinute);
  Calendar::DayAndMinute(end, instance.endDay, instance.endMinute);
  // The day is forced to 0 for instants at or before 1970, but the minute keeps its computed
  // value.
  if (begin <= 0) instance.startDay = 0;
  if (end <= 0) instance.endDay = 0;
  return instance;
}

int64_t Rule::JulianDay(int64_t t) {
  int64_t day = 0;
  int64_t minute = 0;
  Calendar::DayAndMinute(t, day, minute);
  return day;
}

int64_t Rule::Minute(int64_t t) {
  const std::tm local = Calendar::LocalFields(t);
  return local.tm_hour * 60 + local.tm_min;
}

}  // namespace RFC2445
