/*
 * Walks a statement form once from left to right, copying plain text and replacing each valid
 * placeholder. Every "?" is written in the same step that appends its value, so markers and values
 * stay in the same order; an unquoted real number goes into the text and adds no value.
 */
#include "Plugins/MemoWeave/Common/Model/BoundSql.h"

#include "base/SFormat.h"

namespace SyncService {

SqlArg::SqlArg(double number) : m_inline(true) { SystemTool::FormatDetail::AppendArg(m_text, number); }

SystemTool::SqlStatement BoundSql(const char* form, std::initializer_list<SqlArg> args) {
  const SqlArg* values = args.begin();
  SystemTool::SqlStatement statement;
  statement.values.reserve(args.size());
  std::string& text = statement.text;
  const char* p = form;
  while (*p) {
    const bool quoted = p[0] == '\'' && p[1] == '{';
    const char* q = p + (quoted ? 2 : 1);
    if (*p != '{' && !quoted) {
      text += *p++;
      continue;
    }
    std::size_t index = 0;
    const char* digits = q;
    while (*q >= '0' && *q <= '9') index = index * 10 + static_cast<std::size_t>(*q++ - '0');
    // q[1] is read only after *q proved to be '}', so the look-ahead cannot pass the terminator.
    const bool closed = q != digits && *q == '}' && (!quoted || q[1] == '\'');
    if (!closed || index >= args.size()) {
      // Not a value's place: copied as it stands (the forms hold none such).
      text += *p++;
      continue;
    }
    const SqlArg& v = values[index];
    if (v.m_inline && !quoted) {
      p = q + 1;
      text += v.m_text;
      continue;
    }
    p = q + (quoted ? 2 : 1);
    text += '?';
    if (v.m_isText || v.m_inline) statement.Text(v.m_text);
    else if (quoted) statement.Text(std::to_string(v.m_number));
    else statement.Int(v.m_number);
  }
  return statement;
}

}  // namespace SyncService
