/*
 * Hands user edits and cloud modify tasks to task objects that live for one call, and answers the
 * album lookups those tasks need from the store. HighTaskExec passes itself to its task, while
 * ModifyTaskExec passes three callbacks that lead back into this class. Initialize has to run
 * first: until then the store pointer is null, and the lookups answer false or an empty string.
 */
#include "Plugins/GalleryWeave/Module/SyncDown/SyncDown.h"

#include <chrono>
#include <thread>

#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "Plugins/GalleryWeave/Module/SyncDown/CloudEditTask.h"
#include "Plugins/GalleryWeave/Module/SyncUp/CloudModifyTask.h"
#include "base/IO/Directory.h"
#include "base/LogHeader.h"
#include "base/SqlStatement.h"
#include "base/SqlText.h"

namespace AlbumSpace {

namespace {
const char* const kUpdateVersionByMetaId = "UPDATE AlbumFront SET version=? where metaId=?;";
}  // namespace

// Both pointers are borrowed and kept without a check, so a true result does not mean that db is
// set.
bool SyncDown::Initialize(ISyncController* controller, SyncDb* db) {
  m_controller = controller;
  m_db = db;
  return true;
}

void SyncDown::SleepMs(std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool SyncDown::HighTaskExec(stQueueItem* task) {
  return CloudEditTask(m_db, m_controller, *this, m_pollPause).Exec(task);
}

bool SyncDown::ModifyTaskExec(stQueueItem* task) {
  // The callbacks capture this, which is enough because the task holding them is a temporary that
  // ends with the return statement.
  CloudModifyTask::AlbumLookups lookups;
  lookups.fillMetaUpdate = [this](const stAlbumFrontData& item, stFileUpdateReq& req) {
    return FillMetaUpdate(item, req);
  };
  lookups.fillMetaUpdateAlbum = [this](const stAlbumFrontData& item, stFileUpdateReq& req) {
    FillMetaUpdateAlbum(item, req);
  };
  lookups.bucketDisplayName = [this](std::string& folderId) { return GetBucketDisplayName(folderId); };
  return CloudModifyTask(m_db, std::move(lookups)).Exec(task);
}

bool SyncDown::PerfectFolderId(std::string& path, std::int64_t recordId, std::string& folderId,
                               std::string& displayName) {
  if (!m_db) {
    OLOG_ERROR("syncDB is nullptr");
    return false;
  }
  // An album matches when its clientPath equals the folder part of path; if several match, the
  // first row is taken.
  const std::string folder = SystemTool::IO::Directory::GetDirBy(path);
  std::vector<stAlbumFolderData> albums;
  m_db->QueryFolder("clientPath=" + SystemTool::SqlText::Literal(folder), albums, kFirstPage, kPageRows);
  if (albums.empty()) {
    OLOG_ERROR("floder table no exist[%s]", folder);
    return false;
  }
  folderId = albums.front().folderId;
  displayName = albums.front().clientBucketDisplayName;
  // Only the key and the album id are filled in, so that the update touches nothing else the item
  // holds.
  stAlbumFrontData item;
  item._id = recordId;
  item.folderId = folderId;
  // An empty album id is not written: the row update skips empty texts.
  m_db->UpdateFront(item, false, true);
  OLOG_INFO(" floderId[%s]", folderId);
  return true;
}

// Empty text stands for three cases that callers cannot tell apart: no store, no such album, or an
// album without a name.
std::string SyncDown::GetBucketDisplayName(std::string& folderId) {
  if (!m_db) return std::string();
  std::vector<stAlbumFolderData> albums;
  m_db->QueryFolder("folderId=" + SystemTool::SqlText::Literal(folderId), albums, kFirstPage, kPageRows);
  return albums.empty() ? std::string() : albums.front().clientBucketDisplayName;
}

// False means that no write was tried, because the list was empty or the store was missing.
bool SyncDown::UpdateFrontVersion(std::vector<stMetaDataItem>& items) {
  if (items.empty()) {
    OLOG_WARN("empty");
    return false;
  }
  if (!m_db) {
    OLOG_ERROR("syncDB is nullptr");
    return false;
  }
  std::vector<SystemTool::SqlStatement> statements;
  statements.reserve(items.size());
  for (const auto& item : items) {
    statements.emplace_back(kUpdateVersionByMetaId);
    // Values bind in the order of the question marks, version first and metaId second; swapping
    // the calls would match the wrong column.
    statements.back().Int(static_cast<std::int64_t>(item.version)).Text(item.metaId);
  }
  // A failed batch is logged by the store; the versions then stay as they were.
  m_db->ExecBatchBound(statements);
  return true;
}

}  // namespace AlbumSpace
