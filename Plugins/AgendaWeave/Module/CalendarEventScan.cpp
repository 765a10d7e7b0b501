/*
 * Turns the JSON text of one event into a CalendarTableEvents in a single walk over its members.
 * One field table drives everything: it supplies the keys to look for, tells ReadField how to
 * convert each value and where to store it, and tells SetEmpty what a missing member becomes. The
 * title and the property list go to Extras instead of the event. All values are collected in local
 * copies that reach the caller only when the whole document was read without doubt; on false the
 * caller's objects are unchanged. The scanner is shared, so reads run one at a time under a lock.
 */
#include "Plugins/AgendaWeave/Module/CalendarEventScan.h"

#include <mutex>

#include "Plugins/AgendaWeave/Module/CalendarTableEvents.h"
#include "base/CellParse.h"
#include "base/IO/JsonDocument.h"
#include "base/IO/JsonScan.h"

namespace Calendar {

namespace {

using SystemTool::IO::JsonKeyTable;
using SystemTool::IO::JsonScan;
using EventRead = JsonScan::Read;
using EventValue = JsonScan::Value;
using simdjson::ondemand::json_type;

// How Prase reads a member (a missing one reads as the kind's empty value).
enum class EventKind { Text, Int, Int64, Flag, SyncId, Dirty, Nested, Title, Properties };

// The kind decides which member pointer is set: text for Text, SyncId and Nested, number for Int,
// Flag and Dirty, wide for Int64, and none for Title and Properties. ReadField and SetEmpty follow
// the pointer without testing it, so an entry whose kind and pointer disagree would go through a
// null member pointer.
struct EventField {
  const char* key;
  EventKind kind;
  Tool::OptText CalendarTableEvents::*text;
  Tool::OptInt CalendarTableEvents::*number;
  Tool::OptInt64 CalendarTableEvents::*wide;
};

EventField TextField(const char* key, Tool::OptText CalendarTableEvents::*m) {
  return {key, EventKind::Text, m, nullptr, nullptr};
}
// Flag and Dirty are stored as integers as well, so they share this helper and differ only in how
// the value is read.
EventField IntField(const char* key, Tool::OptInt CalendarTableEvents::*m, EventKind kind = EventKind::Int) {
  return {key, kind, nullptr, m, nullptr};
}
EventField WideField(const char* key, Tool::OptInt64 CalendarTableEvents::*m) {
  return {key, EventKind::Int64, nullptr, nullptr, m};
}

using EventRow = CalendarTableEvents;
// The index of an entry is its identity: FieldKeys lists the names in this order, and Read uses
// the position it gets back as an index into this vector. A new member needs just an entry here; a
// new kind also needs a case in both ReadField and SetEmpty.
const std::vector<EventField>& Fields() {
  static const std::vector<EventField> fields = {
      TextField("displayName", &EventRow::displayName),
      TextField("accountName", &EventRow::accountName),
      TextField("color", &EventRow::color),
      TextField("location", &EventRow::location),
      TextField("locationDetail", &EventRow::locationDetail),
      IntField("lunarEvent", &EventRow::lunarEvent, EventKind::Flag),
      TextField("duration", &EventRow::duration),
      TextField("modifyTime", &EventRow::modifyTime),
      IntField("birthFebAddDays", &EventRow::birthFebAddDays),
      IntField("birthLeapMonth", &EventRow::birthLeapMonth),
      IntField("isShowLunar", &EventRow::isShowLunar),
      TextField("timezone", &EventRow::timezone),
      IntField("allDay", &EventRow::allDay, EventKind::Flag),
      WideField("dtStart", &EventRow::dtStart),
      WideField("dtEnd", &EventRow::dtEnd),
      IntField("hasAlarm", &EventRow::hasAlarm),
      IntField("eventStatus", &EventRow::eventStatus),
      WideField("originalInstanceTime", &EventRow::originalInstanceTime),
      {"originalSyncId", EventKind::SyncId, &EventRow::originalSyncId, nullptr, nullptr},
      TextField("createTime", &EventRow::createTime),
      WideField("originalDtStart", &EventRow::originalDtStart),
      WideField("originalDtEnd", &EventRow::originalDtEnd),
      IntField("birthdayState", &EventRow::BirthdayState),
      IntField("birthdayAlertState", &EventRow::BirthdayAlertState),
      TextField("description", &EventRow::description),
      TextField("rule", &EventRow::rule),
      IntField("reminderAlertType", &EventRow::reminderAlertType),
      IntField("dirty", &EventRow::dirty, EventKind::Dirty),
      IntField("hasExtendedProperties", &EventRow::hasExtendedProperties),
      {"extendedProperties", EventKind::Nested, &EventRow::extendedProperties, nullptr, nullptr},
      IntField("accessLevel", &EventRow::accessLevel),
      {"reminderList", EventKind::Nested, &EventRow::reminderList, nullptr, nullptr},
      {"title", EventKind::Title, nullptr, nullptr, nullptr},
      {"extendPropertyList", EventKind::Properties, nullptr, nullptr, nullptr},
  };
  return fields;
}

const JsonKeyTable& FieldKeys() {
  // Derived from Fields so that the two can't drift apart. The key pointers refer to string
  // literals and stay valid for the life of the program.
  static const JsonKeyTable keys = [] {
    std::vector<const char*> names;
    for (const EventField& field : Fields()) names.push_back(field.key);
    return JsonKeyTable(names);
  }();
  return keys;
}

// Looking at the type does not consume the value, so the caller can still read it with the method
// that fits.
bool ValueType(EventValue& value, json_type& type) { return value.type().get(type) == simdjson::SUCCESS; }

// A text member as JsonDocument::ToString reads it: "" for any other type.
bool TextOf(EventValue& value, std::string& out) {
  out.clear();
  return JsonScan::String(value, out) != EventRead::Unsure;
}

// A nested value as compact JSON text ("" for null), written as JsonDocument::ToJson writes it.
bool NestedOf(EventValue& value, std::string& out) {
  json_type type;
  if (!ValueType(value, type)) return false;
  std::string_view raw;
  // simdjson reads on demand, so each branch has to consume the value as well as find its text.
  // For objects and arrays raw_json does both; null and the other scalars go through Check.
  switch (type) {
    case json_type::null:
      out.clear();
      return JsonScan::Check(value);
    case json_type::object: {
      JsonScan::Object object;
      if (value.get_object().get(object) != simdjson::SUCCESS || object.raw_json().get(raw) != simdjson::SUCCESS)
        return false;
      break;
    }
    case json_type::array: {
      JsonScan::Array array;
      if (value.get_array().get(array) != simdjson::SUCCESS || array.raw_json().get(raw) != simdjson::SUCCESS)
        return false;
      break;
    }
    default:
      raw = value.raw_json_token();
      if (!JsonScan::Check(value)) return false;
      break;
  }
  // The rare nested value keeps the jsoncpp writer's exact form.
  std::string error;
  // The raw slice keeps the sender's spacing, so it is parsed and written again: [1, 2] is stored
  // as [1,2]. A slice that jsoncpp rejects fails the whole event.
  SystemTool::IO::JsonDocument doc = SystemTool::IO::JsonDocument::FromJson(std::string(raw), error);
  if (!error.empty()) return false;
  out = doc.ToJson();
  return true;
}

bool PropertiesOf(EventValue& value, CalendarEventScan::Extras& extras) {
  json_type type;
  if (!ValueType(value, type)) return false;
  // A value that is no array is skipped once checked, and hasPropertyList stays false. An empty
  // array sets it to true with no properties, so the two cases can be told apart.
  if (type != json_type::array) return JsonScan::Check(value);
  extras.hasPropertyList = true;
  JsonScan::Array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) return false;
  static const JsonKeyTable keys{"name", "value"};
  for (auto element : array) {
    EventValue entry;
    if (std::move(element).get(entry) != simdjson::SUCCESS || !ValueType(entry, type)) return false;
    std::pair<std::string, std::string> property;
    if (type == json_type::object) {
      JsonScan::Object object;
      if (entry.get_object().get(object) != simdjson::SUCCESS) return false;
      // Position 0 is "name" and 1 is "value", after the order in keys. A member that is missing
      // leaves its half of the pair empty.
      const bool read = JsonScan::Members(object, keys, [&](int position, EventValue& member) {
        return TextOf(member, position == 0 ? property.first : property.second);
      });
      if (!read) return false;
    } else if (!JsonScan::Check(entry)) {
      return false;
    }
    // Elements that are no objects are kept as a pair of empty strings, so the list has one entry
    // per element: [{"name":"a","value":"b"}, 5] gives ("a","b") and ("","").
    extras.properties.push_back(std::move(property));
  }
  return true;
}

// Converts one value as its kind demands and stores it. False means that the value could not be
// read with certainty, which makes Read give up the whole event instead of storing a guess.
bool ReadField(const EventField& field, EventValue& value, CalendarTableEvents& event,
               CalendarEventScan::Extras& extras) {
  switch (field.kind) {
    case EventKind::Text: {
      std::string text;
      if (!TextOf(value, text)) return false;
      event.*field.text = std::move(text);
      return true;
    }
    case EventKind::Title:
      return TextOf(value, extras.title);
    case EventKind::Int: {
      int32_t number = 0;
      if (JsonScan::Int32(value, number) == EventRead::Unsure) return false;
      event.*field.number = number;
      return true;
    }
    case EventKind::Flag: {
      bool flag = false;
      if (JsonScan::Bool(value, flag) == EventRead::Unsure) return false;
      event.*field.number = flag ? 1 : 0;
      return true;
    }
    case EventKind::Int64: {
      int64_t number = 0;
      if (JsonScan::Int64(value, number) == EventRead::Unsure) return false;
      event.*field.wide = number;
      return true;
    }
    case EventKind::SyncId: {
      json_type type;
      if (!ValueType(value, type)) return false;
      // Assigning an empty string first gives the optional a value, so TextOf can write straight
      // into it. The string "42" and the number 42 both end up as the text 42.
      if (type == json_type::string) return TextOf(value, *(event.*field.text = std::string()));
      int64_t number = 0;
      if (JsonScan::Int64(value, number) == EventRead::Unsure) return false;
      event.*field.text = std::to_string(number);
      return true;
    }
    case EventKind::Dirty: {
      std::string text;
      if (!TextOf(value, text)) return false;
      // The value is taken as text and then converted, so a JSON number counts as empty text here,
      // unlike in the Int kind.
      event.*field.number = SystemTool::CellParse::ToInt32(text);
      return true;
    }
    case EventKind::Nested: {
      std::string text;
      if (!NestedOf(value, text)) return false;
      event.*field.text = std::move(text);
      return true;
    }
    case EventKind::Properties:
      return PropertiesOf(value, extras);
  }
  return false;
}

// Every field as Prase sets it for a document without that member.
void SetEmpty(CalendarTableEvents& event) {
  for (const EventField& field : Fields()) {
    switch (field.kind) {
      case EventKind::Text:
      case EventKind::Nested: event.*field.text = std::string(); break;
      // The same text that ReadField produces for a numeric 0, so a missing id and a zero id look
      // alike.
      case EventKind::SyncId: event.*field.text = std::string("0"); break;
      case EventKind::Int:
      case EventKind::Flag:
      case EventKind::Dirty: event.*field.number = 0; break;
      case EventKind::Int64: event.*field.wide = 0; break;
      // These two have no member pointer; their empty form is the fresh Extras that Read starts
      // with.
      case EventKind::Title:
      case EventKind::Properties: break;
    }
  }
  // Neither has an entry in the field table, so a successful read leaves both at 0 whatever the
  // document says.
  event.isModified = 0;
  event.deleted = 0;
}

}  // namespace

bool CalendarEventScan::Read(const std::string& moduleData, CalendarTableEvents& event, Extras& extras) {
  // One reader for the plug-in: its buffers are reused from event to event.
  static std::mutex lock;
  // The document and every value taken from it refer to this scanner's buffers, so the lock is
  // held until the function returns and not just while opening.
  static JsonScan scan;
  std::lock_guard<std::mutex> guard(lock);
  // Starting from a copy lets members outside the field table keep the caller's values, apart from
  // the two that SetEmpty resets. The emptying has to come before the walk, because a missing
  // member triggers no callback.
  CalendarTableEvents read = event;
  Extras found;
  SetEmpty(read);
  bool any = false;
  JsonScan::Document doc;
  JsonScan::Object root;
  if (!scan.Open(moduleData, doc) || !JsonScan::Root(doc, root)) return false;
  const std::vector<EventField>& fields = Fields();
  const bool clean = JsonScan::Members(
      root, FieldKeys(),
      [&](int position, EventValue& value) {
        any = true;
        return ReadField(fields[static_cast<std::size_t>(position)], value, read, found);
      },
      [&](std::string_view, EventValue& value) {
        // An unknown key is not stored, but its value is still checked, so damage there fails the
        // read too. It also counts as content: a document with only unknown keys succeeds with
        // every table field empty.
        any = true;
        return JsonScan::Check(value);
      });
  // An empty document is the jsoncpp reading's to judge; text after the object both ignore.
  if (!clean || !any) return false;
  // The only place where the caller's objects change, after every way to fail has been passed.
  event = std::move(read);
  extras = std::move(found);
  return true;
}

}  // namespace Calendar
