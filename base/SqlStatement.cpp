/*
 * Collects values for the "?" markers of one SQL statement and can write the whole out as a single
 * text. The adders append in call order and return the statement for chaining, so calls must
 * follow the order of the markers. Render pairs them up again by position.
 */
#include "base/SqlStatement.h"

#include <algorithm>

#include "base/SqlText.h"

namespace SystemTool {

SqlStatement::SqlStatement(std::string sql) : text(std::move(sql)) {
  // Counts a "?" inside quotes too, so this may reserve more than is needed, never less than one
  // per marker.
  values.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '?')));
}

SqlStatement& SqlStatement::Null() {
  values.emplace_back();
  return *this;
}

SqlStatement& SqlStatement::Int(int64_t value) {
  SqlValue v;
  v.kind = SqlValue::Kind::Integer;
  v.number = value;
  values.push_back(std::move(v));
  return *this;
}

SqlStatement& SqlStatement::Text(std::string value) {
  SqlValue v;
  v.kind = SqlValue::Kind::Text;
  v.text = std::move(value);
  values.push_back(std::move(v));
  return *this;
}

SqlStatement& SqlStatement::RowIdOf(std::size_t position, std::string expression) {
  SqlValue v;
  v.kind = SqlValue::Kind::RowIdOf;
  v.number = static_cast<int64_t>(position);
  v.text = std::move(expression);
  values.push_back(std::move(v));
  return *this;
}

std::string SqlStatement::Render() const {
  std::string out;
  out.reserve(text.size() + 16 * values.size());
  std::size_t next = 0;
  char quote = '\0';
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = '\0';  // a doubled quote closes and opens again: same result
      out += c;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out += c;
      continue;
    }
    // Markers beyond the last value stay as "?"; surplus values are ignored.
    if (c != '?' || next >= values.size()) {
      out += c;
      continue;
    }
    const SqlValue& v = values[next++];
    switch (v.kind) {
      case SqlValue::Kind::Null: out += "null"; break;
      case SqlValue::Kind::Integer: out += std::to_string(v.number); break;
      case SqlValue::Kind::Text: out += SqlText::Literal(v.text); break;
      // Goes in unescaped because it is SQL, not a text value.
      case SqlValue::Kind::RowIdOf: out += "(" + v.text + ")"; break;
    }
  }
  return out;
}

}  // namespace SystemTool
