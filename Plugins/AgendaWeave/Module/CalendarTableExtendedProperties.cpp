#include "Plugins/AgendaWeave/Module/CalendarTableExtendedProperties.h"

#include "base/LogHeader.h"

namespace Calendar {

using Tool::CheckSQLValue;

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

const Tool::StatementForm& InsertForm() {
  static const Tool::StatementForm form("insert into ExtendedProperties values(?, ?, ?, ?);");
  return form;
}

}  // namespace

SystemTool::SqlStatement CalendarTableExtendedProperties::InsertStatement() const {
  SystemTool::SqlStatement statement = InsertForm().New();
  Tool::Bind(statement, _id);
  Tool::Bind(statement, event_id);
  Tool::Bind(statement, name);
  Tool::Bind(statement, value);
  return statement;
}

SystemTool::SqlStatement CalendarTableExtendedProperties::InsertStatement(std::size_t eventInsert,
                                                                          const std::string& eventIdQuery) const {
  SystemTool::SqlStatement statement = InsertForm().New();
  Tool::Bind(statement, _id);
  statement.RowIdOf(eventInsert, eventIdQuery);
  Tool::Bind(statement, name);
  Tool::Bind(statement, value);
  return statement;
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
