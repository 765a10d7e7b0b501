#pragma once
// The same (DTSTART in a zone, RRULE) asked of the rule engine, of python3-dateutil and of libical's
// iterator, as lists of begins in milliseconds since 1970.
#include <libical/ical.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Reminder/Recurrence.h"
#include "tests/support/TestEnv.h"

namespace calendartest {

// The process's zone for what follows (each CTest case runs in its own process).
inline void SetZone(const std::string& zone) {
  ::setenv("TZ", zone.c_str(), 1);
  ::tzset();
}

// "YYYYMMDDTHHMMSS" as local time, in milliseconds.
inline int64_t LocalMs(const std::string& text) {
  std::tm fields{};
  fields.tm_year = std::stoi(text.substr(0, 4)) - 1900;
  fields.tm_mon = std::stoi(text.substr(4, 2)) - 1;
  fields.tm_mday = std::stoi(text.substr(6, 2));
  fields.tm_hour = std::stoi(text.substr(9, 2));
  fields.tm_min = std::stoi(text.substr(11, 2));
  fields.tm_sec = std::stoi(text.substr(13, 2));
  fields.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&fields)) * 1000;
}

// A begin as local "YYYY-MM-DD HH:MM".
inline std::string LocalText(int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm fields{};
  ::localtime_r(&seconds, &fields);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &fields);
  return buffer;
}

inline std::vector<RFC2445::EventInstance> Expand(const std::string& rule, int64_t start, int64_t end,
                                                  bool lunar = false) {
  RFC2445::Rule parsed;
  parsed.ParseRule(rule);
  return parsed.ParseInternal(start, end, lunar);
}

inline std::vector<int64_t> Begins(const std::vector<RFC2445::EventInstance>& instances) {
  std::vector<int64_t> begins;
  for (const auto& instance : instances) begins.push_back(instance.begin);
  return begins;
}

// At most limit begins of libical's iterator from start (local, in zone).
inline std::vector<int64_t> LibicalBegins(const std::string& zone, const std::string& start, const std::string& rule,
                                          std::size_t limit) {
  std::vector<int64_t> begins;
  icalerror_clear_errno();
  icaltimezone* tz =
      zone == "UTC" ? icaltimezone_get_utc_timezone() : icaltimezone_get_builtin_timezone(zone.c_str());
  if (!tz) return begins;
  struct icalrecurrencetype recur = icalrecurrencetype_from_string(rule.c_str());
  struct icaltimetype dtstart = icaltime_from_string(start.c_str());
  dtstart = icaltime_set_timezone(&dtstart, tz);
  icalrecur_iterator* iterator = icalrecur_iterator_new(recur, dtstart);
  if (!iterator) return begins;
  for (struct icaltimetype t = icalrecur_iterator_next(iterator); !icaltime_is_null_time(t) && begins.size() < limit;
       t = icalrecur_iterator_next(iterator))
    begins.push_back(static_cast<int64_t>(icaltime_as_timet_with_zone(t, tz)) * 1000);
  icalrecur_iterator_free(iterator);
  return begins;
}

// One line per question: zone, start, rule and how many begins at most, tab-separated; one line
// of comma-separated begins per answer.
inline const char* const kDateutilOracle = R"PY(
import sys, itertools
from datetime import datetime
from zoneinfo import ZoneInfo
from dateutil.rrule import rrulestr
for line in sys.stdin:
    zone, start, rule, limit = line.rstrip("\n").split("\t")
    dt = datetime.strptime(start, "%Y%m%dT%H%M%S").replace(tzinfo=ZoneInfo(zone))
    r = rrulestr(rule, dtstart=dt)
    print(",".join(str(int(x.timestamp()) * 1000) for x in itertools.islice(r, int(limit))))
)PY";

struct OracleQuestion {
  std::string zone;
  std::string start;
  std::string rule;
  std::size_t limit = 0;
};

// The answers of dateutil to every question, in order (empty when python failed).
inline std::vector<std::vector<int64_t>> DateutilBegins(const std::string& python,
                                                        const std::vector<OracleQuestion>& questions) {
  std::string input;
  for (const auto& q : questions) input += q.zone + "\t" + q.start + "\t" + q.rule + "\t" + std::to_string(q.limit) + "\n";
  std::string out;
  std::vector<std::vector<int64_t>> answers;
  if (testsupport::RunProgram({python, "-c", kDateutilOracle}, &out, input) != 0) return answers;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<int64_t> begins;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) begins.push_back(std::stoll(cell));
    answers.push_back(begins);
  }
  return answers;
}

}  // namespace calendartest
