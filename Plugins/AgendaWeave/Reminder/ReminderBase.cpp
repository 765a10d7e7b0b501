/*
 * Decides whether an event instance has a reminder due in one given minute and builds the texts to
 * show for it. NeedReminder compares the row's reminder list with m_minute and stores the matching
 * offset in m_offset; GetId, GetSubHead and IsSameDay read it, so they are meaningful only after
 * NeedReminder returned true for that row. Wording comes from the settings file, where
 * comma-separated lists hold one entry per distance in days.
 */
#include "Plugins/AgendaWeave/Reminder/ReminderBase.h"

#include <json/json.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <memory>
#include <utility>

#include "base/Clock/DateTime.h"
#include "base/Clock/LocalTime.h"
#include "base/CommonTool.h"
#include "base/Encoding/UTF8.h"
#include "base/Encoding/Unicode.h"
#include "base/IO/Ini.h"
#include "base/LogHeader.h"

namespace Calendar {

namespace {
namespace kinds {

constexpr int64_t kMinuteMs = 60000;
constexpr int64_t kMinutesPerDay = 1440;
// The lowest offset for which SubHeadFor still counts 0 days: (-2879 + 1440) / 1440 truncates to
// 0, while -2880 gives -1. Negative offsets lie after the start, so -540 is 09:00 on a day that
// begins at midnight.
constexpr int64_t kSameDayFirst = -2879;
constexpr std::size_t kTitleCharacters = 50;
constexpr int64_t kLastSubheadEntry = 3;

const std::string& Cell(const ReminderBase::Row& row, std::size_t column) {
  static const std::string empty;
  return column < row.size() ? row[column] : empty;
}

}  // namespace kinds
}  // namespace


ReminderBase::ReminderBase(int64_t minute, std::string settingsPath)
    : m_minute(minute), m_settingsPath(std::move(settingsPath)) {}

ReminderBase::~ReminderBase() = default;

bool ReminderBase::IsSameDay() const { return m_offset >= kinds::kSameDayFirst && m_offset <= -1; }

std::string ReminderBase::Setting(const std::string& section, const std::string& key) const {
  SystemTool::IO::Ini ini;
  ini.Configure(m_settingsPath);
  std::string value;
  return ini.GetKey(section, key, value) ? value : std::string();
}

// Clamps k instead of failing: with four entries, 5 picks the last and -1 the first, so a shorter
// list in the settings still gives a text.
std::string ReminderBase::Entry(const std::string& list, int64_t k) {
  std::vector<std::string> entries;
  SystemTool::CommonTool::Split(list, ",", entries);
  if (entries.empty()) return std::string();
  const int64_t last = static_cast<int64_t>(entries.size()) - 1;
  return entries[static_cast<std::size_t>(std::clamp<int64_t>(k, 0, last))];
}

bool ReminderBase::NeedReminder(const Row& row) {
  const bool allDay = kinds::Cell(row, kAllDay) == "1";
  if (kinds::Cell(row, kHasAlarm) != "1") return false;
  const int64_t begin = std::atoll(kinds::Cell(row, kBegin).c_str());
  int64_t shift = 0;
  if (allDay && kinds::Cell(row, kTimezone) == "UTC") {
    // An all-day time kept at midnight UTC moves to local midnight: minus the local offset then.
    std::tm local{};
    if (SystemTool::Clock::LocalTimeOf(static_cast<std::time_t>(begin / 1000), local))
      shift = -static_cast<int64_t>(local.tm_gmtoff) * 1000;
  }
  Json::Value list;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const std::string& text = kinds::Cell(row, kReminderList);
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &list, &errors) || !list.isArray() || list.empty()) {
    OLOG_ERROR("event [%s] has no reminders", kinds::Cell(row, kEventId));
    return false;
  }
  for (const Json::Value& element : list) {
    const Json::Value minutes = element.isObject() ? element["minutes"] : Json::Value();
    // An element without an integral "minutes" counts as a reminder at the start itself.
    const int64_t m = minutes.isIntegral() ? minutes.asInt64() : 0;
    const int64_t t = begin + shift - m * kinds::kMinuteMs;
    // The window is half open, so a reminder falls into exactly one minute. An event at 10:00 with
    // 15 minutes matches the minute of 09:45. The first match wins, and m_offset stays untouched
    // when nothing matches.
    if (m_minute <= t && t < m_minute + kinds::kMinuteMs) {
      m_offset = m;
      return true;
    }
  }
  return false;
}

std::string ReminderBase::GetId(const Row& row) const {
  // The offset is part of the id, so two reminders of one instance get different ids.
  return "olmar_app_calendar_" + kinds::Cell(row, kInstanceId) + "_" + std::to_string(m_offset);
}

std::string ReminderBase::GetTitle(const Row& row) const {
  // The title is cut as wide characters because cutting UTF-8 bytes could split a multi-byte
  // character.
  const std::wstring characters =
      SystemTool::Encoding::Unicode::GetUtf8String(kinds::Cell(row, kTitle), EncodeType::Utf8);
  if (!characters.empty())
    return SystemTool::Encoding::UTF8::GetString(characters.substr(0, kinds::kTitleCharacters),
                                                 EncodeType::Utf8);
  return Setting("Reminder/Default", "noTitle");
}

std::string ReminderBase::GetSubHead(const Row& row) const {
  return SubHeadFor(std::atoll(kinds::Cell(row, kBegin).c_str()), kinds::Cell(row, kAllDay) == "1", m_offset);
}

std::string ReminderBase::SubHeadFor(int64_t startMs, bool allDay, int64_t minutes) const {
  const SystemTool::Clock::DateTime start =
      SystemTool::Clock::DateTime::FromMsTime_t(startMs, SystemTool::Clock::DateRegion::Local);
  std::string format;
  if (!allDay) {
    // Whole days ahead choose the entry: 1500 minutes give 1, and three days or more share entry
    // 3.
    format = Entry(Setting("Reminder/Default", "subhead"), std::min(minutes / kinds::kMinutesPerDay, kinds::kLastSubheadEntry));
  } else {
    // All-day offsets count from midnight, so a day is added first: -540 gives 0 (the day itself),
    // 900 gives 1 (09:00 the day before) and 2340 gives 2.
    const int64_t n = (minutes + kinds::kMinutesPerDay) / kinds::kMinutesPerDay;
    format = Entry(Setting("Reminder/Default", "subheadAllDay"), std::min(n, kinds::kLastSubheadEntry));
    // From n = 3 on, the entry is shared, so the number is put in front: 5220 minutes give "4"
    // followed by entry 3.
    if (minutes >= 2 * kinds::kMinutesPerDay) format = std::to_string(n) + format;
  }
  try {
    return start.ToString(format);
  } catch (const std::exception& error) {
    OLOG_ERROR("sub-head format error [%1%]", error.what());
  }
  return std::string();
}

std::string ReminderBase::GetModule(const Row& row) const {
  return "1 " + kinds::Cell(row, kEventId) + " " + kinds::Cell(row, kBegin);
}

}  // namespace Calendar
