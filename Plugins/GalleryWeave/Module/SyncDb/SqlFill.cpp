/*
 * Builds SQL text from templates and typed arguments. Both Fill forms and SetList::Finish go
 * through FillInto, which walks the template once and hands each placeholder's argument to Put.
 * SetList and BoundSetList gather the changed columns of an UPDATE, and their Finish gives back an
 * empty result when no column was set, so callers test for that before running it.
 */
#include "Plugins/GalleryWeave/Module/SyncDb/SqlFill.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/SqlText.h"

namespace AlbumSpace {
namespace SqlFill {

void AppendNumber(std::string& out, std::int64_t number) {
  char buffer[24];
  // to_chars writes no terminator, so the text is appended by its end pointer; the longest value,
  // -9223372036854775808, takes 20 of the 24 characters.
  const auto end = std::to_chars(buffer, buffer + sizeof(buffer), number).ptr;
  out.append(buffer, end);
}

void AppendReal(std::string& out, double real) {
  if (!std::isfinite(real)) {
    // What printf writes; such a value only comes from a cell that held it.
    out += std::isnan(real) ? (std::signbit(real) ? "-nan" : "nan") : (real < 0 ? "-inf" : "inf");
    return;
  }
  // 309 integer digits, a sign, the point and six decimals at most.
  char buffer[330];
  // 1.5 becomes "1.500000"; digits past the sixth decimal are rounded away.
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), real, std::chars_format::fixed, 6);
  out.append(buffer, result.ptr);
}

namespace {

void Put(std::string& out, const Arg& arg, Arg::Kind wanted) {
  // The argument is already used up when its kind differs, so later placeholders keep their own. A
  // Text argument at a bare %s writes nothing rather than an unquoted value.
  if (arg.kind != wanted) return;
  switch (arg.kind) {
    case Arg::Kind::kText:
      out += SystemTool::SqlText::Literal(*arg.text);
      break;
    case Arg::Kind::kSql:
      out += *arg.text;
      break;
    case Arg::Kind::kNumber:
      AppendNumber(out, arg.number);
      break;
    case Arg::Kind::kReal:
      AppendReal(out, arg.real);
      break;
  }
}

void FillInto(std::string& out, const char* format, const Arg* next, const Arg* const last) {
  // Advances next through the reference; once the arguments run out, further placeholders vanish
  // from the output.
  auto take = [&](Arg::Kind kind) {
    if (next == last) return;
    Put(out, *next++, kind);
  };
  for (const char* p = format; *p;) {
    // The template's own quotes are consumed with the placeholder, because the literal brings its
    // quotes along.
    if (p[0] == '\'' && std::strncmp(p, "'%s'", 4) == 0) {
      take(Arg::Kind::kText);
      p += 4;
    } else if (p[0] != '%') {
      // Starting one past p copies a quote that opens no '%s' and keeps the loop moving.
      const char* stop = p + 1;
      while (*stop && *stop != '%' && *stop != '\'') ++stop;
      out.append(p, stop);
      p = stop;
    } else if (std::strncmp(p, "%%", 2) == 0) {
      out += '%';
      p += 2;
    } else if (std::strncmp(p, "%lld", 4) == 0) {
      take(Arg::Kind::kNumber);
      p += 4;
    } else if (std::strncmp(p, "%ld", 3) == 0 || std::strncmp(p, "%lf", 3) == 0) {
      take(p[2] == 'f' ? Arg::Kind::kReal : Arg::Kind::kNumber);
      p += 3;
    } else if (std::strncmp(p, "%d", 2) == 0) {
      take(Arg::Kind::kNumber);
      p += 2;
    } else if (std::strncmp(p, "%s", 2) == 0) {
      take(Arg::Kind::kSql);
      p += 2;
    } else {
      // An unknown form keeps its percent sign and takes no argument: "%5d" comes out unchanged.
      out += *p++;
    }
  }
}

}  // namespace

std::string Fill(const char* format, std::initializer_list<Arg> args) {
  std::string out;
  out.reserve(std::strlen(format) + args.size() * 8);
  FillInto(out, format, args.begin(), args.end());
  return out;
}

std::string Fill(const char* format, const std::vector<Arg>& args) {
  std::string out;
  out.reserve(std::strlen(format) + args.size() * 8);
  FillInto(out, format, args.data(), args.data() + args.size());
  return out;
}

void SetList::Text(const char* column, const std::string& value) {
  m_sql += column;
  m_sql += '=';
  m_sql += SystemTool::SqlText::Literal(value);
  m_sql += ", ";
}

void SetList::Number(const char* column, std::int64_t value) {
  m_sql += column;
  m_sql += '=';
  AppendNumber(m_sql, value);
  m_sql += ", ";
}

void SetList::Real(const char* column, double value) {
  m_sql += column;
  m_sql += '=';
  AppendReal(m_sql, value);
  m_sql += ", ";
}

std::string SetList::Finish(const char* whereFormat, std::initializer_list<Arg> args) {
  if (Empty()) return std::string();
  // With two fields the text ends "a=1, b=2, "; erasing one character at size - 2 leaves "a=1, b=2
  // " for the WHERE text.
  m_sql.erase(m_sql.size() - 2, 1);  // the comma; its blank stays
  FillInto(m_sql, whereFormat, args.begin(), args.end());
  // The text is moved out, so a builder serves for one Finish.
  return std::move(m_sql);
}

void BoundSetList::Text(const char* column, const std::string& value) {
  m_statement.text += column;
  m_statement.text += "=?, ";
  m_statement.Text(value);
}

void BoundSetList::Number(const char* column, std::int64_t value) {
  m_statement.text += column;
  m_statement.text += "=?, ";
  m_statement.Int(value);
}

void BoundSetList::Real(const char* column, double value) {
  m_statement.text += column;
  // A literal adds neither a marker nor a value, so markers and values still pair up in order.
  m_statement.text += '=';
  AppendReal(m_statement.text, value);
  m_statement.text += ", ";
}

SystemTool::SqlStatement BoundSetList::Finish(const char* whereText, SystemTool::SqlValue key) {
  if (Empty()) return SystemTool::SqlStatement();
  m_statement.text.erase(m_statement.text.size() - 2, 1);  // the comma; its blank stays
  m_statement.text += whereText;
  // The key goes in last because its marker stands behind those of the set list.
  m_statement.values.push_back(std::move(key));
  return std::move(m_statement);
}

}  // namespace SqlFill
}  // namespace AlbumSpace
