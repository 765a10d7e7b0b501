/*
 * Builds the SQL for the colour palettes, in which a row is one colour of one account, numbered
 * from 1. GetCreateTable creates the table and then fills it from the Palette arrays through
 * DefaultColour, one guarded insert per colour. Insert writes a row by column position, while
 * Update and Delete address rows by account name and type and refuse to build anything without
 * both.
 */
#include "Plugins/AgendaWeave/Module/CalendarTableColors.h"

#include "Plugins/AgendaWeave/Module/CalendarPalette.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"

namespace Calendar {

namespace {

using Tool::CheckSQLValue;

// Seven accounts with eight colours and two with nine give 7 * 8 + 2 * 9 = 74 rows. An account
// belongs in only one of the lists, since an index already stored for it would keep out the second
// list's colour.
const char* const kEightColourAccounts[] = {"Local account",     "olmar Default", "Birthday",    "Olmar Anniversary",
                                            "Olmar Days Matter", "Olmar Others",  "Olmar custom"};
const char* const kNineColourAccounts[] = {"Assistant", "dizivodev"};

// Account, type and index together decide whether the colour is already there, so a repeated run
// adds nothing and a stored colour isn't overwritten when the palette changes. The index is quoted
// because the column is text: Birthday with index 5 looks for '5'.
std::string DefaultColour(const char* account, std::size_t index, int color) {
  using SystemTool::SqlText::Literal;
  const std::string colorIndex = Literal(std::to_string(index));
  return "INSERT INTO Colors (color_index, color, color_type, account_type, account_name) Select " + colorIndex +
         ", " + std::to_string(color) + ", 0, 'LOCAL', " + Literal(account) +
         " WHERE NOT EXISTS (select _id from Colors where account_name = " + Literal(account) +
         " and account_type = 'LOCAL' and color_index = " + colorIndex + ");";
}

}  // namespace

// The values follow the column order of the CREATE TABLE statement, which differs from the order
// of the members in the class.
bool CalendarTableColors::Insert(std::string& sql) {
  std::ostringstream out;
  out << "insert into Colors values(";
  CheckSQLValue(out, _id, "", false);
  CheckSQLValue(out, color_index, "", false);
  CheckSQLValue(out, color, "", false);
  CheckSQLValue(out, color_type, "", false);
  CheckSQLValue(out, account_type, "", false);
  CheckSQLValue(out, account_name, "", true);
  out << ");";
  sql = out.str();
  return true;
}

bool CalendarTableColors::Update(std::string& sql) {
  if (!account_name || !account_type) {
    OLOG_ERROR("account name and type is null");
    return false;
  }
  std::ostringstream out;
  out << "UPDATE Colors SET ";
  CheckSQLValue(out, color, "color", false);
  CheckSQLValue(out, color_type, "color_type", false);
  CheckSQLValue(out, color_index, "color_index", true);
  out << " WHERE ";
  CheckSQLValue(out, account_name, "account_name", true);
  out << " AND ";
  CheckSQLValue(out, account_type, "account_type", true);
  out << ";";
  sql = out.str();
  return true;
}

// No colour index takes part in the condition, so the account's whole palette goes at once. On
// false, sql is left as it was.
bool CalendarTableColors::Delete(std::string& sql) {
  if (!account_name || !account_type) {
    OLOG_ERROR("AccountName or AccountType is null");
    return false;
  }
  std::ostringstream out;
  out << "DELETE FROM Colors where account_name = ";
  CheckSQLValue(out, account_name, "", true);
  out << " and account_type = ";
  CheckSQLValue(out, account_type, "", true);
  out << ";";
  sql = out.str();
  return true;
}

bool CalendarTableColors::GetCreateTable(std::vector<std::string>& sqls) {
  sqls.push_back(
      "CREATE TABLE IF NOT EXISTS Colors (_id integer primary key not null, color_index text, color integer, "
      "color_type integer, account_type text, account_name text);");
  // Array positions start at 0 and stored indexes at 1, hence i + 1: kEight[4] is stored as colour
  // 5.
  for (const char* account : kEightColourAccounts)
    for (std::size_t i = 0; i < Palette::kEightCount; ++i) sqls.push_back(DefaultColour(account, i + 1, Palette::kEight[i]));
  for (const char* account : kNineColourAccounts)
    for (std::size_t i = 0; i < Palette::kNineCount; ++i) sqls.push_back(DefaultColour(account, i + 1, Palette::kNine[i]));
  return true;
}

}  // namespace Calendar
