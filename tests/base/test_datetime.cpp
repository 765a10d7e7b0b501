/*
 * Checks the conversions between calendar values and seconds or milliseconds since 1970, and the
 * writing and reading of date texts. Each value carries its region: local values are converted by
 * the zone in TZ, UTC values regardless of it. TZ belongs to the whole process, so tests that need
 * a certain zone hold a ScopedTz for as long as they convert, and threads are joined before it
 * ends. Known pairs of wall-clock time and seconds are checked in both directions, so that two
 * opposite errors cannot cancel out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock/DateTime.h"

namespace {
namespace OLMAR_UNITY_ID {

using SystemTool::Clock::DateRegion;
using SystemTool::Clock::DateTime;

// Sets TZ for one test and puts the previous zone back afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // The old value is copied because the pointer from getenv may no longer be valid once setenv
    // has run.
    if (had_) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTz() {
    // A TZ that was not set is removed again and not set to an empty text, which the C library
    // treats differently from no TZ at all.
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

DateTime Local(uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s, uint32_t ms = 0) {
  return DateTime(DateRegion::Local, y, mo, d, h, mi, s, ms);
}
DateTime Utc(uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s, uint32_t ms = 0) {
  return DateTime(DateRegion::Utc, y, mo, d, h, mi, s, ms);
}

// Prints the raw fields without ToString, because that throws for the invalid dates which are also
// shown here.
std::string Show(const DateTime& t) {
  return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + " " +
         std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second) + "." +
         std::to_string(t.millisecond) + (t.region == DateRegion::Utc ? " UTC" : " local");
}

struct ZoneCase {
  DateTime local;
  int64_t seconds;  // seconds since 1970 of that wall-clock time in the zone
};

// Converts each pair both ways, then again with 789 ms added, so that second 1 becomes 1789 ms.
// The caller must already have set the zone that the pairs were worked out for.
void CheckLocalRoundTrips(const std::vector<ZoneCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(c.local.ToSTime_t(), c.seconds) << Show(c.local);
    EXPECT_EQ(DateTime::FromSTime_t(c.seconds, DateRegion::Local), c.local) << c.seconds;
    DateTime withMs = c.local;
    withMs.millisecond = 789;
    EXPECT_EQ(withMs.ToMsTime_t(), c.seconds * 1000 + 789);
    EXPECT_EQ(DateTime::FromMsTime_t(c.seconds * 1000 + 789, DateRegion::Local), withMs);
  }
}

TEST(DateTime, RoundTripsInShanghai) {
  ScopedTz tz("Asia/Shanghai");
  CheckLocalRoundTrips({
      {Local(2024, 3, 5, 7, 8, 9), 1709593689},
      {Local(1970, 1, 1, 8, 0, 1), 1},
      {Local(2000, 2, 29, 23, 59, 59), 951839999},
  });
  // 1500 ms are one second and 500 ms after the start of 1970, which was 08:00 on a clock in
  // Shanghai.
  DateTime oneSecond = DateTime::FromMsTime_t(1500, DateRegion::Local);
  EXPECT_EQ(oneSecond, Local(1970, 1, 1, 8, 0, 1, 500));
}

TEST(DateTime, RoundTripsInBerlinAcrossSummerTime) {
  ScopedTz tz("Europe/Berlin");
  // The first two rows are one second apart although the clock jumps from 1:59:59 to 3:00:00,
  // since the hour between does not exist that day. In October the hour from 2:00 to 3:00 occurs
  // twice, and the row chosen lies after it, where a wall-clock time means one instant only.
  CheckLocalRoundTrips({
      {Local(2024, 3, 31, 1, 59, 59), 1711846799},  // last second of winter time
      {Local(2024, 3, 31, 3, 0, 0), 1711846800},    // first second of summer time
      {Local(2024, 7, 1, 12, 0, 0), 1719828000},
      {Local(2024, 10, 27, 3, 30, 0), 1729996200},  // after the switch back
      {Local(2024, 12, 31, 23, 59, 59), 1735685999},
  });
  // The same instant read as UTC is two hours earlier in summer.
  EXPECT_EQ(DateTime::FromSTime_t(1719828000, DateRegion::Utc), Utc(2024, 7, 1, 10, 0, 0));
}

TEST(DateTime, UtcValuesRoundTripWhateverTheLocalZone) {
  for (const char* zone : {"Asia/Shanghai", "Europe/Berlin"}) {
    ScopedTz tz(zone);
    // The values include both sides of the summer time switch in Berlin, which must leave no trace
    // in UTC, and -86400, the day before 1970.
    for (int64_t s : {int64_t(0), int64_t(1), int64_t(1711846799), int64_t(1711846800), int64_t(1729996200),
                      int64_t(4102444800), int64_t(-86400)}) {
      DateTime t = DateTime::FromSTime_t(s, DateRegion::Utc);
      EXPECT_EQ(t.region, DateRegion::Utc);
      EXPECT_EQ(t.ToSTime_t(), s) << zone << " " << Show(t);
      EXPECT_EQ(DateTime::FromMsTime_t(s * 1000 + 42, DateRegion::Utc).ToMsTime_t(), s * 1000 + 42);
    }
    EXPECT_EQ(DateTime::FromSTime_t(1709593689, DateRegion::Utc), Utc(2024, 3, 4, 23, 8, 9));
    EXPECT_EQ(Utc(2024, 3, 4, 23, 8, 9).ToSTime_t(), 1709593689);
  }
}

TEST(DateTime, MillisecondsBefore1970StayInRange) {
  ScopedTz tz("Europe/Berlin");
  // The seconds are rounded down and not toward zero: -1500 ms become second -2 plus 500 ms.
  // Rounding toward zero would leave a remainder of -500, which is no valid millisecond field.
  DateTime t = DateTime::FromMsTime_t(-1500, DateRegion::Utc);
  EXPECT_EQ(t, Utc(1969, 12, 31, 23, 59, 58, 500));
  EXPECT_EQ(t.ToMsTime_t(), -1500);
  EXPECT_EQ(DateTime::FromMsTime_t(-1000, DateRegion::Utc), Utc(1969, 12, 31, 23, 59, 59, 0));
}

TEST(DateTime, SecondsTheSystemCannotConvertGive1900) {
  // The largest 64-bit second lies in a year too big for the system's calendar structure. The
  // result is then a fixed date in 1900 that keeps the region asked for, and no exception.
  const int64_t huge = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(DateTime::FromSTime_t(huge, DateRegion::Local), Local(1900, 1, 1, 0, 0, 0));
  EXPECT_EQ(DateTime::FromSTime_t(huge, DateRegion::Utc), Utc(1900, 1, 1, 0, 0, 0));
}

TEST(DateTime, NowMatchesTheSystemClock) {
  ScopedTz tz("Asia/Shanghai");
  auto clockMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // The readings are enclosed by two clock readings instead of being compared with a fixed
  // tolerance, so a slow machine cannot make the check fail.
  int64_t before = clockMs();
  DateTime local = DateTime::Now(true, DateRegion::Local);
  DateTime utc = DateTime::Now(true, DateRegion::Utc);
  int64_t after = clockMs();
  EXPECT_GE(local.ToMsTime_t(), before);
  EXPECT_LE(local.ToMsTime_t(), after);
  EXPECT_GE(utc.ToMsTime_t(), before);
  EXPECT_LE(utc.ToMsTime_t(), after);
  EXPECT_EQ(utc.region, DateRegion::Utc);
  // Shanghai is eight hours ahead of UTC (unless the two readings straddle a full hour).
  if (utc.ToMsTime_t() / 3600000 == local.ToMsTime_t() / 3600000) {
    // The remainder covers the change of day: 20:00 UTC is 4:00 in Shanghai.
    EXPECT_EQ((utc.hour + 8) % 24, local.hour);
  }

  DateTime whole = DateTime::Now(false, DateRegion::Local);
  EXPECT_EQ(whole.millisecond, 0u);
  // One second of difference is allowed because the second may change between the two readings.
  EXPECT_LE(std::abs(whole.ToSTime_t() - static_cast<int64_t>(std::time(nullptr))), 1);
  DateTime wholeUtc = DateTime::Now(false, DateRegion::Utc);
  EXPECT_LE(std::abs(wholeUtc.ToSTime_t() - static_cast<int64_t>(std::time(nullptr))), 1);
}

// Local conversions from many threads at once: each reading is the clock's, each round trip
// exact. Under the thread checker this also shows that no caller needs a lock of its own.
TEST(DateTime, LocalConversionsFromManyThreadsAtOnce) {
  ScopedTz tz("Europe/Berlin");
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  // Each thread counts in its own element and the totals are read after the joins, so the vector
  // needs no lock.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value, since the loop variable changes while the threads are
    // running.
    threads.emplace_back([i, &failures] {
      for (int r = 0; r < kRounds; ++r) {
        // std::time reads the coarse clock, which may lag the precise one by a tick.
        const auto msNow = [] {
          return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
        };
        const int64_t before = msNow();
        const int64_t now = DateTime::Now(true, DateRegion::Local).ToMsTime_t();
        const int64_t after = msNow() + 1;
        if (now < before || now >= after) ++failures[i];
        // Each thread works on its own day, with thread 1 starting at 1700086400. If two threads
        // shared a conversion buffer, the seconds would come back from the wrong day.
        const int64_t seconds = 1700000000 + i * 86400 + r;
        if (DateTime::FromSTime_t(seconds, DateRegion::Local).ToSTime_t() != seconds) ++failures[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[i], 0) << "thread " << i;
}

TEST(DateTime, Equality) {
  EXPECT_EQ(Local(2024, 3, 5, 7, 8, 9, 7), Local(2024, 3, 5, 7, 8, 9, 7));
  EXPECT_NE(Local(2024, 3, 5, 7, 8, 9, 7), Local(2024, 3, 5, 7, 8, 10, 7));
  // The region is part of the comparison, so equal fields in different regions are not equal.
  EXPECT_NE(Local(2024, 3, 5, 7, 8, 9, 7), Utc(2024, 3, 5, 7, 8, 9, 7));
}

TEST(DateTime, ToString) {
  const std::string fmt = "%Y-%m-%d %H:%M:%S";
  EXPECT_EQ(Local(2024, 3, 5, 7, 8, 9, 7).ToString(fmt), "2024-03-05 07:08:09");
  // Hour 24 is accepted and carried over into the next day, here even into the next year.
  EXPECT_EQ(Local(2024, 12, 31, 24, 0, 0).ToString(fmt), "2025-01-01 00:00:00");
  // %j is the day of the year: 31 days of January plus 29 of February make 060.
  EXPECT_EQ(Local(2024, 2, 29, 0, 0, 0).ToString("%d.%m.%Y %j %a"), "29.02.2024 060 Thu");
  // For UTC values the format is ignored and a compact form is written. Its fraction has six
  // digits, so 7 ms become .007000, and it is left out when the milliseconds are 0.
  EXPECT_EQ(Utc(2024, 3, 5, 7, 8, 9, 7).ToString(fmt), "20240305T070809.007000");
  EXPECT_EQ(Utc(2024, 3, 5, 7, 8, 9, 0).ToString(fmt), "20240305T070809");

  // The range has to be checked on the full 32-bit fields. Cut to 16 bits, 65536 + 1 would become
  // 1 and pass as a valid month or day.
  const DateTime bad[] = {
      DateTime(),                         // the all-zero value
      Local(1399, 1, 1, 0, 0, 0),         Local(10000, 1, 1, 0, 0, 0), Local(2024, 13, 1, 0, 0, 0),
      Local(2023, 2, 29, 0, 0, 0),        Local(2024, 4, 31, 0, 0, 0),
      Local(65536 + 2024, 1, 1, 0, 0, 0),  // would wrap to a valid 16-bit year
      Local(2024, 65536 + 1, 1, 0, 0, 0), Local(2024, 1, 65536 + 1, 0, 0, 0), Utc(0, 0, 0, 0, 0, 0),
  };
  for (const DateTime& t : bad) {
    EXPECT_THROW(t.ToString(fmt), std::out_of_range) << Show(t);
  }
}

TEST(DateTime, FromString) {
  EXPECT_EQ(DateTime::FromString("2024-03-05 07:08:09"), Local(2024, 3, 5, 7, 8, 9));
  // Month names are read as well as numbers. The digits after the point are a decimal fraction of
  // a second, so .0071 is 7.1 ms and is cut to 7.
  EXPECT_EQ(DateTime::FromString("2024/Mar/05 07:08:09.0071"), Local(2024, 3, 5, 7, 8, 9, 7));
  // The compact form with a T is read as UTC, while the texts with separators above are read as
  // local time.
  EXPECT_EQ(DateTime::FromString("20240305T070809"), Utc(2024, 3, 5, 7, 8, 9));
  EXPECT_EQ(DateTime::FromString("20240305T070809.045"), Utc(2024, 3, 5, 7, 8, 9, 45));
  // An empty text gives an all-zero local value and does not throw, unlike the unreadable texts
  // further down.
  EXPECT_EQ(DateTime::FromString(""), DateTime(DateRegion::Local, 0, 0, 0, 0, 0, 0, 0));

  // The text written by ToString reads back.
  DateTime t = Local(2023, 11, 30, 22, 1, 2);
  EXPECT_EQ(DateTime::FromString(t.ToString("%Y-%m-%d %H:%M:%S")), t);
  DateTime u = Utc(2023, 11, 30, 22, 1, 2, 5);
  EXPECT_EQ(DateTime::FromString(u.ToString("")), u);

  for (const char* text : {"yesterday", "2024-13-05 07:08:09", "2024-02-30 00:00:00", "T", "20241305T000000",
                           "not-a-date-time"}) {
    // The kind of exception is left open here; callers can rely only on something being thrown.
    EXPECT_ANY_THROW(DateTime::FromString(text)) << text;
  }
}

TEST(DateTime, PatternHelpers) {
  DateTime t = Local(2024, 3, 5, 7, 8, 9, 45);
  struct Case {
    const char* text;
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"x", "yyyy-MM-dd hh:mm:ss", "2024-3-5 7:8:9"},
      {"x", "yyyy/MM/dd hh:mm:ss.zzz", "2024/3/5 7:8:9.45"},
      {"x", "YYYY-MM-DD HH:mm:ss", ""},
      {"", "yyyy-MM-dd hh:mm:ss", ""},
      {"x", "yyyyMMddhhmmss", ""},
      {"x", "", ""},
      {"x", "yyyy-MM-dd hh:mm:s", ""},
  };
  // The result is built from the fields of t, without leading zeros. The text "x" is no date and
  // is still accepted, while an empty one gives an empty result, as does a pattern with unknown
  // letters or without separators.
  for (const auto& c : cases) {
    EXPECT_EQ(t.GetTimeByFormat(c.text, c.pattern), c.expected) << c.pattern;
  }

  // The order of the parts does not matter, but upper and lower case do: hh is accepted and HH is
  // not.
  EXPECT_TRUE(t.IsLegalTimeFormat("ss mm hh dd MM yyyy"));
  EXPECT_FALSE(t.IsLegalTimeFormat("yyyy-MM-dd HH:mm:ss"));
  EXPECT_FALSE(t.IsLegalTimeFormat(""));

  // GetConnectSep appends the separators in the order of the pattern and keeps what the vector
  // already holds, so a caller who wants only the new ones must pass an empty vector.
  std::vector<std::string> seps = {"kept"};
  EXPECT_TRUE(t.GetConnectSep("yyyy/MM/dd hh:mm:ss.zzz", seps));
  EXPECT_EQ(seps, (std::vector<std::string>{"kept", "/", "/", " ", ":", ":", "."}));
  std::vector<std::string> none;
  EXPECT_FALSE(t.GetConnectSep("", none));
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(t.GetConnectSep("yyyy-M", none));  // short patterns must not read past the end
  EXPECT_EQ(none, std::vector<std::string>{"-"});
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
