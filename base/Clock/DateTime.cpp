/*
 * Converts calendar fields to and from epoch seconds, epoch milliseconds and text, with the region
 * choosing between the C library's UTC and local-time calls. Epoch input passes through a std::tm,
 * while parsed text and the UTC clock with milliseconds pass through a Boost ptime; both routes
 * end in the field constructor, which checks nothing. Going back to seconds, the C library
 * normalises odd fields, whereas rendering text rejects impossible dates. Local conversions take
 * turns on one mutex; UTC ones do without it.
 */
#include "base/Clock/DateTime.h"

#include <sys/time.h>

#include <ctime>
#include <iomanip>
#include <mutex>
#include <sstream>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "base/Clock/LocalTime.h"

namespace SystemTool {
namespace Clock {

namespace pt = boost::posix_time;
namespace greg = boost::gregorian;

namespace {

// Being a function-local static, the mutex is created on first use, so even code running during
// static initialisation can convert times.
std::mutex& LocalTimeLock() {
  static std::mutex lock;
  return lock;
}

bool IsUtc(DateRegion region) { return static_cast<int>(region) != 0; }

}  // namespace

bool LocalTimeOf(std::time_t seconds, std::tm& fields) {
  std::lock_guard<std::mutex> hold(LocalTimeLock());
  std::tm out{};
  if (::localtime_r(&seconds, &out) == nullptr) return false;
  fields = out;
  return true;
}

std::time_t SecondsOfLocal(std::tm& fields) {
  std::lock_guard<std::mutex> hold(LocalTimeLock());
  return std::mktime(&fields);
}

namespace {

uint32_t MillisecondOf(const pt::time_duration& td) {
  // The tick length depends on how Boost is configured, hence the division by ticks per second.
  // With microsecond ticks, 123456 gives 123456 * 1000 / 1000000 = 123; the rest is cut off, not
  // rounded.
  return static_cast<uint32_t>(td.fractional_seconds() * 1000 / pt::time_duration::ticks_per_second());
}

DateTime FromTm(const std::tm& tm, uint32_t millisecond, DateRegion region) {
  // std::tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 becomes 2024
  // and month 1.
  return DateTime(region, static_cast<uint32_t>(tm.tm_year + 1900), static_cast<uint32_t>(tm.tm_mon + 1),
                  static_cast<uint32_t>(tm.tm_mday), static_cast<uint32_t>(tm.tm_hour),
                  static_cast<uint32_t>(tm.tm_min), static_cast<uint32_t>(tm.tm_sec), millisecond);
}

DateTime FromPtime(const pt::ptime& t, DateRegion region) {
  // Special values such as not-a-date-time have no year, month or day to read. Boost's own
  // bad-date exceptions also derive from std::out_of_range, so one handler catches both.
  if (t.is_special()) throw std::out_of_range("not a valid date and time");
  greg::date::ymd_type ymd = t.date().year_month_day();
  pt::time_duration td = t.time_of_day();
  return DateTime(region, ymd.year, ymd.month, ymd.day, static_cast<uint32_t>(td.hours()),
                  static_cast<uint32_t>(td.minutes()), static_cast<uint32_t>(td.seconds()), MillisecondOf(td));
}

}  // namespace

DateTime::DateTime(DateRegion region_, uint32_t year_, uint32_t month_, uint32_t day_, uint32_t hour_,
                   uint32_t minute_, uint32_t second_, uint32_t millisecond_)
    : year(year_),
      month(month_),
      day(day_),
      hour(hour_),
      minute(minute_),
      second(second_),
      millisecond(millisecond_),
      region(region_) {}

bool DateTime::operator==(const DateTime& o) const {
  // Compares fields, not instants: the same moment held once as local and once as UTC is unequal,
  // even where the local zone is UTC.
  return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute &&
         second == o.second && millisecond == o.millisecond && region == o.region;
}

DateTime DateTime::Now(bool withMilliseconds, DateRegion region) {
  if (withMilliseconds && IsUtc(region)) return FromPtime(pt::microsec_clock::universal_time(), region);
  // A local value is the clock's seconds converted under the base's local-time lock, with the
  // clock's milliseconds kept.
  std::time_t now = 0;
  uint32_t millisecond = 0;
  if (withMilliseconds) {
    // One reading supplies both seconds and microseconds, so the millisecond belongs to its
    // second. Two separate clock calls could straddle a second boundary.
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    now = tv.tv_sec;
    millisecond = static_cast<uint32_t>(tv.tv_usec / 1000);
  } else {
    now = std::time(nullptr);
  }
  std::tm tm{};
  if (IsUtc(region)) {
    gmtime_r(&now, &tm);
  } else {
    LocalTimeOf(now, tm);
  }
  return FromTm(tm, millisecond, region);
}

int64_t DateTime::ToSTime_t() const {
  // Works on a scratch tm because timegm and mktime normalise it in place. Out-of-range fields
  // therefore carry over, month 13 of 2024 counting as January 2025, and this value stays
  // unchanged. The millisecond is dropped.
  std::tm tm{};
  tm.tm_year = static_cast<int>(year) - 1900;
  tm.tm_mon = static_cast<int>(month) - 1;
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(hour);
  tm.tm_min = static_cast<int>(minute);
  tm.tm_sec = static_cast<int>(second);
  tm.tm_isdst = -1;  // let the system decide whether summer time applies
  return static_cast<int64_t>(IsUtc(region) ? timegm(&tm) : SecondsOfLocal(tm));
}

// Adding the millisecond also suits times before 1970, given the floor division in FromMsTime_t:
// second -1 with millisecond 999 gives -1000 + 999 = -1.
int64_t DateTime::ToMsTime_t() const { return ToSTime_t() * 1000 + static_cast<int64_t>(millisecond); }

DateTime DateTime::FromSTime_t(int64_t seconds, DateRegion region) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // A UTC value is converted in UTC so that ToSTime_t gives the same seconds back.
  bool ok = IsUtc(region) ? gmtime_r(&t, &tm) != nullptr : LocalTimeOf(t, tm);
  // Seconds that have no calendar date give the start of 1900 instead of an error, so a caller
  // cannot tell this from a real value.
  if (!ok) return DateTime(region, 1900, 1, 1, 0, 0, 0, 0);
  return FromTm(tm, 0, region);
}

DateTime DateTime::FromMsTime_t(int64_t milliseconds, DateRegion region) {
  // Floor division: times before 1970 keep a millisecond in 0-999.
  int64_t seconds = milliseconds / 1000;
  int64_t rest = milliseconds - seconds * 1000;
  // Integer division truncates towards zero, so -1500 first gives second -1 and rest -500; this
  // step turns them into second -2 and rest 500.
  if (rest < 0) {
    rest += 1000;
    seconds -= 1;
  }
  DateTime dt = FromSTime_t(seconds, region);
  dt.millisecond = static_cast<uint32_t>(rest);
  return dt;
}

std::string DateTime::ToString(const std::string& pattern) const {
  // Checked here because the calendar's field types are 16-bit and would wrap larger numbers.
  if (year < 1400 || year > 9999) throw greg::bad_year();
  if (month < 1 || month > 12) throw greg::bad_month();
  if (day < 1 || day > 31) throw greg::bad_day_of_month();
  // The range checks let 30 February through; the date constructor knows the month's length and
  // throws for it.
  greg::date date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                  static_cast<unsigned short>(day));
  // The time of day is added as a duration, so excess carries into the date: hour 25 on 31 January
  // renders as 01:00 on 1 February.
  pt::ptime t(date, pt::hours(static_cast<int64_t>(hour)) + pt::minutes(static_cast<int64_t>(minute)) +
                        pt::seconds(static_cast<int64_t>(second)) +
                        pt::milliseconds(static_cast<int64_t>(millisecond)));
  // This form contains the 'T' by which FromString recognises a UTC value.
  if (IsUtc(region)) return pt::to_iso_string(t);
  // std::tm has no field below the second, so the text of a local value loses its milliseconds.
  std::tm tm = pt::to_tm(t);
  std::ostringstream os;
  os << std::put_time(&tm, pattern.c_str());
  return os.str();
}

DateTime DateTime::FromString(const std::string& text) {
  if (text.empty()) return DateTime();
  if (text.find('T') != std::string::npos) return FromPtime(pt::from_iso_string(text), DateRegion::Utc);
  return FromPtime(pt::time_from_string(text), DateRegion::Local);
}

bool DateTime::IsLegalTimeFormat(const std::string& pattern) const {
  if (pattern.empty()) return false;
  // Checks only that each token occurs, in any order or place. Case matters, since MM is the month
  // and mm the minute.
  for (const char* token : {"yyyy", "MM", "dd", "hh", "mm", "ss"}) {
    if (pattern.find(token) == std::string::npos) return false;
  }
  return true;
}

bool DateTime::GetConnectSep(const std::string& pattern, std::vector<std::string>& separators) const {
  if (pattern.empty()) return false;
  // These are the gaps after yyyy, MM, dd, hh and mm; ss fills 17 and 18, so 19 is the optional
  // sixth. "yyyy-MM-dd hh:mm:ss.zzz" yields "-", "-", " ", ":", ":" and ".". They are appended, so
  // earlier entries in the vector stay.
  for (size_t pos : {4u, 7u, 10u, 13u, 16u}) {
    if (pos < pattern.size()) separators.push_back(pattern.substr(pos, 1));
  }
  if (pattern.size() > 19) separators.push_back(pattern.substr(19, 1));
  return true;
}

std::string DateTime::GetTimeByFormat(const std::string& text, const std::string& pattern) const {
  if (text.empty() || pattern.empty() || !IsLegalTimeFormat(pattern)) return std::string();
  // Nineteen characters guarantee that the five fixed positions exist, which seps[0] to seps[4]
  // below rely on.
  if (pattern.size() < 19) return std::string();
  std::vector<std::string> seps;
  GetConnectSep(pattern, seps);
  std::string out = std::to_string(year) + seps[0] + std::to_string(month) + seps[1] + std::to_string(day) +
                    seps[2] + std::to_string(hour) + seps[3] + std::to_string(minute) + seps[4] +
                    std::to_string(second);
  if (seps.size() > 5) out += seps[5] + std::to_string(millisecond);
  return out;
}

}  // namespace Clock
}  // namespace SystemTool
