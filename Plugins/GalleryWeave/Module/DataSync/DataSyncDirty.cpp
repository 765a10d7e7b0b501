// Dirty and synced local data: the two checks the window asks before a logout or an account
// switch, the full clean (every item folder and table) and the synced clean (only what the cloud
// already has).
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Module/DataSync/DataSync.h"
#include "Plugins/GalleryWeave/Module/DataSync/DataSyncPaging.h"
#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "base/IO/Directory.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"

namespace AlbumSpace {

namespace DataSyncDirtyDetail {

using DataSyncPaging::kLookupPage;
using DataSyncPaging::kPageLength;

// The smallest possible id, so that the first read of a sweep leaves out no row, whatever its _id.
constexpr long long kBeforeFirstId = std::numeric_limits<long long>::min();
constexpr int kCleanPage = 2000;
const char* const kThumbFolder = "thumb";

// An item batch-deleted by the user (user_status 5) is no unsynced change.
const char* const kDirtyItems =
    "((metaId = original_data) or (user_status > 0 and status != user_status) or user_action > 0) and "
    "(user_status is null or user_status != 5)";
const char* const kDirtyAlbums = "clientPathMode = 3 and (folderId = '' or userStatus > 0)";
// Not the exact opposite of kDirtyItems. An item with user_status 5 and status 3 is in neither
// set: it does not count as dirty, and the synced clean does not pick it up.
const char* const kSyncedItems =
    "not ((metaId=original_data) or (user_status > 0 and status!=user_status) or user_action>0)";
// Albums whose clientPathMode is a number other than 3 count as synced even with an empty
// folderId, which is why the sweep below handles that case.
const char* const kSyncedAlbums = "not (clientPathMode=3 and (folderId='' or userStatus > 0))";
const char* const kEachSaveDir = "GROUP BY save_dir";

// "/a//" becomes "/a", but a lone "/" is kept so that the root can still be recognised.
std::string Trimmed(const std::string& path) {
  std::string out = path;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Only a folder the engine set as an album folder goes whole: absolute, no "." or ".." element,
// its last element "Album", and neither the root nor the home folder.
bool IsAlbumSaveDir(const std::string& saveDir) {
  // "/data/u1/Album/" passes: trimmed, its elements are data, u1 and Album. "Album" fails for not
  // being absolute, and "/data/../Album" fails at its second element.
  const std::string path = Trimmed(saveDir);
  if (path.empty() || path.front() != '/' || path == "/") return false;
  std::size_t start = 1;
  std::string last;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    last = path.substr(start, end - start);
    if (last == "." || last == "..") return false;
    start = end + 1;
  }
  if (last != DataSync::kAlbumFolderName) return false;
  const char* home = std::getenv("HOME");
  // Both sides are trimmed, so a HOME of "/x/Album/" still protects "/x/Album". An unset or empty
  // HOME skips this test.
  return !(home && *home && Trimmed(home) == path);
}

}  // namespace DataSyncDirtyDetail

void DataSync::StopTransfers() {
  if (!syncCorrespond) return;
  syncCorrespond->StopDownloadThead();
  // The stop must stay in force until the wait below has returned; lifting it earlier could let a
  // running transfer go on and hold up the join.
  syncCorrespond->StopDownload(true);
  syncCorrespond->WaitForTheadTaskQuit();
  syncCorrespond->StopDownload(false);
}

bool DataSync::IsExistDirtyData() {
  using namespace DataSyncDirtyDetail;
  if (!syncDb) return false;
  // A check that cannot read counts as dirty: a clean-up then keeps what it cannot see.
  bool failed = false;
  std::vector<stAlbumFrontData> items;
  // One row is enough for the answer, so a single page is read. The flag tells an empty result
  // from a failed read, which both leave the list empty.
  syncDb->QueryFront(kDirtyItems, items, kLookupPage, kPageLength, std::string(), &failed);
  if (failed) {
    OLOG_ERROR("dirty meta check failed, taken as dirty");
    return true;
  }
  if (!items.empty()) {
    OLOG_INFO("is exist dirty meta data");
    return true;
  }
  std::vector<stAlbumFolderData> albums;
  syncDb->QueryFolder(kDirtyAlbums, albums, kLookupPage, kPageLength, &failed);
  if (failed) {
    OLOG_ERROR("dirty folder check failed, taken as dirty");
    return true;
  }
  if (!albums.empty()) {
    OLOG_INFO("is exist dirty folder data");
    return true;
  }
  return false;
}

bool DataSync::IsExistSyncedData() {
  using namespace DataSyncDirtyDetail;
  if (!syncDb) return false;
  std::vector<stAlbumFrontData> items;
  const bool hasItems = syncDb->QueryFront(kSyncedItems, items, kLookupPage, kPageLength, std::string());
  if (hasItems) OLOG_INFO(" is exist synced meta data");
  std::vector<stAlbumFolderData> albums;
  // Asked even when items were found, so that the log shows both answers.
  const bool hasAlbums = syncDb->QueryFolder(kSyncedAlbums, albums, kLookupPage, kPageLength);
  if (hasAlbums) OLOG_INFO(" is exist synced folder data");
  return hasItems || hasAlbums;
}

bool DataSync::CleanDataHandle() {
  using namespace DataSyncDirtyDetail;
  using SystemTool::IO::Directory;
  // Comes before any folder is deleted, so no transfer writes into a folder while it goes, and it
  // happens even when there is no store.
  StopTransfers();
  if (!syncDb) return false;
  std::vector<stAlbumFrontData> folders;
  // No condition, grouped by save_dir: one row stands for each distinct folder, not for each item.
  syncDb->QueryFront(std::string(), folders, kLookupPage, kPageLength, kEachSaveDir);
  for (const stAlbumFrontData& row : folders) {
    if (!IsAlbumSaveDir(row.save_dir)) {
      OLOG_ERROR(" save_dir[%s] is no album folder, left", row.save_dir);
      continue;
    }
    const std::string thumb = Directory::AddEnding(row.save_dir) + kThumbFolder;
    if (Directory::IsExisted(thumb)) Directory::Delete(thumb, true);
    if (Directory::IsExisted(row.save_dir)) Directory::Delete(row.save_dir, true);
  }
  const std::string dir = AlbumDir();
  // The current album folder may be among those just deleted, so it is made again before anything
  // needs it.
  if (!dir.empty() && !Directory::IsDirectory(dir)) Directory::Create(dir, true);
  if (!syncDb->DropTable()) {
    OLOG_ERROR(" DropTable faild");
    return false;
  }
  OLOG_INFO(" DropTable ok");
  if (!syncDb->CreateTable(0)) {
    OLOG_ERROR(" again CreateTable faild");
    return false;
  }
  OLOG_INFO(" again CreateTable ok");
  // Reached only with fresh tables in place. If dropping or creating them fails, the versions keep
  // their old values.
  SetLocalVersions(0, 0);
  return true;
}

bool DataSync::CleanSyncedDataHandle() {
  using namespace DataSyncDirtyDetail;
  // The result is true on each path, also when a sweep ended early; the log tells the difference.
  if (!syncDb) return true;
  // Both sweeps read after the last row seen and end at an empty page; a batch that fails ends
  // its sweep, so the same rows never come back for ever.
  long long after = kBeforeFirstId;
  for (;;) {
    std::vector<stAlbumFrontData> rows;
    bool failed = false;
    // Reading by id instead of page number matters because rows vanish between reads. With 5000
    // rows, once the first 2000 are deleted, a second page would start at the old row 4001 and
    // skip 2000 rows.
    syncDb->QueryFrontAfter(kSyncedItems, after, rows, kCleanPage, &failed);
    if (failed) {
      OLOG_ERROR(" synced meta not read, sweep ended");
      break;
    }
    if (rows.empty()) break;
    std::vector<std::string> statements;
    for (stAlbumFrontData& row : rows) {
      after = row._id;
      if (syncDb->IsExistLocal(row._id))
        statements.push_back("delete from AlbumLocal where front_id= " + std::to_string(row._id) + ";");
      // False removes the files alone; the rows go together in the batch below.
      DeleteOneData(row, false);
      statements.push_back("delete from AlbumFront where metaId= " + SystemTool::SqlText::Literal(row.metaId) + ";");
    }
    if (!syncDb->ExecBatchQuery(statements)) {
      OLOG_ERROR(" synced meta not deleted, sweep ended");
      break;
    }
  }

  // Albums come after items because an album goes only when no item refers to it. In the other
  // order, albums still holding synced items would be kept.
  after = kBeforeFirstId;
  for (;;) {
    std::vector<stAlbumFolderData> albums;
    bool failed = false;
    syncDb->QueryFolderAfter(kSyncedAlbums, after, albums, kCleanPage, &failed);
    if (failed) {
      OLOG_ERROR(" synced folders not read, sweep ended");
      break;
    }
    if (albums.empty()) break;
    std::vector<std::string> statements;
    for (const stAlbumFolderData& album : albums) {
      // Moves on for kept albums too; otherwise a page of them would be read again without end.
      after = album._id;
      const std::string remove = "delete from AlbumFolder where _id= " + std::to_string(album._id) + ";";
      // Looking up an empty folderId would find items that have no album id, not the items of this
      // album.
      if (album.folderId.empty()) {
        statements.push_back(remove);
        continue;
      }
      std::vector<stAlbumFrontData> items;
      bool itemsFailed = false;
      syncDb->QueryFront("folderId=" + SystemTool::SqlText::Literal(album.folderId), items, kLookupPage, kPageLength,
                         std::string(), &itemsFailed);
      // An unreadable item list is treated like a filled one, so items are not left without their
      // album.
      if (itemsFailed) {
        OLOG_ERROR(" items of folder_id[%lld] not read, album kept", album._id);
      } else if (items.empty()) {
        statements.push_back(remove);
      } else {
        OLOG_INFO(" folder_id[%lld]", album._id);
      }
    }
    // A page whose albums are all kept yields no statements; the sweep then simply reads on.
    if (!statements.empty() && !syncDb->ExecBatchQuery(statements)) {
      OLOG_ERROR(" synced folders not deleted, sweep ended");
      break;
    }
  }
  return true;
}

}  // namespace AlbumSpace
