#include "Plugins/AgendaWeave/Reminder/Reminder.h"

#include <cstdlib>
#include <utility>

#include "base/Clock/DateTime.h"
#include "base/CommonTool.h"

namespace Calendar {

namespace {

int LocalYear(const std::string& ms) {
  return static_cast<int>(
      SystemTool::Clock::DateTime::FromMsTime_t(std::atoll(ms.c_str()), SystemTool::Clock::DateRegion::Local).year);
}

}  // namespace

BirthdayReminder::BirthdayReminder(int64_t minute, std::string settingsPath)
    : ReminderBase(minute, std::move(settingsPath)) {}

std::string BirthdayReminder::GetTitle(const Row& row) const {
  const std::string entry = Entry(Setting(m_ownSection, "title"), IsSameDay() ? 0 : 1);
  return SystemTool::CommonTool::Replace(entry, "{title}", ReminderBase::GetTitle(row));
}

std::string BirthdayReminder::GetSubHead(const Row& row) const {
  if (!IsSameDay()) return ReminderBase::GetSubHead(row);
  return SystemTool::CommonTool::Replace(Setting(m_ownSection, "subheadToday"), "{title}", ReminderBase::GetTitle(row));
}

AnniversaryReminder::AnniversaryReminder(int64_t minute, std::string settingsPath)
    : ReminderBase(minute, std::move(settingsPath)) {}

std::string AnniversaryReminder::GetSubHead(const Row& row) const {
  if (!IsSameDay()) return ReminderBase::GetSubHead(row);
  const std::string withDay =
      SystemTool::CommonTool::Replace(Setting(m_ownSection, "subheadToday"), "{day}", ReminderBase::GetSubHead(row));
  const int years = LocalYear(row.size() > kBegin ? row[kBegin] : "") - LocalYear(row.size() > kDtStart ? row[kDtStart] : "");
  return SystemTool::CommonTool::Replace(withDay, "{year}", std::to_string(years));
}

NoteReminder::NoteReminder(int64_t minute, std::string settingsPath) : ReminderBase(minute, std::move(settingsPath)) {}

std::string NoteReminder::GetModule(const Row& row) const {
  const std::string type = row.size() > kNoteType ? row[kNoteType] : "";
  return std::string("2 ") + (type == "note" ? "1 " : "2 ") + (row.size() > kNoteGuid ? row[kNoteGuid] : "");
}

}  // namespace Calendar
