/*
 * Reads single values off simdjson's forward-moving cursor and reports whether the outcome can
 * stand for jsoncpp's. A typed read first asks for the value's type, then either stores the value
 * or passes one of another type to Check, which walks it to its end. Numbers go through NumberOf
 * on both paths, so a doubtful number is caught in skipped values too. A target is written only
 * when the result is Set. Documents and the views taken from them point into the reader's own
 * buffers, which Open refills and Trim frees.
 */
#include "base/IO/JsonScan.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace SystemTool {
namespace IO {

namespace {

using simdjson::ondemand::json_type;
using simdjson::ondemand::number;
using simdjson::ondemand::number_type;
using Read = JsonScan::Read;

// jsoncpp's test for a real that counts as a whole number.
bool Integral(double d) {
  // The fraction decides: 7.0 leaves 0.0 and 7.5 leaves 0.5. A negative whole number leaves -0.0,
  // which also compares equal to 0.0.
  double whole = 0;
  return std::modf(d, &whole) == 0.0;
}

bool TypeOf(JsonScan::Value& value, json_type& type) { return value.type().get(type) == simdjson::SUCCESS; }

// A value of another type than asked: Kept when it reads cleanly.
Read Other(JsonScan::Value& value) { return JsonScan::Check(value) ? Read::Kept : Read::Unsure; }

// simdjson 3.0 misreads reals written with more digits than this (as 0 or another value);
// jsoncpp reads them right, so such numbers are left to it.
constexpr std::size_t kMaxRealDigits = 18;

// Counts the digits before any exponent, leading zeros included: 0.1234567890123456789 has 20 and
// is refused, 1.5e300 has 2 and passes. A long integer is not stopped by the count; get_number
// decides whether it fits.
bool NumberOf(JsonScan::Value& value, number& n) {
  const std::string_view raw = value.raw_json_token();
  std::size_t digits = 0;
  bool real = false;
  for (const char c : raw) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      real = true;
    } else if (c == 'e' || c == 'E') {
      real = true;
      break;
    } else if (c != '-') {
      // The raw token can carry blanks after the number, and they end the count.
      break;
    }
  }
  if (real && digits > kMaxRealDigits) return false;
  return value.get_number().get(n) == simdjson::SUCCESS;
}

}  // namespace

bool JsonScan::Open(const std::string& text, Document& doc) {
  // simdjson may read SIMDJSON_PADDING bytes past the text. Reserving them first and passing the
  // capacity as the allocated size is what makes iterate accept the buffer.
  buffer_.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  buffer_.assign(text);
  return parser_.iterate(simdjson::padded_string_view(buffer_.data(), buffer_.size(), buffer_.capacity())).get(doc) ==
         simdjson::SUCCESS;
}

void JsonScan::Trim() {
  // Capacity is tested rather than size, because the buffer keeps the room of its largest text
  // after a short one follows. The swap gives that memory back, which clear() need not do. No
  // document from Open may be in use here, since it points into both members.
  if (buffer_.capacity() <= kKeptTextBytes) return;
  parser_ = simdjson::ondemand::parser{};
  std::string().swap(buffer_);
}

bool JsonScan::Root(Document& doc, Object& root) { return doc.get_object().get(root) == simdjson::SUCCESS; }

JsonScan::Read JsonScan::Int32(Value& value, std::int32_t& out) {
  // Read as 64 bits first: what that reading keeps or is unsure of, this one is too.
  std::int64_t wide = 0;
  const Read read = Int64(value, wide);
  if (read != Read::Set) return read;
  // A whole number outside 32 bits counts as another type: 2147483647 is stored, 2147483648 leaves
  // out as it was.
  if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max())
    return Read::Kept;
  out = static_cast<std::int32_t>(wide);
  return Read::Set;
}

JsonScan::Read JsonScan::Int64(Value& value, std::int64_t& out) {
  json_type type;
  if (!TypeOf(value, type)) return Read::Unsure;
  if (type != json_type::number) return Other(value);
  number n;
  if (!NumberOf(value, n)) return Read::Unsure;
  switch (n.get_number_type()) {
    case number_type::signed_integer:
      out = n.get_int64();
      return Read::Set;
    case number_type::floating_point_number: {
      // jsoncpp's bounds: the upper one is open, since 2^63 itself is out of range.
      const double d = n.get_double();
      if (d < static_cast<double>(std::numeric_limits<std::int64_t>::min()) ||
          d >= static_cast<double>(std::numeric_limits<std::int64_t>::max()) || !Integral(d))
        return Read::Kept;
      // The range test has to come before this cast, which is undefined for a real that does not
      // fit. 1e3 is stored as 1000, while 1e19 and 2.5 have already returned Kept.
      out = static_cast<std::int64_t>(d);
      return Read::Set;
    }
    // simdjson reports an integer as unsigned only from 2^63 up, so it cannot fit the signed
    // target.
    default:
      return Read::Kept;
  }
}

JsonScan::Read JsonScan::Double(Value& value, double& out) {
  json_type type;
  if (!TypeOf(value, type)) return Read::Unsure;
  if (type != json_type::number) return Other(value);
  number n;
  if (!NumberOf(value, n)) return Read::Unsure;
  // as_double converts integers as well, so a member written as 3 gives 3.0.
  out = n.as_double();
  return Read::Set;
}

JsonScan::Read JsonScan::Bool(Value& value, bool& out) {
  json_type type;
  if (!TypeOf(value, type)) return Read::Unsure;
  if (type != json_type::boolean) return Other(value);
  bool b = false;
  if (value.get_bool().get(b) != simdjson::SUCCESS) return Read::Unsure;
  out = b;
  return Read::Set;
}

JsonScan::Read JsonScan::String(Value& value, std::string& out) {
  json_type type;
  if (!TypeOf(value, type)) return Read::Unsure;
  if (type != json_type::string) return Other(value);
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return Read::Unsure;
  if (std::memchr(text.data(), '\0', text.size())) return Read::Unsure;
  out.assign(text.data(), text.size());
  return Read::Set;
}

// Depth is the number of containers around the value. Counting from 0 with a limit of 64, the 64th
// nested container is still read and the 65th gives false, which also bounds the recursion.
bool JsonScan::Check(Value& value, int depth) {
  json_type type;
  // The type is judged by the first character alone, so each case must still read the value: trux
  // passes as a boolean here and fails in get_bool.
  if (!TypeOf(value, type)) return false;
  switch (type) {
    case json_type::object: {
      if (depth >= kMaxDepth) return false;
      Object object;
      if (value.get_object().get(object) != simdjson::SUCCESS) return false;
      for (auto member : object) {
        Field field;
        std::string_view key;
        if (std::move(member).get(field) != simdjson::SUCCESS || !Key(field, key) || !Check(field.value(), depth + 1))
          return false;
      }
      return true;
    }
    case json_type::array: {
      if (depth >= kMaxDepth) return false;
      Array array;
      if (value.get_array().get(array) != simdjson::SUCCESS) return false;
      for (auto element : array) {
        Value item;
        if (std::move(element).get(item) != simdjson::SUCCESS || !Check(item, depth + 1)) return false;
      }
      return true;
    }
    case json_type::number: {
      number n;
      return NumberOf(value, n);
    }
    case json_type::string: {
      std::string_view text;
      return value.get_string().get(text) == simdjson::SUCCESS && !std::memchr(text.data(), '\0', text.size());
    }
    case json_type::boolean: {
      bool b = false;
      return value.get_bool().get(b) == simdjson::SUCCESS;
    }
    case json_type::null: {
      bool isNull = false;
      // A successful call can still answer false, so both the error and the answer count.
      return value.is_null().get(isNull) == simdjson::SUCCESS && isNull;
    }
  }
  return false;
}

bool JsonScan::Key(Field& field, std::string_view& key) {
  // The raw key runs up to its closing quote; a backslash before it starts an escape.
  const char* begin = field.key().raw();
  const char* end = begin;
  // The loop needs no end test: simdjson refuses a text with an unclosed string when it is opened,
  // so a quote is met before the text runs out.
  while (*end != '"') {
    if (*end == '\\') return false;
    ++end;
  }
  // The view covers the bytes in the text buffer itself; a caller that keeps the key beyond the
  // next Open or Trim must copy it.
  key = std::string_view(begin, static_cast<std::size_t>(end - begin));
  return true;
}

}  // namespace IO
}  // namespace SystemTool
