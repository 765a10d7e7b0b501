#include "Plugins/AgendaWeave/Module/CalendarTableColors.h"

#include "Plugins/AgendaWeave/Module/CalendarPalette.h"
#include "base/SqlText.h"

namespace Calendar {

namespace {

const char* const kEightColourAccounts[] = {"Local account",     "olmar Default", "Birthday",    "Olmar Anniversary",
                                            "Olmar Days Matter", "Olmar Others",  "Olmar custom"};
const char* const kNineColourAccounts[] = {"Assistant", "dizivodev"};

std::string DefaultColour(const char* account, std::size_t index, int color) {
  using SystemTool::SqlText::Literal;
  const std::string colorIndex = Literal(std::to_string(index));
  return "INSERT INTO Colors (color_index, color, color_type, account_type, account_name) Select " + colorIndex +
         ", " + std::to_string(color) + ", 0, 'LOCAL', " + Literal(account) +
         " WHERE NOT EXISTS (select _id from Colors where account_name = " + Literal(account) +
         " and account_type = 'LOCAL' and color_index = " + colorIndex + ");";
}

}  // namespace

bool CalendarTableColors::GetCreateTable(std::vector<std::string>& sqls) {
  sqls.push_back(
      "CREATE TABLE IF NOT EXISTS Colors (_id integer primary key not null, color_index text, color integer, "
      "color_type integer, account_type text, account_name text);");
  for (const char* account : kEightColourAccounts)
    for (std::size_t i = 0; i < Palette::kEightCount; ++i) sqls.push_back(DefaultColour(account, i + 1, Palette::kEight[i]));
  for (const char* account : kNineColourAccounts)
    for (std::size_t i = 0; i < Palette::kNineCount; ++i) sqls.push_back(DefaultColour(account, i + 1, Palette::kNine[i]));
  return true;
}

}  // namespace Calendar
