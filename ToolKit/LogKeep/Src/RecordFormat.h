#pragma once
#include <boost/log/attributes/attribute_value_set.hpp>
#include <boost/log/core/record_view.hpp>
#include <boost/log/utility/formatting_ostream.hpp>

#include "ToolKit/LogKeep/Src/LineBuffer.h"

namespace SystemTool {
namespace IO {

// The native numbers of a record's "ProcessID" and "ThreadID" values (0 when missing).
unsigned long long get_native_process_id(const boost::log::attribute_value_set& attrs);
unsigned long long get_native_thread_id(const boost::log::attribute_value_set& attrs);

// The record line into out (cleared first), without the line feed:
// [time][pid][tid][level][system][module][file][line][function][message]. A missing value leaves
// its brackets empty.
void FormatLineText(const boost::log::attribute_value_set& attrs, LineBuffer& out);

// The same line for stream sinks (the console).
void FormatLine(const boost::log::record_view& rec, boost::log::formatting_ostream& strm);

}  // namespace IO
}  // namespace SystemTool
