/*
 * Turns a record's attribute values into one bracketed text line. FormatLineText does the work in
 * a LineBuffer, taking attribute names from RecordAttributes and reusing the day's date text kept
 * per thread; FormatLine wraps it for stream output. Each value is extracted by its exact type, so
 * one stored as another type counts as missing.
 */
#include "ToolKit/LogKeep/Src/RecordFormat.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/attributes/current_process_id.hpp>
#include <boost/log/attributes/current_thread_id.hpp>

#include "ToolKit/LogKeep/Src/RecordAttributes.h"

namespace logging = boost::log;

namespace SystemTool {
namespace IO {

namespace {

void PutText(LineBuffer& out, const logging::attribute_value_set& attrs, const logging::attribute_name& name) {
  out.Put('[');
  auto v = attrs[name].extract<std::string>();
  if (v) out.Put(v->data(), v->size());
  out.Put(']');
}

constexpr long long kMicrosecondsPerSecond = 1000000;

// "YYYY-MM-DD" of the last day formatted on this thread.
struct DateText {
  // No real day number is -1, so a thread's first record with a valid time fills the cache.
  long long day = -1;
  char text[16];
  std::size_t len = 0;
};
thread_local DateText t_dateText;

}  // namespace

unsigned long long get_native_process_id(const logging::attribute_value_set& attrs) {
  auto v = attrs[RecordAttributes::Get().processId].extract<logging::process_id>();
  return v ? static_cast<unsigned long long>(v->native_id()) : 0ULL;
}

unsigned long long get_native_thread_id(const logging::attribute_value_set& attrs) {
  auto v = attrs[RecordAttributes::Get().threadId].extract<logging::thread_id>();
  return v ? static_cast<unsigned long long>(v->native_id()) : 0ULL;
}

void FormatLineText(const logging::attribute_value_set& attrs, LineBuffer& out) {
  const RecordAttributes& n = RecordAttributes::Get();
  out.Clear();
  out.Put('[');
  auto ts = attrs[n.timeStamp].extract<boost::posix_time::ptime>();
  // Special times such as not_a_date_time have no calendar fields to print, so they leave the
  // brackets empty.
  if (ts && !ts->is_special()) {
    boost::posix_time::time_duration t = ts->time_of_day();
    long long day = ts->date().day_number();
    DateText& date = t_dateText;
    // The date text is rebuilt only when the day number differs from the cached one, including
    // when time steps back. Being thread-local, the cache needs no lock.
    if (date.day != day) {
      boost::gregorian::date d = ts->date();
      LineBuffer text;
      text.PutPadded(d.year(), 4);
      text.Put('-');
      text.PutPadded(d.month(), 2);
      text.Put('-');
      text.PutPadded(d.day(), 2);
      date.len = std::min(text.Size(), sizeof(date.text));
      std::memcpy(date.text, text.Data(), date.len);
      date.day = day;
    }
    // Scales ticks to microseconds whatever the library's resolution: with nanosecond ticks,
    // 123456789 * 1000000 / 1000000000 gives 123456. Multiplying first matters, since dividing
    // first would give 0.
    long long micro =
        t.fractional_seconds() * kMicrosecondsPerSecond / boost::posix_time::time_duration::ticks_per_second();
    out.Put(date.text, date.len);
    out.Put(' ');
    out.Put2(t.hours());
    out.Put(':');
    out.Put2(t.minutes());
    out.Put(':');
    out.Put2(t.seconds());
    out.Put(':');
    out.Put6(micro);
  }
  out.Put("][", 2);
  out.PutUnsigned(get_native_process_id(attrs));
  out.Put("][", 2);
  out.PutUnsigned(get_native_thread_id(attrs));
  out.Put(']');
  PutText(out, attrs, n.level);
  PutText(out, attrs, n.system);
  PutText(out, attrs, n.module);
  PutText(out, attrs, n.file);
  out.Put('[');
  auto line = attrs[n.line].extract<int>();
  if (line) out.PutNumber(*line);
  out.Put(']');
  PutText(out, attrs, n.function);
  PutText(out, attrs, n.message);
}

void FormatLine(const logging::record_view& rec, logging::formatting_ostream& strm) {
  LineBuffer line;
  // The line is finished in a local buffer first, so the stream gets it in one write.
  FormatLineText(rec.attribute_values(), line);
  strm.write(line.Data(), static_cast<std::streamsize>(line.Size()));
}

}  // namespace IO
}  // namespace SystemTool
