#pragma once
// A write statement with its values bound to its "?" markers instead of written into its text:
// a batch of many rows of one form then compiles each form once and reads no value back out of
// a text. Values never change what a statement does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace SystemTool {

struct SqlValue {
  enum class Kind { Null, Integer, Text, RowIdOf };
  Kind kind = Kind::Null;
  // Integer: the value. RowIdOf: the position, in the same batch, of an earlier statement whose
  // last inserted row id is the value.
  int64_t number = 0;
  // Text: the value. RowIdOf: an SQL expression giving the same row id, for the text form.
  std::string text;
};

struct SqlStatement {
  SqlStatement() = default;
  // Room for one value per "?" of the text is taken at once: a row of many columns would
  // otherwise move its values again and again.
  explicit SqlStatement(std::string sql);

  SqlStatement& Null();
  SqlStatement& Int(int64_t value);
  SqlStatement& Text(std::string value);
  // The row id that statement `position` of the batch inserted (sqlite3_last_insert_rowid right
  // after it ran); expression gives the same value where the statement runs as a text.
  SqlStatement& RowIdOf(std::size_t position, std::string expression);

  // The statement as one text: each "?" outside quotes replaced by its value as a literal (a
  // text through SqlText::Literal, a row id by its expression in parentheses).
  std::string Render() const;

  std::string text;
  std::vector<SqlValue> values;
};

}  // namespace SystemTool
