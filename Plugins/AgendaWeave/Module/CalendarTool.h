#pragma once
// What every calendar record shares: one optional value written as an SQL literal, and one JSON
// member read into an optional value.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "base/IO/JsonMember.h"
#include "base/SqlStatement.h"

namespace SystemTool {
namespace IO {
class JsonDocument;
}
}  // namespace SystemTool

namespace Calendar {
namespace Tool {

using OptText = boost::optional<std::string>;
using OptInt64 = boost::optional<int64_t>;
using OptInt = boost::optional<int32_t>;

// Writes "name = " when a name is given, then the value (a text quoted with its quotes doubled and
// NUL characters dropped, a number in decimal, an unset value as null), then ", " unless last.
void CheckSQLValue(std::ostringstream& out, const OptText& value, const std::string& name, bool last);
void CheckSQLValue(std::ostringstream& out, const OptInt64& value, const std::string& name, bool last);
void CheckSQLValue(std::ostringstream& out, const OptInt& value, const std::string& name, bool last);

// Binds the value as CheckSQLValue writes it: a text without NUL characters, a number, or null.
void Bind(SystemTool::SqlStatement& statement, const OptText& value);
void Bind(SystemTool::SqlStatement& statement, const OptInt64& value);
void Bind(SystemTool::SqlStatement& statement, const OptInt& value);

// A statement text with its marker count, counted once: a batch builds one statement of a form
// per record, and counting the markers of a long text each time costs as much as binding it.
struct StatementForm {
  explicit StatementForm(std::string sql);
  // An empty statement of this form, with room for its values.
  SystemTool::SqlStatement New() const;

  std::string text;
  std::size_t markers;
};

// Appends each statement as its text.
void AppendRendered(const std::vector<SystemTool::SqlStatement>& statements, std::vector<std::string>& sqls);

// A text, or a whole number's decimal text; anything else leaves the result unset.
void GetStringJson(SystemTool::IO::JsonDocument& doc, const std::string& key, OptText& out);
// A whole number, or a text's leading decimal number; anything else leaves the result unset.
void GetInt64Json(SystemTool::IO::JsonDocument& doc, const std::string& key, OptInt64& out);
// As GetInt64Json, a number taken as its low 32 bits.
void GetInt32Json(SystemTool::IO::JsonDocument& doc, const std::string& key, OptInt& out);

// The member, or a null document when it is missing (without adding it to the object).
using SystemTool::JsonMember::Member;
// The integer a text starts with (blanks, an optional sign, digits), or none without digits.
OptInt64 LeadingInteger(const std::string& text);
// The text without NUL characters, as a quoted SQL literal.
std::string TextLiteral(const std::string& text);

}  // namespace Tool
}  // namespace Calendar
