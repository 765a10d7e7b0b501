#pragma once
// Reuse of compiled write statements within one batch: a statement's literal values are taken out
// as bound parameters, so that statements differing only in their values compile once.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/SqlStatement.h"

struct sqlite3;
struct sqlite3_stmt;

namespace TableKit {

struct SqlLiteral {
  bool isText = false;
  int64_t number = 0;
  std::string text;
};

// A single INSERT, UPDATE, DELETE or REPLACE with its string and decimal integer literals replaced by
// "?" (in order in values). False, leaving the statement to be run as it stands, for anything else
// or anything this reading is unsure of: comments, parameters, blobs, ORDER BY and GROUP BY (where a
// number names a column), unterminated quotes.
bool Parameterise(const std::string& sql, std::string& text, std::vector<SqlLiteral>& values);

class StatementCache {
 public:
  enum class Result { Done, Failed, NotHandled };

  explicit StatementCache(sqlite3* db) : m_db(db) {}
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // Runs sql through a cached statement; NotHandled when it must run as a text instead. On Failed
  // error holds SQLite's message.
  Result Run(const std::string& sql, std::string& error);
  // Runs one statement with its values bound; rowIds holds the last inserted row id after each
  // earlier statement of the batch (position is this one's). Never NotHandled: a statement that
  // does not compile as one statement, or whose markers do not match its values, fails.
  Result RunBound(const SystemTool::SqlStatement& statement, const std::vector<int64_t>& rowIds, std::size_t position,
                  std::string& error);

 private:
  // The compiled statement of text, or null (error set) when it is not one statement.
  sqlite3_stmt* Prepared(const std::string& text, std::string& error);

  sqlite3* m_db;
  // Null for a form that would not compile as one statement: it runs as a text every time.
  std::unordered_map<std::string, sqlite3_stmt*> m_statements;
  std::string m_text;
  std::vector<SqlLiteral> m_values;
};

}  // namespace TableKit
