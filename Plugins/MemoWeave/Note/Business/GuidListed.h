#pragma once
// Whether a list of elements or pairings holds one with a given guid; the reply readers use it to
// keep an element from being added twice.
#include <list>
#include <memory>
#include <string>

namespace SyncService {

template <typename T>
bool GuidListed(const std::list<std::shared_ptr<T>>& list, const std::string& guid) {
  for (const auto& item : list)
    if (item && item->guid == guid) return true;
  return false;
}

}  // namespace SyncService
