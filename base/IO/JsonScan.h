#pragma once
// Reading JSON replies with simdjson's on-demand parser straight into records, with the outcome a
// jsoncpp tree read through the typed getters (isInt/asInt, isString/asString, ...) would give.
//
// A reader says Unsure whenever the two could part: a text simdjson refuses (jsoncpp takes comments,
// unpaired surrogates, numbers past 64 bits, ...), a key written with escapes, a text holding a NUL
// byte, a nesting deeper than any reply. The caller then reads the same text the jsoncpp way, so
// odd replies keep exactly their old records, logs and codes and only well-formed ones go fast.
// Both macros change the layout of simdjson's on-demand classes, so every source that includes this
// header must agree on them: the development checks, which simdjson turns on by itself in
// unoptimised code such as the tests, stay off; threads stay on as the Debian package builds it.
#ifndef SIMDJSON_DEVELOPMENT_CHECKS
#define SIMDJSON_DEVELOPMENT_CHECKS 0
#endif
#ifndef SIMDJSON_THREADS_ENABLED
#define SIMDJSON_THREADS_ENABLED 1
#endif
#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/IO/JsonKeyTable.h"

namespace SystemTool {
namespace IO {

class JsonScan {
 public:
  using Value = simdjson::ondemand::value;
  using Object = simdjson::ondemand::object;
  using Array = simdjson::ondemand::array;
  using Field = simdjson::ondemand::field;
  using Document = simdjson::ondemand::document;

  enum class Read {
    Set,     // the value had the type asked for and was stored
    Kept,    // another type: the target keeps its value, as with jsoncpp's typed getters
    Unsure,  // the reading cannot vouch for jsoncpp's outcome: read the text the jsoncpp way
  };

  // Deeper values are left to jsoncpp, whose own limit (1000) is below simdjson's.
  static constexpr int kMaxDepth = 64;
  // The parser keeps about six bytes per byte of the largest text it read; after a text larger
  // than this, Envelope lets them go instead of holding them for the reader's lifetime.
  static constexpr std::size_t kKeptTextBytes = std::size_t{1} << 20;

  JsonScan() = default;
  JsonScan(const JsonScan&) = delete;
  JsonScan& operator=(const JsonScan&) = delete;

  // Starts reading text (copied into a padded buffer the reader keeps); false when simdjson
  // refuses it outright. doc stays valid until the next Open.
  bool Open(const std::string& text, Document& doc);
  // The root object of an opened text; false when the root is anything else.
  static bool Root(Document& doc, Object& root);

  // Typed reads with jsoncpp's rules: a whole number is an integer in range or a real without a
  // fraction (2.0 reads as 2); Double takes any number; Bool and String only their own type.
  // A value of another type is still checked, so a reply jsoncpp refuses never reads as Kept.
  static Read Int32(Value& value, std::int32_t& out);
  static Read Int64(Value& value, std::int64_t& out);
  static Read Double(Value& value, double& out);
  static Read Bool(Value& value, bool& out);
  static Read String(Value& value, std::string& out);

  // Checks a value nothing maps, as a full parse would (on-demand skipping checks nothing).
  static bool Check(Value& value, int depth = 0);
  // The key of a field as written; false when it holds an escape (the caller gives up then).
  static bool Key(Field& field, std::string_view& key);

  // Every member of object: a known key (each at most once) goes to onKnown(position, value),
  // any other to onOther(key, value), both giving false to stop as Unsure.
  template <typename OnKnown, typename OnOther>
  static bool Members(Object& object, const JsonKeyTable& keys, OnKnown&& onKnown, OnOther&& onOther);
  // Members with only the known keys read; the others are checked.
  template <typename OnKnown>
  static bool Members(Object& object, const JsonKeyTable& keys, OnKnown&& onKnown) {
    return Members(object, keys, onKnown, [](std::string_view, Value& value) { return Check(value); });
  }

  // A reply {"code", "msg", "data"} accepted (code 0) with a "data" that is not null, which
  // onData(Value&) reads, giving false to stop. Set only when the whole text read cleanly;
  // any other envelope (a refusal, no code, no data, "data" before "code") is Unsure, since the
  // jsoncpp reading has the log records and codes for it.
  template <typename OnData>
  Read Envelope(const std::string& text, OnData&& onData);

 private:
  // Frees the buffers when they grew past kKeptTextBytes.
  void Trim();

  simdjson::ondemand::parser parser_;
  std::string buffer_;
};

// Known keys of one object, each read at most once: jsoncpp keeps the last of repeated members,
// which a forward reading cannot know before the end, so a repeat makes the reading Unsure.
class JsonSeenKeys {
 public:
  // False when bit was seen already.
  bool First(unsigned bit) {
    const std::uint64_t mask = std::uint64_t{1} << bit;
    if (seen_ & mask) return false;
    seen_ |= mask;
    return true;
  }

 private:
  std::uint64_t seen_ = 0;
};

template <typename OnKnown, typename OnOther>
bool JsonScan::Members(Object& object, const JsonKeyTable& keys, OnKnown&& onKnown, OnOther&& onOther) {
  JsonSeenKeys seen;
  for (auto member : object) {
    Field field;
    std::string_view key;
    if (std::move(member).get(field) != simdjson::SUCCESS || !Key(field, key)) return false;
    const int position = keys.Find(key);
    if (position == JsonKeyTable::kUnknown) {
      if (!onOther(key, field.value())) return false;
      continue;
    }
    if (!seen.First(static_cast<unsigned>(position)) || !onKnown(position, field.value())) return false;
  }
  return true;
}

template <typename OnData>
JsonScan::Read JsonScan::Envelope(const std::string& text, OnData&& onData) {
  enum Key { kCode, kMsg, kData };
  static const JsonKeyTable keys{"code", "msg", "data"};
  bool accepted = false;
  bool dataRead = false;
  auto member = [&](int position, Value& value) {
    switch (position) {
      case kCode: {
        std::int32_t code = -1;
        accepted = Int32(value, code) == Read::Set && code == 0;
        return accepted;
      }
      case kData: {
        simdjson::ondemand::json_type type;
        if (!accepted || value.type().get(type) != simdjson::SUCCESS || type == simdjson::ondemand::json_type::null)
          return false;
        dataRead = onData(value);
        return dataRead;
      }
      default:
        return Check(value);
    }
  };
  bool clean = false;
  {
    Document doc;
    Object root;
    clean = Open(text, doc) && Root(doc, root) && Members(root, keys, member);
  }
  Trim();
  return clean && dataRead ? Read::Set : Read::Unsure;
}

}  // namespace IO
}  // namespace SystemTool
