#pragma once

namespace Calendar {

class CalendarDb;

// One syncable calendar or event with its Sync row; here the building of the whole store.
class CalendarTableProxy {
 public:
  // Tables, triggers and default rows in one batch, then the version chain, then the lookup
  // indexes; always true (failures are logged).
  static bool CreateTable();
  static bool CreateTable(CalendarDb& db);
};

}  // namespace Calendar
