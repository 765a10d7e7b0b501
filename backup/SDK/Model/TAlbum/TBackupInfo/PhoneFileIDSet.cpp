/*
 * Adds, removes and clears phone item ids, writing the set's new size into the caller's counter
 * each time, even when the id changed nothing.
 */
#include "backup/SDK/Model/TAlbum/TBackupInfo/PhoneFileIDSet.h"

namespace TBackup {

bool PhoneFileIDSet::PushFileID(std::int64_t id, int& count) {
  const bool added = m_ids.insert(id).second;
  count = static_cast<int>(m_ids.size());
  return added;
}

bool PhoneFileIDSet::PopFileID(std::int64_t id, int& count) {
  const bool removed = m_ids.erase(id) > 0;
  count = static_cast<int>(m_ids.size());
  return removed;
}

void PhoneFileIDSet::Clear(int& count) {
  m_ids.clear();
  count = 0;
}

}  // namespace TBackup
