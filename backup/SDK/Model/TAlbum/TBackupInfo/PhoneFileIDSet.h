#pragma once
// An ordered set of phone item ids; its size is what the progress counters mirror.
#include <cstdint>
#include <set>

namespace TBackup {

class PhoneFileIDSet {
 public:
  bool PushFileID(std::int64_t id, int& count);
  bool PopFileID(std::int64_t id, int& count);
  void Clear(int& count);
  bool Contains(std::int64_t id) const { return m_ids.count(id) > 0; }

 private:
  std::set<std::int64_t> m_ids;
};

}  // namespace TBackup
