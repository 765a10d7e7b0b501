#pragma once
// A record's statement form with its values bound instead of written in: "{n}" stands for value n,
// "'{n}'" for value n as a quoted text. Rendered, the statement is the text the same form gives
// with each text quoted by SqlText::Literal, so both ways write the same row. A real number stays
// written in, as the formatter writes it (six decimals): bound, it would keep digits the text drops.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/SqlStatement.h"

namespace SyncService {

class SqlArg {
 public:
  SqlArg(int32_t number) : m_number(number) {}
  SqlArg(int64_t number) : m_number(number) {}
  SqlArg(double number);
  static SqlArg Text(std::string text) {
    SqlArg arg(int64_t{0});
    arg.m_isText = true;
    arg.m_text = std::move(text);
    return arg;
  }

 private:
  friend SystemTool::SqlStatement BoundSql(const char* form, std::initializer_list<SqlArg> args);
  bool m_isText = false;
  bool m_inline = false;  // m_text goes into the statement's text as it stands
  int64_t m_number = 0;
  std::string m_text;
};

SystemTool::SqlStatement BoundSql(const char* form, std::initializer_list<SqlArg> args);

}  // namespace SyncService
