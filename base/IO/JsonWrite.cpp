/*
 * Turns a jsoncpp value tree into text by recursion, appending everything to one string. Write is
 * the entry for the root and for each nested value: it sends containers to the indented layout
 * when that is chosen and handles the rest in its switch. The container methods write brackets,
 * separators and names, then call Write again for their children, so one set of options holds at
 * every level. The recursion goes as deep as the tree, with no limit of its own.
 */
#include "base/IO/JsonWrite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include <json/json.h>

namespace SystemTool {
namespace IO {

namespace {

// Keeps references to the options and the output string, so both must outlive the writer.
class CompactWriter {
 public:
  CompactWriter(const JsonWriteOptions& options, std::string& out)
      : m_options(options),
        m_hex(options.hexCase == JsonWriteOptions::HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef"),
        m_spaced(options.spacing == JsonWriteOptions::Spacing::Spaced),
        m_indented(options.spacing == JsonWriteOptions::Spacing::Indented),
        m_out(out) {}

  void Write(const Json::Value& v) {
    // Under Indented this branch takes arrays and objects, empty ones included, so only scalars
    // reach the switch.
    if (m_indented && (v.type() == Json::arrayValue || v.type() == Json::objectValue)) {
      IndentedContainer(v);
      return;
    }
    switch (v.type()) {
      case Json::nullValue: m_out += "null"; break;
      case Json::intValue: m_out += std::to_string(v.asLargestInt()); break;
      // Unsigned values have their own case because those above the signed 64-bit range, such as
      // 18446744073709551615, cannot be read as signed.
      case Json::uintValue: m_out += std::to_string(v.asLargestUInt()); break;
      case Json::realValue: Real(v.asDouble()); break;
      case Json::booleanValue: m_out += v.asBool() ? "true" : "false"; break;
      case Json::stringValue: {
        const char* b = nullptr;
        const char* e = nullptr;
        // The begin and end pointers carry the length, so a string with a NUL inside is written
        // whole and not cut at that byte.
        if (v.getString(&b, &e)) {
          Quoted(b, e);
        } else {
          m_out += "\"\"";
        }
        break;
      }
      case Json::arrayValue: {
        if (v.empty()) {
          m_out += "[]";  // no blanks inside an empty container in either spacing
          break;
        }
        m_out += m_spaced ? "[ " : "[";
        const Json::ArrayIndex n = v.size();
        for (Json::ArrayIndex i = 0; i < n; ++i) {
          if (i) m_out += m_spaced ? ", " : ",";
          Write(v[i]);
        }
        m_out += m_spaced ? " ]" : "]";
        break;
      }
      case Json::objectValue:
        if (v.empty()) {
          m_out += "{}";
        } else if (m_options.keyOrder == JsonWriteOptions::KeyOrder::Sorted) {
          SortedObject(v);
        } else {
          StoredObject(v);
        }
        break;
    }
  }

 private:
  // The separator goes before each member except the first, which leaves no comma at the end. Two
  // members in the spaced style give { "a": 1, "b": 2 }.
  void Member(const char* name, const char* nameEnd, const Json::Value& value, bool first) {
    if (!first) m_out += m_spaced ? ", " : ",";
    Quoted(name, nameEnd);
    m_out += m_spaced ? ": " : ":";
    Write(value);
  }

  void StoredObject(const Json::Value& v) {
    m_out += m_spaced ? "{ " : "{";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      const char* nameEnd = nullptr;
      const char* name = it.memberName(&nameEnd);
      Member(name, nameEnd, *it, first);
      first = false;
    }
    m_out += m_spaced ? " }" : "}";
  }

  void SortedObject(const Json::Value& v) {
    const std::vector<std::pair<std::string, const Json::Value*>> members = SortedMembers(v);
    m_out += m_spaced ? "{ " : "{";
    bool first = true;
    for (const auto& m : members) {
      Member(m.first.data(), m.first.data() + m.first.size(), *m.second, first);
      first = false;
    }
    m_out += m_spaced ? " }" : "}";
  }

  void Indent() { m_out.append(static_cast<std::size_t>(4 * m_depth), ' '); }

  // The opening bracket gets no indent here because the caller has already placed the cursor,
  // after a key or after its own Indent. The depth rises for the children and falls before the
  // closing bracket, which lines up with the parent's level. An empty array at the root becomes
  // "[", a line break and "]".
  void IndentedContainer(const Json::Value& v) {
    const bool isArray = v.type() == Json::arrayValue;
    m_out += isArray ? "[\n" : "{\n";
    ++m_depth;
    if (isArray) {
      const Json::ArrayIndex n = v.size();
      for (Json::ArrayIndex i = 0; i < n; ++i) {
        Indent();
        Write(v[i]);
        m_out += i + 1 < n ? ",\n" : "\n";
      }
    } else {
      // The indented layout sorts its keys whatever keyOrder says.
      std::vector<std::pair<std::string, const Json::Value*>> members = SortedMembers(v);
      for (std::size_t i = 0; i < members.size(); ++i) {
        Indent();
        Quoted(members[i].first.data(), members[i].first.data() + members[i].first.size());
        m_out += ": ";
        Write(*members[i].second);
        m_out += i + 1 < members.size() ? ",\n" : "\n";
      }
    }
    --m_depth;
    Indent();
    m_out += isArray ? "]" : "}";
  }

  static std::vector<std::pair<std::string, const Json::Value*>> SortedMembers(const Json::Value& v) {
    std::vector<std::pair<std::string, const Json::Value*>> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) {
      const char* nameEnd = nullptr;
      const char* name = it.memberName(&nameEnd);
      // The name is copied but the value is only pointed to, so the list holds only while v is
      // alive and unchanged.
      members.emplace_back(std::string(name, nameEnd), &*it);
    }
    // Names compare byte by byte and a prefix comes first: "B" before "a", "a" before "ab".
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return members;
  }

  void Quoted(const char* p, const char* end) {
    m_out += '"';
    for (; p != end; ++p) {
      // Where char is signed, bytes from 0x80 up would be negative and fall below 0x20; as
      // unsigned they reach the last branch and UTF-8 text passes through unchanged.
      const unsigned char c = static_cast<unsigned char>(*p);
      switch (c) {
        case '"': m_out += "\\\""; break;
        case '\\': m_out += "\\\\"; break;
        case '\b': m_out += "\\b"; break;
        case '\f': m_out += "\\f"; break;
        case '\n': m_out += "\\n"; break;
        case '\r': m_out += "\\r"; break;
        case '\t': m_out += "\\t"; break;
        default:
          if (c < 0x20) {
            m_out += "\\u00";
            m_out += m_hex[c >> 4];
            m_out += m_hex[c & 0xF];
          } else {
            m_out += static_cast<char>(c);
          }
      }
    }
    m_out += '"';
  }

  void Real(double d) {
    // printf would write nan or inf, which JSON does not have. The exponent used for infinity is
    // far beyond a double, so the text is a well-formed number that overflows when read.
    if (std::isnan(d)) {
      m_out += "null";
      return;
    }
    if (std::isinf(d)) {
      m_out += d < 0 ? "-1e+9999" : "1e+9999";
      return;
    }
    char buf[64];
    // Seventeen significant digits are enough to read the same double back, at the price of 0.1
    // appearing as 0.10000000000000001.
    int n = std::snprintf(buf, sizeof(buf), "%.17g", d);
    if (n < 0) n = 0;
    if (n >= static_cast<int>(sizeof(buf))) n = sizeof(buf) - 1;
    bool pointOrExponent = false;
    for (int i = 0; i < n; ++i) {
      if (buf[i] == ',') buf[i] = '.';  // a process locale may have changed the decimal point
      if (buf[i] == '.' || buf[i] == 'e') pointOrExponent = true;
    }
    m_out.append(buf, static_cast<size_t>(n));
    // %g drops the point of a whole number, so 3.0 arrives as 3 and becomes 3.0 again under
    // WithPoint. 1e+20 already shows it is a real and stays as it is.
    if (!pointOrExponent && m_options.wholeReals == JsonWriteOptions::WholeReals::WithPoint) m_out += ".0";
  }

  const JsonWriteOptions& m_options;
  const char* const m_hex;
  const bool m_spaced;
  const bool m_indented;
  // Containers open around the current position; IndentedContainer restores it before returning,
  // and Indent writes four blanks for each.
  int m_depth = 0;
  std::string& m_out;
};

}  // namespace

std::string WriteJson(const Json::Value& value, const JsonWriteOptions& options) {
  std::string out;
  CompactWriter(options, out).Write(value);
  return out;
}

}  // namespace IO
}  // namespace SystemTool
