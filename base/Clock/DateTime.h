#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace SystemTool {
namespace Clock {

// The zone a value's fields are expressed in; any non-zero value means UTC.
enum class DateRegion : int { Local = 0, Utc = 1 };

// A calendar date and time of day to the millisecond. Nothing is validated when a value is built;
// ToString checks the date when it renders.
class DateTime {
 public:
  DateTime() = default;
  DateTime(DateRegion region, uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
           uint32_t second, uint32_t millisecond);

  bool operator==(const DateTime& other) const;
  bool operator!=(const DateTime& other) const { return !(*this == other); }

  static DateTime Now(bool withMilliseconds, DateRegion region);

  int64_t ToSTime_t() const;
  int64_t ToMsTime_t() const;
  static DateTime FromSTime_t(int64_t seconds, DateRegion region);
  static DateTime FromMsTime_t(int64_t milliseconds, DateRegion region);

  // Local values: strftime pattern; UTC values: the ISO basic form (pattern ignored).
  // Throws std::out_of_range for a date the gregorian calendar rejects.
  std::string ToString(const std::string& pattern) const;
  // "yyyymmddThhmmss[.fff]" gives a UTC value, "yyyy-mm-dd hh:mm:ss[.fff]" a local one,
  // an empty text the all-zero value. Unparsable texts throw.
  static DateTime FromString(const std::string& text);

  // Pattern laid out as yyyy?MM?dd?hh?mm?ss[?zzz]: the fields as unpadded numbers joined by its separators.
  std::string GetTimeByFormat(const std::string& text, const std::string& pattern) const;
  bool IsLegalTimeFormat(const std::string& pattern) const;
  bool GetConnectSep(const std::string& pattern, std::vector<std::string>& separators) const;

  uint32_t year = 0;
  uint32_t month = 0;
  uint32_t day = 0;
  uint32_t hour = 0;
  uint32_t minute = 0;
  uint32_t second = 0;
  uint32_t millisecond = 0;
  DateRegion region = DateRegion::Local;
};

}  // namespace Clock
}  // namespace SystemTool
