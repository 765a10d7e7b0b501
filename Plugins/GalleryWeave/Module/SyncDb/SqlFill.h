#pragma once
// Album statements are written as printf-style templates, kept as their texts stand. Fill grows
// the statement as it goes (no value is ever cut): '%s' (with its quotes) takes a text value as
// one SQL literal, %d, %ld and %lld a whole number, %lf a double with six decimals, a bare %s an
// SQL fragment the caller built (a condition or clause), and %% a percent sign.
#include <cstdint>
#include <initializer_list>
#include <vector>
#include <string>

#include "base/SqlStatement.h"

namespace AlbumSpace {
namespace SqlFill {

struct Arg {
  enum class Kind { kText, kNumber, kReal, kSql };
  Kind kind;
  const std::string* text = nullptr;
  std::int64_t number = 0;
  double real = 0;
};

inline Arg Text(const std::string& text) { return {Arg::Kind::kText, &text}; }
inline Arg Number(std::int64_t number) { return {Arg::Kind::kNumber, nullptr, number}; }
inline Arg Real(double real) { return {Arg::Kind::kReal, nullptr, 0, real}; }
inline Arg Sql(const std::string& fragment) { return {Arg::Kind::kSql, &fragment}; }

// The template with its placeholders replaced by args in order; a placeholder without an argument
// of its kind writes nothing.
std::string Fill(const char* format, std::initializer_list<Arg> args);
std::string Fill(const char* format, const std::vector<Arg>& args);

void AppendNumber(std::string& out, std::int64_t number);
// Fixed, six decimals, "." whatever the locale (printf's %lf in the C locale).
void AppendReal(std::string& out, double real);

// The set list of an UPDATE: "name=value, " per set field, then the WHERE text behind the kept
// blank of the last separator.
class SetList {
 public:
  explicit SetList(const char* head) : m_sql(head), m_headSize(m_sql.size()) {}
  void Text(const char* column, const std::string& value);
  void Number(const char* column, std::int64_t value);
  void Real(const char* column, double value);
  bool Empty() const { return m_sql.size() == m_headSize; }
  // Drops the comma of the last ", " and appends the filled WHERE template.
  std::string Finish(const char* whereFormat, std::initializer_list<Arg> args);

 private:
  std::string m_sql;
  std::size_t m_headSize;
};

// The same set list with each text and whole number bound to a "?" marker, so one form of the
// statement compiles the same whatever the values; a real stays a literal (no real values bind).
class BoundSetList {
 public:
  explicit BoundSetList(const char* head) : m_statement(head), m_headSize(m_statement.text.size()) {}
  void Text(const char* column, const std::string& value);
  void Number(const char* column, std::int64_t value);
  void Real(const char* column, double value);
  bool Empty() const { return m_statement.text.size() == m_headSize; }
  // Drops the comma of the last ", " and appends whereText, whose one marker takes key.
  SystemTool::SqlStatement Finish(const char* whereText, SystemTool::SqlValue key);

 private:
  SystemTool::SqlStatement m_statement;
  std::size_t m_headSize;
};

}  // namespace SqlFill
}  // namespace AlbumSpace
