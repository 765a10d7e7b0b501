/*
 * Reads a download reply into Sync fields by walking it once, level by level: envelope, "data"
 * object, lists, items, members. Each level hands its values down to the next, and a false from
 * any reader travels back up and ends the whole reading. A reader that returns true without
 * setting its field means something else: the value has no usable form, and the reading goes on.
 * Results gather in a local Reply, which reaches the caller only when everything succeeded.
 */
#include "Plugins/AgendaWeave/CalendarReplyScan.h"

#include "Plugins/AgendaWeave/Module/CalendarTool.h"
#include "base/CellParse.h"
#include "base/IO/JsonScan.h"

namespace {

using SystemTool::IO::JsonKeyTable;
using SystemTool::IO::JsonScan;
using ScanRead = JsonScan::Read;
using Value = JsonScan::Value;
using simdjson::ondemand::json_type;

// Asking for the type does not consume the value, so the caller can still read it afterwards.
bool ScanType(Value& value, json_type& type) { return value.type().get(type) == simdjson::SUCCESS; }

bool ScanObject(Value& value, JsonScan::Object& object) {
  json_type type;
  return ScanType(value, type) && type == json_type::object && value.get_object().get(object) == simdjson::SUCCESS;
}

// The readings of Calendar::Tool's Get*Json: a text, or a whole number within 64 bits; any other
// value leaves the field unset. False when the reading cannot vouch for jsoncpp's.
bool ScanText(Value& value, Calendar::Tool::OptText& out, std::string* asText = nullptr) {
  json_type type;
  if (!ScanType(value, type)) return false;
  if (type == json_type::string) {
    std::string text;
    if (JsonScan::String(value, text) != ScanRead::Set) return false;
    if (asText) *asText = text;
    out = std::move(text);
    return true;
  }
  // A whole number becomes its decimal text, 12 giving "12". A result that is neither Set nor
  // Unsure leaves out unset but still returns true.
  if (type == json_type::number) {
    std::int64_t number = 0;
    const ScanRead read = JsonScan::Int64(value, number);
    if (read == ScanRead::Set) out = std::to_string(number);
    return read != ScanRead::Unsure;
  }
  return JsonScan::Check(value);
}

// Numbers are taken directly, everything else by way of ScanText. asText is therefore filled only
// from a JSON string: guid "12" sets both the field and guidText, while guid 12 leaves guidText
// empty.
bool ScanInt64(Value& value, Calendar::Tool::OptInt64& out, std::string* asText = nullptr) {
  Calendar::Tool::OptText text;
  json_type type;
  if (!ScanType(value, type)) return false;
  if (type == json_type::number) {
    std::int64_t number = 0;
    const ScanRead read = JsonScan::Int64(value, number);
    if (read == ScanRead::Set) out = number;
    return read != ScanRead::Unsure;
  }
  if (!ScanText(value, text, asText)) return false;
  if (text) out = SystemTool::CellParse::ToInt64(*text);
  return true;
}

// A number is cut to 32 bits through unsigned types: 4294967297 becomes 1 and 2147483648 becomes
// -2147483648. A text goes through CellParse instead.
bool ScanInt32(Value& value, Calendar::Tool::OptInt& out) {
  json_type type;
  if (!ScanType(value, type)) return false;
  if (type == json_type::number) {
    std::int64_t number = 0;
    const ScanRead read = JsonScan::Int64(value, number);
    // A number keeps its low 32 bits, as Tool::GetInt32Json takes it.
    if (read == ScanRead::Set) out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(number)));
    return read != ScanRead::Unsure;
  }
  Calendar::Tool::OptText text;
  if (!ScanText(value, text)) return false;
  if (text) out = SystemTool::CellParse::ToInt32(*text);
  return true;
}

// The order must match ReplyItemKeys, because the position in that table is what ReadItem switches
// on: "status" is at position 5, as kReplyStatus is. A key added or moved in one place alone would
// fill the wrong field.
enum ReplyItemKey { kReplyGuid, kReplyCloudVersion, kReplyLocalVersion, kReplyLocalId, kReplyContentHash, kReplyStatus, kReplyDataClass, kReplyLastUpdate, kReplyModuleData };

const JsonKeyTable& ReplyItemKeys() {
  static const JsonKeyTable keys{"guid",        "cloudVersion", "localVersion", "localId",   "contentHash",
                                 "status",      "dataClass",    "lastUpdate",   "moduleData"};
  return keys;
}

bool ReadItem(Value& value, CalendarReplyScan::Item& item) {
  JsonScan::Object object;
  if (!ScanObject(value, object)) return false;
  Calendar::CalendarTableSync& f = item.fields;
  return JsonScan::Members(object, ReplyItemKeys(), [&](int position, Value& member) {
    switch (position) {
      case kReplyGuid: return ScanInt64(member, f.guid, &item.guidText);
      case kReplyCloudVersion: return ScanInt64(member, f.cloudVersion);
      case kReplyLocalVersion: return ScanText(member, f.localVersion);
      case kReplyLocalId: return ScanText(member, f.localId);
      case kReplyContentHash: return ScanText(member, f.contentHash);
      case kReplyStatus: return ScanInt32(member, f.status);
      case kReplyDataClass: return ScanInt32(member, f.dataClass);
      case kReplyLastUpdate: return ScanInt64(member, f.lastUpdate);
      case kReplyModuleData: return ScanText(member, f.moduleData);
      default: return false;
    }
  });
}

bool ReadList(Value& value, std::deque<CalendarReplyScan::Item>& items) {
  json_type type;
  JsonScan::Array array;
  if (!ScanType(value, type) || type != json_type::array || value.get_array().get(array) != simdjson::SUCCESS)
    return false;
  for (auto element : array) {
    Value entry;
    if (std::move(element).get(entry) != simdjson::SUCCESS) return false;
    // The item is read in place at the back of the deque. A failed read leaves it half filled,
    // which does no harm because Read then drops its whole local reply.
    items.emplace_back();
    if (!ReadItem(entry, items.back())) return false;
  }
  return true;
}

}  // namespace

CalendarReplyScan::CalendarReplyScan() : m_scan(std::make_unique<JsonScan>()) {}

// Defined here because the header only forward-declares JsonScan, and unique_ptr needs the
// complete type to delete it.
CalendarReplyScan::~CalendarReplyScan() = default;

bool CalendarReplyScan::Read(const std::string& text, Reply& out) {
  static const JsonKeyTable dataKeys{"cloudMaxVersion", "dataList"};
  // The position of a key here is the index into reply.lists, so this order is the one the header
  // promises and its count must equal kLists.
  static const JsonKeyTable listKeys{"addList", "updateList", "deleteList"};
  Reply reply;
  bool hasVersion = false;
  auto onData = [&](Value& data) {
    JsonScan::Object object;
    if (!ScanObject(data, object)) return false;
    return JsonScan::Members(object, dataKeys, [&](int position, Value& value) {
      if (position == 0) {
        std::string version;
        const ScanRead read = JsonScan::String(value, version);
        // A version that is no string, or a string without a leading integer, stays 0, yet still
        // counts as present through hasVersion.
        if (read == ScanRead::Set) reply.version = Calendar::Tool::LeadingInteger(version).value_or(0);
        hasVersion = true;
        return read != ScanRead::Unsure;
      }
      JsonScan::Object lists;
      if (!ScanObject(value, lists)) return false;
      return JsonScan::Members(lists, listKeys,
                               [&](int list, Value& items) { return ReadList(items, reply.lists[list]); });
    });
  };
  if (m_scan->Envelope(text, onData) != ScanRead::Set || !hasVersion) return false;
  out = std::move(reply);
  return true;
}
