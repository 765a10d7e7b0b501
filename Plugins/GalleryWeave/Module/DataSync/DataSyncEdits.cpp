// The window's edits as the engine takes them: placeholders until the edit tasks land.
#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"

namespace AlbumSpace {

bool DataSync::ExcuteHighTask(long long, std::string, long long, std::string&) { return false; }
bool DataSync::ExcuteBatchTask(long long, std::string, std::vector<std::int64_t>&, std::string&) { return false; }
void DataSync::AlbumOffNotify(std::string, long long) {}
bool DataSync::IsNeedDownloadOriginal(long long) { return true; }
void DataSync::SetUpdating() {}
bool DataSync::GetDeleteReport() { return false; }
bool DataSync::SyncGroupId(long long, const std::string&, long long, int, const std::string&, int, long long) {
  return true;
}
bool DataSync::GetSyncGroupIdSql(long long, const std::string&, long long, int, const std::string&, int,
                                 std::vector<std::string>&, std::vector<std::int64_t>&) {
  return true;
}
bool DataSync::ExeBatchDeleteTask(std::string, std::vector<std::int64_t>&, std::string&, std::vector<std::int64_t>&) {
  return true;
}
bool DataSync::DeleteAlbum(long long) { return true; }
bool DataSync::RenameAlbum(long long) { return true; }

}  // namespace AlbumSpace
