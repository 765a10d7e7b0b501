#pragma once
// An event's moduleData read with the on-demand reader: what CalendarTableEvents::Prase, the
// title and the extended property list give when read from the jsoncpp document. False, with
// nothing to be used, whenever the two readings could part (an empty or non-object document, a
// repeated or escaped key, a text simdjson refuses): the caller then reads it the jsoncpp way.
#include <string>
#include <utility>
#include <vector>

namespace Calendar {

class CalendarTableEvents;

class CalendarEventScan {
 public:
  struct Extras {
    std::string title;
    bool hasPropertyList = false;  // "extendPropertyList" is an array
    std::vector<std::pair<std::string, std::string>> properties;  // name, value
  };

  static bool Read(const std::string& moduleData, CalendarTableEvents& event, Extras& extras);
};

}  // namespace Calendar
