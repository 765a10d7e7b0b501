/*
 * Builds the SQL for the name and value pairs attached to events. Insert writes a single pair as
 * text, while AppendInserts packs a whole list into multi-row statements, taking their texts from
 * RowsForm and their strings from the caller's list. The event's id may not be known yet, so both
 * can refer to it indirectly.
 */
#include "Plugins/AgendaWeave/Module/CalendarTableExtendedProperties.h"

#include <algorithm>

#include "base/LogHeader.h"

namespace Calendar {

using Tool::CheckSQLValue;

// The parameter is input and output at once: what it holds on entry is put in brackets as the
// event's id. Clear the string before using it again, or the previous statement would end up
// inside the next one.
bool CalendarTableExtendedProperties::Insert(std::string& sql) {
  std::ostringstream out;
  out << "insert into ExtendedProperties values(";
  CheckSQLValue(out, _id, "", false);
  if (!sql.empty())
    out << "(" << sql << "), ";
  else
    CheckSQLValue(out, event_id, "", false);
  CheckSQLValue(out, name, "", false);
  CheckSQLValue(out, value, "", true);
  out << ");";
  sql = out.str();
  return true;
}

namespace {

// "insert into ExtendedProperties values(?, ?, ?, ?), ..." for 1 to kRowsPerInsert rows.
const Tool::StatementForm& RowsForm(std::size_t rows) {
  // The forms for 1 to 64 rows are made once, on the first call. Entry 0 has one row, hence the
  // index rows - 1 below, and rows must never be 0; AppendInserts asks only while pairs remain.
  static const std::vector<Tool::StatementForm> forms = [] {
    std::vector<Tool::StatementForm> all;
    std::string text = "insert into ExtendedProperties values(?, ?, ?, ?)";
    for (std::size_t n = 1; n <= CalendarTableExtendedProperties::kRowsPerInsert; ++n) {
      all.emplace_back(text + ";");
      text += ", (?, ?, ?, ?)";
    }
    return all;
  }();
  return forms[rows - 1];
}

// Binds the text as Tool::Bind does (without NUL characters), moving it.
void Text(SystemTool::SqlStatement& statement, std::string& text) {
  if (text.find('\0') != std::string::npos) text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  statement.Text(std::move(text));
}

}  // namespace

void CalendarTableExtendedProperties::AppendInserts(Pairs& pairs, const Tool::OptInt& eventId,
                                                    std::size_t eventInsert, const std::string& eventIdQuery,
                                                    std::vector<SystemTool::SqlStatement>& sqls) {
  // With 130 pairs the statements hold 64, 64 and 2 rows. An empty list adds no statement.
  for (std::size_t first = 0; first < pairs.size(); first += kRowsPerInsert) {
    const std::size_t rows = std::min(kRowsPerInsert, pairs.size() - first);
    SystemTool::SqlStatement statement = RowsForm(rows).New();
    for (std::size_t i = first; i < first + rows; ++i) {
      statement.Null();  // _id: the table's next row id
      // A known id is bound directly. Otherwise the value refers to the event's insert by its
      // place in the batch, so that insert has to run before these statements, and its index must
      // not shift.
      if (eventId)
        statement.Int(*eventId);
      else
        statement.RowIdOf(eventInsert, eventIdQuery);
      // The strings are moved out, so the caller's list keeps its length but its contents must not
      // be read afterwards.
      Text(statement, pairs[i].first);
      Text(statement, pairs[i].second);
    }
    sqls.push_back(std::move(statement));
  }
}

bool CalendarTableExtendedProperties::Update(std::string& sql) {
  if (!event_id) {
    OLOG_ERROR("update failed, EventId is null");
    return false;
  }
  std::ostringstream out;
  out << "UPDATE ExtendedProperties SET ";
  CheckSQLValue(out, name, "name", false);
  CheckSQLValue(out, value, "value", true);
  out << " WHERE ";
  CheckSQLValue(out, event_id, "event_id", true);
  out << ";";
  sql = out.str();
  return true;
}

bool CalendarTableExtendedProperties::GetCreateTable(std::vector<std::string>& sqls) {
  sqls.push_back(
      "CREATE TABLE IF NOT EXISTS ExtendedProperties (_id integer primary key not null, event_id integer, "
      "name text, value text);");
  return true;
}

}  // namespace Calendar
