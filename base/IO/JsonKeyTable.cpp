/*
 * Sorts the known keys into buckets by length when the table is built, so a lookup compares only
 * keys as long as the one asked for.
 */
#include "base/IO/JsonKeyTable.h"

#include <stdexcept>

namespace SystemTool {
namespace IO {

JsonKeyTable::JsonKeyTable(const std::vector<const char*>& keys) {
  if (keys.size() > kMaxKeys) throw std::invalid_argument("JsonKeyTable: too many keys");
  for (const char* key : keys) {
    const std::string_view name(key);
    if (name.size() > kMaxLength) throw std::invalid_argument("JsonKeyTable: key too long");
    // The entry views the caller's characters without copying them, so the key strings must
    // outlive the table.
    byLength_[name.size()].push_back(Entry{name, static_cast<int>(size_++)});
  }
}

int JsonKeyTable::Find(std::string_view key) const {
  if (key.size() > kMaxLength) return kUnknown;
  for (const Entry& entry : byLength_[key.size()])
    if (entry.key == key) return entry.position;
  return kUnknown;
}

}  // namespace IO
}  // namespace SystemTool
