#pragma once
// The download's large replies (pull mapping, pull data) read with the on-demand reader straight
// into Sync fields. A reading gives true with exactly the fields the jsoncpp reading of the same
// reply gives, or false with nothing read: the caller then reads the reply the jsoncpp way, so
// refusals, odd and malformed replies keep their log records and codes.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "Plugins/AgendaWeave/Module/CalendarTableSync.h"

namespace SystemTool {
namespace IO {
class JsonScan;
}
}  // namespace SystemTool

class CalendarReplyScan {
 public:
  // One item of a list: its Sync fields as CalendarTableSync::Parse sets them.
  struct Item {
    Calendar::CalendarTableSync fields;
    std::string guidText;  // "guid" when the reply wrote it as a text (for the log)
  };
  // The lists in the order the reply's reading takes them: "addList", "updateList", "deleteList".
  static constexpr int kLists = 3;
  struct Reply {
    int64_t version = 0;  // "cloudMaxVersion" read as decimal text; 0 in any other form
    std::deque<Item> lists[kLists];  // a record is large: never moved as a list grows
  };

  CalendarReplyScan();
  ~CalendarReplyScan();
  CalendarReplyScan(const CalendarReplyScan&) = delete;
  CalendarReplyScan& operator=(const CalendarReplyScan&) = delete;

  // An accepted reply (code 0) whose "data" object holds "cloudMaxVersion" and lists of objects.
  bool Read(const std::string& text, Reply& reply);

 private:
  std::unique_ptr<SystemTool::IO::JsonScan> m_scan;
};
