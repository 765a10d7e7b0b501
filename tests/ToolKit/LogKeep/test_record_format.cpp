/*
 * Checks the text of a log line by building Boost.Log attribute value sets by hand, with no logger
 * or sink involved, and comparing the formatter's whole output. Data runs from a plain row of
 * fields through Record, which stores the values under the names held by RecordAttributes, to
 * Format, which renders the set into a LineBuffer and copies it out. The last test calls the
 * formatter directly to reuse one buffer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/log/attributes/attribute_value_impl.hpp>
#include <boost/log/attributes/current_process_id.hpp>
#include <boost/log/attributes/current_thread_id.hpp>

#include "ToolKit/LogKeep/Src/RecordAttributes.h"
#include "ToolKit/LogKeep/Src/RecordFormat.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace logging = boost::log;
using SystemTool::IO::LineBuffer;
using SystemTool::IO::RecordAttributes;

struct Fields {
  const char* stamp;  // "YYYY-MM-DD HH:MM:SS.ffffff", or null for none
  unsigned long pid;
  std::uintmax_t tid;
  int level;
  const char* module;
  const char* file;
  int line;
  const char* function;
  const char* message;
};

// The value is stored as exactly the T deduced here, and the formatter reads by type. That is why
// callers turn C strings into std::string first.
template <typename T>
void Put(logging::attribute_value_set& set, const logging::attribute_name& name, const T& value) {
  set.insert(name, logging::attributes::make_attribute_value(value));
}

logging::attribute_value_set Record(const Fields& f) {
  const RecordAttributes& n = RecordAttributes::Get();
  logging::attribute_value_set set;
  // A null stamp leaves the attribute out altogether, which gives the last case its empty first
  // bracket.
  if (f.stamp) Put(set, n.timeStamp, boost::posix_time::time_from_string(f.stamp));
  Put(set, n.processId, logging::process_id(f.pid));
  Put(set, n.threadId, logging::thread_id(f.tid));
  // The level is used directly as an index, so a row must hold a valid one; the cases use 0 to 4,
  // printed as T, D, I, W and E.
  set.insert(n.level, n.levelValue[f.level]);
  set.insert(n.system, n.systemValue);
  Put(set, n.module, std::string(f.module));
  Put(set, n.file, std::string(f.file));
  Put(set, n.line, f.line);
  Put(set, n.function, std::string(f.function));
  Put(set, n.message, std::string(f.message));
  return set;
}

std::string Format(const logging::attribute_value_set& set) {
  LineBuffer out;
  SystemTool::IO::FormatLineText(set, out);
  return std::string(out.Data(), out.Size());
}

// One thread formats these in order: the date of the previous line must never leak into the next.
TEST(RecordFormat, LinesHoldTheTenFieldsExactly) {
  // Row order matters: the date goes from 2026-12-16 to 2027-01-05 and back, then is absent. The
  // fourth row also checks that a fraction of .5 is padded to 500000.
  struct Case {
    Fields fields;
    const char* line;
  } cases[] = {
      {{"2026-12-16 00:01:00.000042", 4711, 140000000000001ULL, 2, "NOTE", "NoteSync.cpp", 42, "SyncNotes",
        "hello [world] 100% done"},
       "[2026-12-16 00:01:00:000042][4711][140000000000001][I][MAC][NOTE][NoteSync.cpp][42][SyncNotes]"
       "[hello [world] 100% done]"},
      {{"2026-12-16 23:59:59.999999", 1, 2, 0, "OTHER", "", -1, "", ""},
       "[2026-12-16 23:59:59:999999][1][2][T][MAC][OTHER][][-1][][]"},
      {{"2027-01-05 03:04:05.000000", 1, 2, 4, "DB-ALBUM", "SqliteDB.cpp", 0, "Open", "x"},
       "[2027-01-05 03:04:05:000000][1][2][E][MAC][DB-ALBUM][SqliteDB.cpp][0][Open][x]"},
      {{"2026-12-16 12:00:00.5", 1, 2, 1, "NOTE", "A.cpp", 7, "F", "back to an earlier day"},
       "[2026-12-16 12:00:00:500000][1][2][D][MAC][NOTE][A.cpp][7][F][back to an earlier day]"},
      {{nullptr, 9, 8, 3, "CURL-NOTE", "LibCurl.cpp", 3, "Post", "no time stamp"},
       "[][9][8][W][MAC][CURL-NOTE][LibCurl.cpp][3][Post][no time stamp]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(Record(c.fields)), c.line);
}

TEST(RecordFormat, MissingValuesLeaveTheirBracketsEmpty) {
  logging::attribute_value_set set;
  // Both ids print as 0 when absent, while the other eight brackets stay empty.
  EXPECT_EQ(Format(set), "[][0][0][][][][][][][]");
  EXPECT_EQ(SystemTool::IO::get_native_process_id(set), 0u);
  EXPECT_EQ(SystemTool::IO::get_native_thread_id(set), 0u);
  // A value of another type than the formatter reads counts as missing.
  Put(set, RecordAttributes::Get().line, std::string("12"));
  Put(set, RecordAttributes::Get().module, 5);
  EXPECT_EQ(Format(set), "[][0][0][][][][][][][]");
}

TEST(RecordFormat, OneBufferServesManyLines) {
  LineBuffer out;
  const std::string longText(5000, 'x');
  Fields big{"2026-12-16 00:01:00.000001", 1, 2, 2, "NOTE", "A.cpp", 1, "F", longText.c_str()};
  SystemTool::IO::FormatLineText(Record(big), out);
  EXPECT_EQ(out.Size(), std::string("[2026-12-16 00:01:00:000001][1][2][I][MAC][NOTE][A.cpp][1][F][]").size() + 5000);
  Fields small{"2026-12-16 00:01:00.000001", 1, 2, 2, "NOTE", "A.cpp", 1, "F", "short"};
  // The buffer still holds the long line here; the expected text shows that a call replaces the
  // old content instead of appending.
  SystemTool::IO::FormatLineText(Record(small), out);
  EXPECT_EQ(std::string(out.Data(), out.Size()),
            "[2026-12-16 00:01:00:000001][1][2][I][MAC][NOTE][A.cpp][1][F][short]");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
