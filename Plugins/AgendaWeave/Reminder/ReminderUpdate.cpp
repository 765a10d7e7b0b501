/*
 * Rebuilds the Instances rows of events whose synced mark says they changed. AddTask only raises a
 * flag; the Poco timer calls OnTimer periodically, which takes the flag and runs Update. Update
 * gathers the marked rows into groups, one per event or series, and CreateInstance expands each
 * group's rules, applies its exceptions and writes everything as one batch. The marks are cleared
 * in that same batch, so an event whose rule could not be expanded keeps its mark for a later
 * pass.
 */
#include "Plugins/AgendaWeave/Reminder/ReminderUpdate.h"

#include <cctype>
#include <cstdlib>
#include <exception>
#include <limits>
#include <map>
#include <unordered_map>

#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "Plugins/AgendaWeave/Reminder/Recurrence.h"
#include "base/LogHeader.h"

namespace Calendar {

namespace {

constexpr int64_t kSecondMs = 1000;
constexpr int64_t kMinuteMs = 60 * kSecondMs;
constexpr int64_t kHourMs = 60 * kMinuteMs;
constexpr int64_t kDayMs = 24 * kHourMs;
constexpr int64_t kWeekMs = 7 * kDayMs;

const char* const kMarkedEvents =
    "SELECT _id, (SELECT guid FROM Sync WHERE CAST(tableId as int) = Events._id AND dataclass = 20) as guid, "
    "originalSyncId, (SELECT CAST(tableId as int) FROM Sync WHERE guid = originalSyncId) as oid FROM Events "
    "WHERE synced > 0;";
// The event id is appended to this text, and the column order must match GroupColumn below.
const char* const kGroupRows =
    "SELECT dtStart, dtEnd, synced, lunarEvent, rule, duration, originalInstanceTime, _id, eventStatus, "
    "originalSyncId FROM Events WHERE _id = ";

// Columns of kGroupRows.
enum GroupColumn { kDtStart, kDtEnd, kSynced, kLunar, kRule, kDuration, kOriginalTime, kId, kStatus, kOriginalSyncId };
constexpr std::size_t kGroupColumns = 10;

// A short row reads as empty cells. The result refers into the row, so it must not outlive it.
const std::string& Cell(const std::vector<std::string>& row, std::size_t column) {
  static const std::string empty;
  return column < row.size() ? row[column] : empty;
}

// The values are positional, so their order must match the columns of the Instances table.
std::string InsertInstance(const std::string& eventId, const RFC2445::EventInstance& i) {
  return "INSERT INTO Instances VALUES(NULL, " + eventId + ", " + std::to_string(i.begin) + ", " +
         std::to_string(i.end) + ", " + std::to_string(i.startDay) + ", " + std::to_string(i.endDay) + ", " +
         std::to_string(i.startMinute) + ", " + std::to_string(i.endMinute) + ");";
}

// Marks 1 and 2 are reset once the instances are rebuilt, mark 3 removes the event itself, and
// other values add nothing.
void AppendMarkStatement(const std::string& synced, const std::string& id, std::vector<std::string>& sqls) {
  if (synced == "1" || synced == "2")
    sqls.push_back("UPDATE Events SET synced = 0 WHERE _id = " + id);
  else if (synced == "3")
    sqls.push_back("DELETE FROM Events WHERE _id = " + id);
}

// The rule of one row, expanded; no exception leaves it.
std::vector<RFC2445::EventInstance> Expand(const std::vector<std::string>& row, int64_t start, int64_t end) {
  try {
    RFC2445::Rule rule;
    rule.ParseRule(Cell(row, kRule));
    return rule.ParseInternal(start, end, Cell(row, kLunar) == "1");
  } catch (const std::exception& error) {
    OLOG_ERROR("expand rule error [%1%]", error.what());
  }
  return {};
}

// An RFC 5545 duration after its sign: "P" then "nW", or "nD" and a time part of "nH", "nM", "nS"
// (phones also write "P3600S" without the "T"). False for anything else.
bool ReadRfcDuration(const std::string& text, std::size_t at, int64_t& ms) {
  if (at >= text.size() || text[at] != 'P') return false;
  ++at;
  ms = 0;
  bool any = false;
  bool inTime = false;
  while (at < text.size()) {
    // One T is accepted; a second one falls through to the digit check and fails.
    if (text[at] == 'T' && !inTime) {
      inTime = true;
      ++at;
      continue;
    }
    std::size_t digitsEnd = at;
    while (digitsEnd < text.size() && std::isdigit(static_cast<unsigned char>(text[digitsEnd]))) ++digitsEnd;
    // Nineteen digits could overflow; no real duration has so many.
    if (digitsEnd == at || digitsEnd == text.size() || digitsEnd - at > 12) return false;
    const int64_t n = std::stoll(text.substr(at, digitsEnd - at));
    int64_t unit = 0;
    switch (text[digitsEnd]) {
      case 'W': unit = kWeekMs; break;
      case 'D': unit = kDayMs; break;
      case 'H': unit = kHourMs; break;
      // Minutes with or without a T before it, as RFC 5545 durations have no months.
      case 'M': unit = kMinuteMs; break;
      case 'S': unit = kSecondMs; break;
      default: return false;
    }
    // Units add up: P1DT2H30M is 86400000 + 7200000 + 1800000 = 95400000 ms.
    ms += n * unit;
    any = true;
    at = digitsEnd + 1;
  }
  // A bare P or PT names no amount and is refused.
  return any;
}

}  // namespace

ReminderUpdate* ReminderUpdate::GetInstance() {
  static ReminderUpdate instance(CalendarDb::GetInstance());
  return &instance;
}

ReminderUpdate::ReminderUpdate(CalendarDb& db, long periodMs) : timer(0, periodMs), m_db(db), m_periodMs(periodMs) {}

// Poco's stop waits for a running callback, so OnTimer cannot touch members that are already gone.
ReminderUpdate::~ReminderUpdate() { timer.stop(); }

bool ReminderUpdate::StartTimer() {
  // Stopping first makes a second start harmless to a running timer. It waits for the callback, so
  // this must not be called from OnTimer.
  timer.stop();
  // Poco's stop sets the interval of a running timer to zero. Without restoring it, a restarted
  // timer would fire just once.
  timer.setPeriodicInterval(m_periodMs);
  timer.start(Poco::TimerCallback<ReminderUpdate>(*this, &ReminderUpdate::OnTimer));
  OLOG_INFO("start timer");
  return true;
}

bool ReminderUpdate::StopTimer() {
  timer.stop();
  OLOG_INFO("stop timer");
  return true;
}

void ReminderUpdate::AddTask() {
  // Requests made before the next tick fall together into one pass.
  hasTask.exchange(true);
  OLOG_INFO("hasTask[%1%]", hasTask.load());
}

void ReminderUpdate::OnTimer(Poco::Timer&) {
  // The flag is taken before the work, so a task added while Update runs is kept for the next
  // tick. Clearing it afterwards would lose that task.
  if (!hasTask.exchange(false)) return;
  try {
    if (m_passObserver) m_passObserver();
    Update();
  } catch (const std::exception& error) {
    OLOG_ERROR("update instances error [%1%]", error.what());
  } catch (...) {
    OLOG_ERROR("update instances error [unknown]");
  }
}

bool ReminderUpdate::Update() {
  std::vector<std::vector<std::string>> rows;
  m_db.SearchRecord(kMarkedEvents, rows);
  OLOG_INFO("start update instances [%d]", static_cast<int>(rows.size()));
  std::unordered_map<int, int64_t> groups;
  std::vector<int> order;
  for (const auto& row : rows) {
    const int id = std::atoi(Cell(row, 0).c_str());
    const int64_t guid = std::atoll(Cell(row, 1).c_str());
    const int64_t originalSyncId = std::atoll(Cell(row, 2).c_str());
    const int oid = std::atoi(Cell(row, 3).c_str());
    // An exception row whose series is here rebuilds the whole series.
    const bool inSeries = originalSyncId > 0 && oid > 0;
    // Both the series and its exceptions lead to the same key: event 5 with guid 100 and an
    // exception with originalSyncId 100 and oid 5 each give 5 and 100. The first one enters the
    // group, so the series is rebuilt once, and order keeps the sequence of the query.
    if (groups.emplace(inSeries ? oid : id, inSeries ? originalSyncId : guid).second)
      order.push_back(inSeries ? oid : id);
  }
  for (int id : order) CreateInstance(id, groups[id]);
  OLOG_INFO("end update instances");
  return true;
}

// Takes the RFC form and a plain number with an optional unit: -PT15M is -900000, 3600S is
// 3600000, 2D is 172800000, and 90000 is read as milliseconds. Malformed RFC text is logged and
// gives 0.
int64_t ReminderUpdate::DurationMs(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  const bool negative = at < text.size() && text[at] == '-';
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  if (at < text.size() && text[at] == 'P') {
    int64_t ms = 0;
    if (ReadRfcDuration(text, at, ms)) return negative ? -ms : ms;
    OLOG_WARN("duration format error [%1%]", text);
    return 0;
  }
  // The number is read from the whole text, so atoll applies the sign itself.
  const int64_t n = std::atoll(text.c_str());
  if (text.empty()) return n;
  if (text.back() == 'S') return n * kSecondMs;
  if (text.back() == 'D') return n * kDayMs;
  return n;
}

int ReminderUpdate::CreateInstance(int eventId, int64_t guid) {
  const std::string id = std::to_string(eventId);
  std::string query = kGroupRows + id;
  // Brings in the exceptions of the series. The order puts the series' own row, which has no
  // originalSyncId, ahead of them, as an exception can only erase occurrences that are already in
  // the map.
  if (guid >= 1) query += " or originalSyncId = " + std::to_string(guid) + " ORDER BY originalSyncId";
  std::vector<std::vector<std::string>> rows;
  m_db.SearchRecord(query, rows);

  // Old instances go first in the batch, so the inserts below replace them instead of adding to
  // them.
  std::vector<std::string> sqls{"DELETE FROM Instances WHERE event_id = " + id};
  // Keyed by begin time, which is how an exception names the occurrence it replaces.
  std::map<int64_t, RFC2445::EventInstance> series;
  for (const auto& row : rows) {
    if (row.size() < kGroupColumns) continue;
    const int64_t start = std::atoll(Cell(row, kDtStart).c_str());
    int64_t end = std::atoll(Cell(row, kDtEnd).c_str());
    // A zero dtEnd means the row gives its length as a duration instead.
    if (end == 0) end = start + DurationMs(Cell(row, kDuration));
    const std::string& synced = Cell(row, kSynced);
    const std::string& rowId = Cell(row, kId);
    if (std::atoll(Cell(row, kOriginalSyncId).c_str()) < 1) {
      if (synced == "0" || synced == "1" || synced == "2") {
        const auto instances = Expand(row, start, end);
        if (instances.empty()) {
          OLOG_ERROR("create instance failed [eventid = %d]", eventId);
          // Skips AppendMarkStatement, so the row stays marked.
          continue;
        }
        for (const auto& instance : instances) series.emplace(instance.begin, instance);
      }
      AppendMarkStatement(synced, rowId, sqls);
      continue;
    }
    // With occurrences at 1000, 2000 and 3000 and an original time of 2000, the series keeps 1000
    // and 3000. A changed occurrence is then inserted under the exception's own id, not the
    // series'.
    series.erase(std::atoll(Cell(row, kOriginalTime).c_str()));
    if (Cell(row, kStatus) == "1") {
      const auto instances = Expand(row, start, end);
      if (instances.empty()) {
        OLOG_ERROR("create instance failed [eventid = %d]", eventId);
        continue;
      }
      sqls.push_back("DELETE FROM Instances WHERE event_id = " + rowId + ";");
      for (const auto& instance : instances) sqls.push_back(InsertInstance(rowId, instance));
    } else {
      // A removed occurrence also loses what an earlier pass built for it.
      sqls.push_back("DELETE FROM Instances WHERE event_id = " + rowId);
    }
    AppendMarkStatement(synced, rowId, sqls);
  }
  // Written only now, after the exceptions have taken their occurrences out.
  for (const auto& entry : series) sqls.push_back(InsertInstance(id, entry.second));
  if (!m_db.BatchExcute(sqls)) OLOG_ERROR("create instances failed");
  // Counts statements, deletes and mark updates included, not instances.
  return static_cast<int>(sqls.size());
}

}  // namespace Calendar
