/*
 * Puts optional record values into SQL and fills them from JSON. A value becomes either a literal
 * in a text stream or a bound value of a statement, and an unset one becomes null in both forms.
 * NUL characters are dropped on both paths, so a text is stored alike whichever is used. The JSON
 * readers clear their output before they look, so a missing or unsuitable member leaves it unset
 * and not at an older value.
 */
#include "Plugins/AgendaWeave/Module/CalendarTool.h"

#include <algorithm>

#include "base/CellParse.h"
#include "base/IO/JsonDocument.h"
#include "base/SqlText.h"

namespace Calendar {
namespace Tool {

namespace {

void Name(std::ostringstream& out, const std::string& name) {
  if (!name.empty()) out << name << " = ";
}

void Separator(std::ostringstream& out, bool last) {
  if (!last) out << ", ";
}

}  // namespace

OptInt64 LeadingInteger(const std::string& text) {
  std::string::size_type pos = text.find_first_not_of(" \t");
  if (pos == std::string::npos) return boost::none;
  if (text[pos] == '-' || text[pos] == '+') ++pos;
  // The size test must come first: for "-" the sign step has moved pos to 1, the end of the text.
  // For "+x" the character test gives none as well.
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return boost::none;
  return SystemTool::CellParse::ToInt64(text);
}

std::string TextLiteral(const std::string& text) {
  std::string clean = text;
  clean.erase(std::remove(clean.begin(), clean.end(), '\0'), clean.end());
  return SystemTool::SqlText::Literal(clean);
}

void CheckSQLValue(std::ostringstream& out, const OptText& value, const std::string& name, bool last) {
  Name(out, name);
  out << (value ? TextLiteral(*value) : std::string("null"));
  Separator(out, last);
}

void CheckSQLValue(std::ostringstream& out, const OptInt64& value, const std::string& name, bool last) {
  Name(out, name);
  if (value)
    out << *value;
  else
    out << "null";
  Separator(out, last);
}

void CheckSQLValue(std::ostringstream& out, const OptInt& value, const std::string& name, bool last) {
  Name(out, name);
  if (value)
    out << *value;
  else
    out << "null";
  Separator(out, last);
}

void Bind(SystemTool::SqlStatement& statement, const OptText& value) {
  if (!value) {
    statement.Null();
  } else if (value->find('\0') == std::string::npos) {
    // A text without NUL is bound directly; only one that holds a NUL needs the copy below.
    statement.Text(*value);
  } else {
    std::string clean = *value;
    clean.erase(std::remove(clean.begin(), clean.end(), '\0'), clean.end());
    statement.Text(std::move(clean));
  }
}

void Bind(SystemTool::SqlStatement& statement, const OptInt64& value) {
  if (value)
    statement.Int(*value);
  else
    statement.Null();
}

void Bind(SystemTool::SqlStatement& statement, const OptInt& value) {
  if (value)
    statement.Int(*value);
  else
    statement.Null();
}

// text is declared before markers and so is initialised first; the count reads the member because
// sql has been moved from by then. Swapping the two members in the struct would count a string not
// yet constructed.
StatementForm::StatementForm(std::string sql)
    : text(std::move(sql)), markers(static_cast<std::size_t>(std::count(text.begin(), text.end(), '?'))) {}

SystemTool::SqlStatement StatementForm::New() const {
  SystemTool::SqlStatement statement;
  statement.text = text;
  statement.values.reserve(markers);
  return statement;
}

void AppendRendered(const std::vector<SystemTool::SqlStatement>& statements, std::vector<std::string>& sqls) {
  for (const auto& statement : statements) sqls.push_back(statement.Render());
}

void GetStringJson(SystemTool::IO::JsonDocument& doc, const std::string& key, OptText& out) {
  out = boost::none;
  SystemTool::IO::JsonDocument value = Member(doc, key);
  if (value.IsString())
    out = value.ToString();
  else if (value.IsLongLong() && !value.IsBool())
    out = std::to_string(value.ToLongLong());
}

void GetInt64Json(SystemTool::IO::JsonDocument& doc, const std::string& key, OptInt64& out) {
  out = boost::none;
  SystemTool::IO::JsonDocument value = Member(doc, key);
  if (value.IsString())
    out = SystemTool::CellParse::ToInt64(value.ToString());
  else if (value.IsLongLong() && !value.IsBool())
    out = static_cast<int64_t>(value.ToLongLong());
}

// A JSON number is cut through unsigned types, which keeps its low 32 bits: 4294967301 is 2^32 + 5
// and gives 5. A text takes the other path, through ToInt32.
void GetInt32Json(SystemTool::IO::JsonDocument& doc, const std::string& key, OptInt& out) {
  out = boost::none;
  SystemTool::IO::JsonDocument value = Member(doc, key);
  if (value.IsString())
    out = SystemTool::CellParse::ToInt32(value.ToString());
  else if (value.IsLongLong() && !value.IsBool())
    out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value.ToLongLong())));
}

}  // namespace Tool
}  // namespace Calendar
