#pragma once
// Reuse of compiled write statements within one batch: a statement's literal values are taken out
// as bound parameters, so that statements differing only in their values compile once.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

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

 private:
  sqlite3* m_db;
  // Null for a form that would not compile as one statement: it runs as a text every time.
  std::unordered_map<std::string, sqlite3_stmt*> m_statements;
  std::string m_text;
  std::vector<SqlLiteral> m_values;
};

}  // namespace TableKit
