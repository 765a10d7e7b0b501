/*
 * Backs up a group of shots as one object. The first item added fixes the phone id and the group
 * id, and Embrace then tells by that group id whether a further item belongs. PreBackup checks the
 * names before it places files, so a refused name leaves no shot half counted. Download tries the
 * shots one by one and succeeds only if none fails.
 */
#include "backup/SDK/Model/TAlbum/TPhoto/TBurst.h"

#include "base/LogHeader.h"
#include "base/SFormat.h"

namespace TBackup {

TBurst::TBurst(TAlbumDB* db, FileManager* fileManager, ThumbInfo* thumbInfo, BackInfoItemPool* itemPool,
               LocalFilePool* localFilePool)
    : BaseTPhoto(Burst, db, fileManager, thumbInfo, itemPool, localFilePool) {}

TBurst::~TBurst() = default;

bool TBurst::Embrace(BackInfoItemData* item) { return item && item->group_id == m_groupId; }

// Does not compare group ids itself, so the caller has to ask Embrace before adding a further
// item.
bool TBurst::Add(BackInfoItemData* item) {
  if (!item) {
    OLOG_ERROR("item == nullptr!");
    return false;
  }
  if (m_members.empty()) {
    m_phoneId = item->phone_id;
    m_groupId = item->group_id;
  }
  auto file = NewFile();
  file->phoneItem = item;
  m_members.push_back(std::move(file));
  return true;
}

bool TBurst::PreBackup(const Path& deviceFolder, const std::string& albumFolder, DirConfigInfo& names,
                       long long logicalGroupId, const std::string& logicalGroupName, std::string& errorMsg) {
  m_withThumb = false;
  m_needBackup = false;
  if (m_members.empty()) return true;
  // The order of Add decides the folder: if IMG_1.jpg came first, the shots share "IMG_1" plus
  // names.burst.
  const std::string folder = FileStem(m_members.front()->phoneItem->display_name) + names.burst;
  if (!NameUsable(logicalGroupName) || !NameUsable(folder)) return false;
  for (const auto& member : m_members)
    if (!NameUsable(member->phoneItem->display_name)) return false;
  const Path dir = PhotoFolder(deviceFolder, albumFolder, names);
  // Only the first shot is placed as the folder item, so one record per burst carries that mark.
  bool first = true;
  for (const auto& member : m_members) {
    const Path localPath = dir.Append(SFormat("{0}/{1}", folder, member->phoneItem->display_name));
    PlaceFile(member.get(), localPath, dir, first, false, logicalGroupId, logicalGroupName, errorMsg);
    first = false;
  }
  return true;
}

bool TBurst::Download(bool& downloaded, int& code, bool& skip, std::string& errorMsg) {
  downloaded = false;
  skip = false;
  bool allSaved = true;
  for (const auto& member : m_members) {
    if (!member) continue;
    if (member->Download(m_fileManager, code, errorMsg)) {
      if (m_needBackup) CountDownloaded(member.get(), false);
    } else {
      allSaved = false;
    }
  }
  // A burst with a missing shot stays pending; its saved shots keep their files and rows.
  downloaded = allSaved && m_needBackup;
  return allSaved;
}

bool TBurst::RemoveFile() {
  bool ok = true;
  // Carries on after a failure, so one file that cannot be removed does not keep the others on
  // disk.
  for (const auto& member : m_members)
    if (member && !member->RemoveWritten()) ok = false;
  return ok;
}

std::string TBurst::ToString() {
  std::string text = SFormat("burst photo {0}:", m_phoneId);
  for (const auto& member : m_members) text += " " + std::to_string(member->phoneItem->phone_id);
  return text;
}

}  // namespace TBackup
