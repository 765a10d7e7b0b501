#pragma once
// A Microsoft Graph event of a linked account turned into alarms: a single event from its own
// fields, a series from its occurrences of the next 30 days, fetched from Graph with the
// account's stored token.
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Reminder/VAlarm.h"

namespace Calendar {

class CalendarDb;

class GraphEvent {
 public:
  static const char* const kModuleFileName;

  explicit GraphEvent(const std::string& text);
  // Over another store than the process's (tests).
  GraphEvent(const std::string& text, CalendarDb& db);

  bool IsValid() const { return valid; }
  bool IsActive() const { return active; }
  bool GetRecentAlarm(std::vector<VAlarm>& alarms);
  void GetSingleInstance(const std::string& text, std::vector<VAlarm>& alarms);

 private:
  bool GetSeriesAlarms(const std::string& seriesId, std::vector<VAlarm>& alarms);

  bool valid = false;
  bool active = false;
  std::string eventText;
  CalendarDb& m_db;
};

}  // namespace Calendar
