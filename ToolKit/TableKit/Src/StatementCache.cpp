/*
 * Compiles write statements once per distinct text and runs them again with new values bound. Run
 * takes finished SQL, lets Parameterise lift the literals out and looks up what remains; RunBound
 * takes text that already has markers, with its values beside it. Both use one map of compiled
 * statements and reset and unbind a statement after stepping it, ready for the next use.
 * NotHandled from Run means nothing was executed and the caller has to run the original text. The
 * destructor finalizes the statements, so the cache must go before its connection is closed.
 */
#include "ToolKit/TableKit/Src/StatementCache.h"

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <strings.h>

namespace TableKit {

namespace {

// Bytes from 0x80 up count as word characters, so a UTF-8 name is not split. The cast matters
// because isalnum is undefined for a negative char.
bool IsWordChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

// The length is compared first, so "orders" is not taken for ORDER while "order" is.
bool WordIs(const std::string& sql, std::size_t begin, std::size_t end, const char* word) {
  const std::size_t length = std::char_traits<char>::length(word);
  return end - begin == length && strncasecmp(sql.c_str() + begin, word, length) == 0;
}

// The end of a quoted identifier opened at begin, or npos when it never closes.
std::size_t QuotedEnd(const std::string& sql, std::size_t begin) {
  const char close = sql[begin] == '[' ? ']' : sql[begin];
  for (std::size_t i = begin + 1; i < sql.size(); ++i) {
    if (sql[i] != close) continue;
    // Brackets have no doubled form: [a] ends at its first closing bracket, whereas "a""b" is one
    // identifier.
    if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
      ++i;  // a doubled quote stands for itself
      continue;
    }
    return i + 1;
  }
  return std::string::npos;
}

}  // namespace

// For example, UPDATE t SET a=5, b='it''s' WHERE id=7 gives the text UPDATE t SET a=?, b=? WHERE
// id=? and the values 5, it's and 7. On false, text and values may be half filled and must not be
// used.
bool Parameterise(const std::string& sql, std::string& text, std::vector<SqlLiteral>& values) {
  text.clear();
  values.clear();
  std::size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  std::size_t first = i;
  while (i < sql.size() && IsWordChar(sql[i])) ++i;
  // Only the first word decides, so SQL that opens with a comment or WITH is refused here.
  if (!WordIs(sql, first, i, "INSERT") && !WordIs(sql, first, i, "UPDATE") && !WordIs(sql, first, i, "DELETE") &&
      !WordIs(sql, first, i, "REPLACE"))
    return false;
  text.reserve(sql.size());
  text.append(sql, 0, i);
  while (i < sql.size()) {
    const char c = sql[i];
    const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
    if (c == '\'') {
      SqlLiteral literal;
      literal.isText = true;
      std::size_t j = i + 1;
      for (;;) {
        if (j >= sql.size()) return false;
        if (sql[j] == '\'') {
          if (j + 1 >= sql.size() || sql[j + 1] != '\'') break;
          ++j;  // a doubled quote stands for one
        }
        literal.text += sql[j++];
      }
      values.push_back(std::move(literal));
      text += '?';
      i = j + 1;
    } else if (c == '"' || c == '`' || c == '[') {
      const std::size_t end = QuotedEnd(sql, i);
      if (end == std::string::npos) return false;
      text.append(sql, i, end - i);
      i = end;
    } else if ((c == '-' && next == '-') || (c == '/' && next == '*') || c == '?' || c == ':' || c == '@' ||
               c == '$') {
      // A marker already in the SQL would take a slot of its own and shift the others, and a
      // comment may hold quotes or digits that are no literals.
      return false;
    } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && std::isdigit(static_cast<unsigned char>(next)))) {
      std::size_t j = i;
      while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j]))) ++j;
      // 12 is an integer; 12.5, 1e5 and 0x1F are not, because a dot or a word character follows
      // the first digits. A minus sign is copied as an operator, so -5 becomes -? with 5 bound.
      const bool integer = c != '.' && (j >= sql.size() || (sql[j] != '.' && !IsWordChar(sql[j])));
      if (!integer) {
        // Reals, hexadecimals and exponents stay in the text.
        while (j < sql.size() && (IsWordChar(sql[j]) || sql[j] == '.' ||
                                  ((sql[j] == '+' || sql[j] == '-') && (sql[j - 1] == 'e' || sql[j - 1] == 'E'))))
          ++j;
        text.append(sql, i, j - i);
        i = j;
        continue;
      }
      // strtoll sets errno on overflow but does not clear it, so a stale ERANGE would look like
      // one. 9223372036854775807 is bound, 9223372036854775808 stays in the text.
      errno = 0;
      const std::string digits = sql.substr(i, j - i);
      const long long number = std::strtoll(digits.c_str(), nullptr, 10);
      if (errno == ERANGE) {
        text += digits;  // SQLite reads it as a real
      } else {
        SqlLiteral literal;
        literal.number = number;
        values.push_back(std::move(literal));
        text += '?';
      }
      i = j;
    } else if (IsWordChar(c)) {
      // Words are taken whole, so the digit in a name such as t1 is not mistaken for a literal.
      std::size_t j = i;
      while (j < sql.size() && IsWordChar(sql[j])) ++j;
      // A lone x right before a quote opens a blob, whose quoted part would otherwise be lifted
      // out as text.
      if ((j == i + 1 && (c == 'x' || c == 'X') && j < sql.size() && sql[j] == '\'') || WordIs(sql, i, j, "ORDER") ||
          WordIs(sql, i, j, "GROUP"))
        return false;
      text.append(sql, i, j - i);
      i = j;
    } else {
      text += c;
      ++i;
    }
  }
  // With no literal lifted out there are no values to vary, so DELETE FROM t is left to run as a
  // text.
  return !values.empty();
}

StatementCache::~StatementCache() {
  // Entries may be null, which sqlite3_finalize accepts and ignores.
  for (auto& entry : m_statements) sqlite3_finalize(entry.second);
}

StatementCache::Result StatementCache::Run(const std::string& sql, std::string& error) {
  if (!m_db || !Parameterise(sql, m_text, m_values)) return Result::NotHandled;
  auto found = m_statements.find(m_text);
  if (found == m_statements.end()) {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(m_db, m_text.c_str(), static_cast<int>(m_text.size() + 1), &statement, &tail) !=
        SQLITE_OK) {
      sqlite3_finalize(statement);
      statement = nullptr;
    }
    // Only white space and semicolons may follow the first statement: "...VALUES(?); " is kept,
    // while a second statement drops the compiled one.
    while (statement && tail && *tail) {
      if (!std::isspace(static_cast<unsigned char>(*tail)) && *tail != ';') {
        sqlite3_finalize(statement);  // more than one statement: run as a text
        statement = nullptr;
      }
      ++tail;
    }
    found = m_statements.emplace(m_text, statement).first;
  }
  sqlite3_stmt* statement = found->second;
  // Nothing has been stepped yet, so the caller can run the text without executing the statement
  // twice. The same holds for a failed bind below.
  if (!statement || sqlite3_bind_parameter_count(statement) != static_cast<int>(m_values.size()))
    return Result::NotHandled;
  for (std::size_t k = 0; k < m_values.size(); ++k) {
    const int slot = static_cast<int>(k + 1);
    const SqlLiteral& value = m_values[k];
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so m_values must stay
    // unchanged until the bindings are cleared after the last step.
    const int rc = value.isText ? sqlite3_bind_text(statement, slot, value.text.data(),
                                                    static_cast<int>(value.text.size()), SQLITE_STATIC)
                                : sqlite3_bind_int64(statement, slot, value.number);
    if (rc != SQLITE_OK) {
      sqlite3_clear_bindings(statement);
      return Result::NotHandled;
    }
  }
  // Rows a statement may return are stepped over and dropped.
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) rc = sqlite3_step(statement);
  if (rc != SQLITE_DONE) error = sqlite3_errmsg(m_db);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return rc == SQLITE_DONE ? Result::Done : Result::Failed;
}

}  // namespace TableKit

namespace TableKit {

sqlite3_stmt* StatementCache::Prepared(const std::string& text, std::string& error) {
  auto found = m_statements.find(text);
  // A null entry left by Run is compiled again here, because this caller needs SQLite's message
  // and not just a refusal.
  if (found != m_statements.end() && found->second) return found->second;
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(m_db, text.c_str(), static_cast<int>(text.size() + 1), &statement, &tail) != SQLITE_OK) {
    error = sqlite3_errmsg(m_db);
    sqlite3_finalize(statement);
    return nullptr;
  }
  for (; statement && tail && *tail; ++tail) {
    if (!std::isspace(static_cast<unsigned char>(*tail)) && *tail != ';') {
      sqlite3_finalize(statement);
      statement = nullptr;
    }
  }
  // Also reached for blank text, which compiles without error to a null statement.
  if (!statement) {
    error = "not one statement: " + text;
    return nullptr;
  }
  // Can only replace a null entry, since a compiled one was returned at the top; no statement is
  // lost.
  m_statements[text] = statement;
  return statement;
}

StatementCache::Result StatementCache::RunBound(const SystemTool::SqlStatement& bound,
                                                const std::vector<int64_t>& rowIds, std::size_t position,
                                                std::string& error) {
  if (!m_db) {
    error = "no database";
    return Result::Failed;
  }
  sqlite3_stmt* statement = Prepared(bound.text, error);
  if (!statement) return Result::Failed;
  // Checked before binding, because SQLite treats a marker without a value as NULL instead of
  // failing.
  if (sqlite3_bind_parameter_count(statement) != static_cast<int>(bound.values.size())) {
    error = "statement has " + std::to_string(sqlite3_bind_parameter_count(statement)) + " markers for " +
            std::to_string(bound.values.size()) + " values: " + bound.text;
    return Result::Failed;
  }
  int rc = SQLITE_OK;
  for (std::size_t k = 0; rc == SQLITE_OK && k < bound.values.size(); ++k) {
    const int slot = static_cast<int>(k + 1);
    const SystemTool::SqlValue& value = bound.values[k];
    switch (value.kind) {
      case SystemTool::SqlValue::Kind::Null:
        rc = sqlite3_bind_null(statement, slot);
        break;
      case SystemTool::SqlValue::Kind::Integer:
        rc = sqlite3_bind_int64(statement, slot, value.number);
        break;
      case SystemTool::SqlValue::Kind::Text:
        rc = sqlite3_bind_text(statement, slot, value.text.data(), static_cast<int>(value.text.size()),
                               SQLITE_STATIC);
        break;
      case SystemTool::SqlValue::Kind::RowIdOf:
        // The number is the index of an earlier statement in the batch. At position 2, index 0
        // binds rowIds[0] and index 1 binds rowIds[1], while 2 is this statement itself and is
        // refused.
        if (value.number < 0 || static_cast<std::size_t>(value.number) >= position ||
            static_cast<std::size_t>(value.number) >= rowIds.size()) {
          // The statement stays in the cache, so it must not keep pointers into the caller's
          // values.
          sqlite3_clear_bindings(statement);
          error = "row id of no earlier statement: " + bound.text;
          return Result::Failed;
        }
        rc = sqlite3_bind_int64(statement, slot, rowIds[static_cast<std::size_t>(value.number)]);
        break;
    }
  }
  if (rc != SQLITE_OK) {
    error = sqlite3_errmsg(m_db);
    sqlite3_clear_bindings(statement);
    return Result::Failed;
  }
  rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) rc = sqlite3_step(statement);
  if (rc != SQLITE_DONE) error = sqlite3_errmsg(m_db);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return rc == SQLITE_DONE ? Result::Done : Result::Failed;
}

}  // namespace TableKit
