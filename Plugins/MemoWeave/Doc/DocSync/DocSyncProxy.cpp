/*
 * Feeds a sync pass with local work and keeps the Document and File rows in step with the files on
 * disk. Guids and upload messages collect in two caches guarded by m_mutex, and GetLocalSyncData
 * drains them into the pass's lists next to the dirty rows. Around that, synced documents are
 * cleared, failed uploads get new guids, and rows left by failed transfers are put back into the
 * caches for another poll. The handlers are raw pointers taken from the bound DocSync, so Init has
 * to run after that object has built them.
 */
#include "Plugins/MemoWeave/Doc/DocSync/DocSyncProxy.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <Poco/Path.h>
#include <Poco/String.h>

#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocDBHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocUtil.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Doc/DocPool/DownloadDoc.h"
#include "Plugins/MemoWeave/Doc/DocPool/UploadDoc.h"
#include "Plugins/MemoWeave/Doc/DocBusiness/DocBServerWorker.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSync.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocToFrame.h"
#include "Plugins/MemoWeave/Doc/DocSyncParam.h"
#include "Plugins/MemoWeave/Doc/DocWorker.h"
#include "base/PocoCommon.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"

namespace SyncService {

namespace {

namespace fs = std::filesystem;
using SystemTool::SqlText::Literal;

// A row set aside as invalid: never sent, never cleared as synced.
constexpr int kSetAsideStatus = 10;
// ReadStatus gives the same value for an empty text, so a row without a stored status counts as
// settled.
constexpr int kSettledStatus = 0;

// The local action a cached upload message stands for; 0 for any other id.
int LocalActionOf(NOTE_DOC_MSG id) {
  switch (id) {
    case UPLOAD_ADD: return 1;
    case UPLOAD_MODIFY: return 2;
    case UPLOAD_LOGIC_DELETE: return 3;
    case UPLOAD_PHYSCIS_DELETE: return 4;
    case LOCAL_FILE_CONTENT_MODIFY: return 5;
    default: return 0;
  }
}

bool InList(const std::list<std::shared_ptr<Document>>& list, const std::string& guid) {
  for (const std::shared_ptr<Document>& d : list)
    if (d && d->guid == guid) return true;
  return false;
}

// The stored status as an integer; false for a text that is none.
bool ReadStatus(const std::string& text, long& status) {
  if (text.empty()) {
    status = 0;
    return true;
  }
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old value would make a
  // good number look bad.
  errno = 0;
  status = std::strtol(text.c_str(), &end, 10);
  // The whole text has to be used up: "12" passes, while "12x" stops at the x and a lone blank
  // converts nothing, so both are refused.
  return errno == 0 && end && *end == '\0';
}

bool IsRegularFile(const std::string& path) {
  // The error_code overload makes a path that cannot be examined count as absent instead of
  // throwing.
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

}  // namespace

DocSyncProxy& DocSyncProxy::instance() {
  static DocSyncProxy proxy;
  return proxy;
}

DocSyncProxy::DocSyncProxy() = default;
DocSyncProxy::~DocSyncProxy() = default;

bool DocSyncProxy::Init(DocSync* docSync) {
  // Only pointers are copied, and DocSync keeps owning what they point to. A null argument unbinds
  // all four, after which methods that need a handler log an error or take their fallback.
  m_docSync = docSync;
  m_docWorker = docSync ? docSync->m_docWorker : nullptr;
  m_uploadDoc = docSync ? docSync->m_uploadDoc.get() : nullptr;
  m_downloadDoc = docSync ? docSync->m_downloadDoc.get() : nullptr;
  return true;
}

bool DocSyncProxy::RepairCloudLogicDeleteData(std::list<std::shared_ptr<Document>>& cloudList) {
  if (!m_docSync || !m_docSync->m_bServerWorker) {
    OLOG_ERROR("no sync pass bound, recycle-bin records not completed");
    return false;
  }
  return m_docSync->m_bServerWorker->GetCloudDocInfos(cloudList, true);
}

void DocSyncProxy::NotifyUIRefresh(const std::string& guid) {
  if (!m_docSync || !m_docSync->m_docToFrame) {
    OLOG_ERROR("no sync pass bound, change of %s not shown", guid);
    return;
  }
  m_docSync->m_docToFrame->SendRefreshGuidUIMsg(guid);
}

bool DocSyncProxy::DeleteDbAndFile(const std::shared_ptr<Document>& document) {
  if (!document) return false;
  using SystemTool::SqlText::Literal;
  std::vector<std::vector<std::string>> rows;
  const std::string query = "select a.guid, b.guid, b.path from Document a join File b on a.fileID = b.guid where a.guid = " +
                            Literal(document->guid) + ";";
  if (!DocDBHelper::instance().QuerySql(query, rows)) return true;
  const std::vector<std::string>& row = rows.front();
  if (row.size() < 3) return false;
  // The rows go before the folder: if the batch fails, the file they name is still in place.
  const std::vector<std::string> batch = {"delete from Document where guid = " + Literal(row[0]) + ";",
                                          "delete from File where guid = " + Literal(row[1]) + ";"};
  if (!DocDBHelper::instance().BatExecSql(batch)) {
    OLOG_ERROR("rows of document %s not removed, its file stays", document->guid);
    return false;
  }
  // The removal job acts only below a store's document folder, so a stored path that leads
  // elsewhere removes nothing.
  const std::string folder = Poco::Path(row[2]).parent().toString();
  DocUtil::RemoveFileMsg(DocMgr_Msg(REMOVE_FILE, folder));
  return true;
}

bool DocSyncProxy::UploadDownload(const std::shared_ptr<Document>& document) {
  if (!document) return false;
  OLOG_INFO("Download file ,doc guid:%s", document->guid);
  // The object poses as a download while ModifyMsg fetches it and gets its upload status back
  // afterwards. If the fetch fails, the method returns before that, so the status still names a
  // download.
  document->localDataStatus = DOWNLOAD_MODIFY;
  // The local copy is the one being sent: fetching it back replaces nothing of the user's.
  document->settledAgainstLocal = true;
  if (!m_downloadDoc) {
    OLOG_ERROR("no download handler, doc guid:%s", document->guid);
    return false;
  }
  if (!m_downloadDoc->ModifyMsg(document)) return false;
  DocAccountHelper::instance().UpdateUserUSN();
  document->localDataStatus = UPLOAD_MODIFY;
  return true;
}

void DocSyncProxy::PostFileJob(const DocMgr_Msg& msg) {
  // With a worker bound, a copy is queued and the caller does not wait. Without one the job runs
  // at once in the caller's thread, where only the two removal ids are handled.
  if (m_docWorker) {
    m_docWorker->queue().Put(DocMgr_Msg(msg));
    return;
  }
  if (msg.msgID == REMOVE_FILE)
    DocUtil::RemoveFileMsg(msg);
  else if (msg.msgID == REMOVE_STORE_EMPTY_PATH)
    DocUtil::RemoveStoreEmptyPathMsg(msg);
}

bool DocSyncProxy::GetLocalSyncData(Doc_Sync_Request& request) {
  // The order decides who wins on duplicates: cloud records already in the list come before cached
  // downloads, and dirty rows before cached uploads, because the queue readers skip a guid their
  // list already holds.
  GetDownloadQueueData(request.cloudList);
  if (m_uploadDoc)
    m_uploadDoc->CheckDocTable(request.localList);
  else
    OLOG_ERROR("no upload handler, dirty rows not read");
  GetUploadQueueData(request.localList);
  return !request.cloudList.empty() || !request.localList.empty();
}

bool DocSyncProxy::GetDownloadQueueData(std::list<std::shared_ptr<Document>>& cloudList) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_downloadCache.empty()) return true;
  for (const std::string& guid : m_downloadCache) {
    if (InList(cloudList, guid)) {
      OLOG_INFO("guid %s is in list,continue", guid);
      continue;
    }
    if (!m_downloadDoc) {
      OLOG_ERROR("no download handler, guid %s not fetched again", guid);
      continue;
    }
    if (std::shared_ptr<Document> d = m_downloadDoc->GetDocObject(guid)) cloudList.push_back(d);
  }
  // Emptied as a whole, including guids that gave no document; those are offered again only once
  // something such as ResetFailedData adds them.
  m_downloadCache.clear();
  return true;
}

bool DocSyncProxy::GetUploadQueueData(std::list<std::shared_ptr<Document>>& localList) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_uploadCache.empty()) return true;
  // GetDocObject receives the bare row without column names, so the order of these columns has to
  // match what it reads.
  static const char* const kColumns =
      "a.guid, a.deleted, a.updateSequenceNum, a.createTime, a.updateTime, a.name, a.mime, a.documentKey, "
      "a.domainAddr, a.documentSize, a.fileID, a.isReady, a.localDataStatus";
  for (const DocMgr_Msg& msg : m_uploadCache) {
    // Also settles two cached messages for one document: the first in the cache's order is
    // appended, and the second is then found in the list and skipped.
    if (InList(localList, msg.content)) {
      OLOG_INFO("guid %s is in list,continue", msg.content);
      continue;
    }
    std::vector<std::vector<std::string>> rows;
    const std::string query = std::string("select ") + kColumns +
                              " from Document a join File b on a.fileID = b.guid where a.guid = " +
                              Literal(msg.content) + ";";
    if (!DocDBHelper::instance().QuerySql(query, rows) || rows.empty()) continue;
    if (!m_uploadDoc) {
      OLOG_ERROR("no upload handler, guid %s not sent", msg.content);
      continue;
    }
    std::shared_ptr<Document> d = m_uploadDoc->GetDocObject(rows.front());
    if (!d) continue;
    const int action = LocalActionOf(msg.msgID);
    if (action == 0) {
      OLOG_WARN("Unknown msgType %d ", static_cast<int>(msg.msgID));
      return false;
    }
    // The cached message overrides the action read from the row: LOCAL_FILE_CONTENT_MODIFY, for
    // instance, makes it 5 whatever the row held.
    d->localDataStatus = action;
    localList.push_back(d);
  }
  m_uploadCache.clear();
  return true;
}

void DocSyncProxy::AddToUploadQueue(const DocMgr_Msg& msg) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_uploadCache.insert(msg);
}

void DocSyncProxy::AddToDownloadQueue(const std::string& guid) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_downloadCache.insert(guid);
}

void DocSyncProxy::ClearQueue() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_uploadCache.clear();
  m_downloadCache.clear();
}

// Removes documents that need no more syncing, with their files. In the query, ifnull turns a
// missing status into 0, because in SQL a NULL compared by "not in" is not true and the row would
// drop out whatever the list holds.
bool DocSyncProxy::ClearFinishData() {
  // A failed upload rests with dirty 0 and its action: it is not synced and keeps its file.
  const std::string query =
      "select a.guid ,b.guid ,b.path from document a join file b on a.fileID = b.guid and a.dirty = 0 "
      "and ifnull(a.localDataStatus, 0) not in (" + std::to_string(kSetAsideStatus) + ", " +
      std::to_string(UPLOAD_NONE) + ", " + std::to_string(UPLOAD_ADD) + ", " + std::to_string(UPLOAD_MODIFY) + ", " +
      std::to_string(UPLOAD_LOGIC_DELETE) + ", " + std::to_string(UPLOAD_PHYSCIS_DELETE) + ", " +
      std::to_string(LOCAL_FILE_CONTENT_MODIFY) + ") ;";
  std::vector<std::vector<std::string>> rows;
  if (!DocDBHelper::instance().QuerySql(query, rows)) return true;
  std::vector<std::string> batch;
  std::vector<std::string> files;
  for (const std::vector<std::string>& row : rows) {
    if (row.size() < 3) continue;
    batch.push_back("delete from Document where guid = " + Literal(row[0]) + ";");
    batch.push_back("delete from File where guid = " + Literal(row[1]) + ";");
    files.push_back(row[2]);
  }
  // Rows first: a failed batch keeps the files its rows still name.
  if (!DocDBHelper::instance().BatExecSql(batch)) {
    OLOG_ERROR("synced documents not cleared, their files stay");
    return false;
  }
  for (const std::string& path : files) PostFileJob(DocMgr_Msg(REMOVE_FILE, path));
  // Posted after the file removals, so that the sweep of each store can find the folders they have
  // emptied.
  for (const std::string& store : NoteControlInfo::GetInstance()->GetUserAllStoreDirs())
    PostFileJob(DocMgr_Msg(REMOVE_STORE_EMPTY_PATH, store + "/Note/Document/"));
  return true;
}

bool DocSyncProxy::SetDirtyData() {
  // Runs before m_mutex is taken: whatever the comparison adds through AddToUploadQueue needs the
  // same mutex and would deadlock under it.
  if (m_docSync) m_docSync->ExecuteDocWatcher();
  std::lock_guard<std::mutex> lock(m_mutex);
  OLOG_INFO("Find upload cache queue dirty data :%d ", static_cast<int>(m_uploadCache.size()));
  if (m_uploadCache.empty()) return true;
  std::string in;
  for (const DocMgr_Msg& msg : m_uploadCache) in += (in.empty() ? "" : ",") + Literal(msg.content);
  // Moves the cached work from memory into the database, where it outlives the process. Only the
  // dirty mark is stored, not the action each message named.
  DocDBHelper::instance().ExecSql("update Document set dirty = 1 where guid in (" + in + ") ;");
  m_uploadCache.clear();
  return true;
}

bool DocSyncProxy::CleanDirtyData() {
  std::vector<std::vector<std::string>> rows;
  if (!DocDBHelper::instance().QuerySql("select guid from document where dirty = 1 ;", rows)) return true;
  std::list<std::string> guids;
  for (const std::vector<std::string>& row : rows)
    if (!row.empty()) guids.push_back(row[0]);
  // Dirty rows get the same treatment as failed uploads: a new guid and folder, unless they are
  // still adds.
  return ProcessDirtyData(guids);
}

// Turns documents that could not be sent into new ones with a fresh guid. For each, the new folder
// is made, the file moved, the rows updated and the old folder removed, in that order, so a failed
// move or update can be undone. A document that fails is skipped and the others go on.
bool DocSyncProxy::ProcessDirtyData(const std::list<std::string>& guids) {
  if (guids.empty()) return true;
  std::string in;
  for (const std::string& guid : guids) in += (in.empty() ? "" : ",") + Literal(guid);
  std::vector<std::vector<std::string>> rows;
  const std::string query =
      "select a.guid, b.guid, b.path, a.updateSequenceNum from Document a join File b on a.fileID = b.guid "
      "where a.guid in (" + in + ");";
  if (!DocDBHelper::instance().QuerySql(query, rows)) return true;
  OLOG_INFO("ProcessDirtyData size : %d", rows.size());
  for (const std::vector<std::string>& row : rows) {
    if (row.size() < 4) continue;
    const std::string& oldGuid = row[0];
    const std::string& fileGuid = row[1];
    const std::string& oldPath = row[2];
    // A blank sequence number means the document is still an add, so its guid can stay. The -1
    // written below is not blank, so a document renewed here gets another guid if it comes through
    // again.
    if (Poco::trim(row[3]).empty()) {
      OLOG_WARN("%s is add ,no need to update guid", oldGuid);
      continue;
    }
    const std::string newGuid = PocoCommon::CreateGUID();
    std::string store = NoteControlInfo::GetInstance()->GetDocumentAssets();
    if (!store.empty() && store.back() != '/') store += '/';
    const std::string newFolder = store + newGuid;
    // The file name is kept and only the guid folder changes: S/g1/a.txt becomes S/g2/a.txt.
    const std::string newPath = PocoCommon::FormatPathFile(newFolder + "/" + Poco::Path(oldPath).getFileName());
    if (!PocoCommon::CreateDir(newFolder)) {
      OLOG_WARN("create new path failed :%s ", newFolder);
      continue;
    }
    if (PocoCommon::FileIsOccupy(oldPath)) {
      OLOG_WARN("file is occupy :%s ,not process", oldPath);
      continue;
    }
    // A missing file is no failure: the move is skipped, and the rows still change to the new guid
    // and path.
    const bool hadFile = IsRegularFile(oldPath);
    if (hadFile && !PocoCommon::RenameFile(oldPath, newPath)) {
      OLOG_WARN("file not moved, document %s keeps its guid: %s", oldGuid, oldPath);
      PocoCommon::RemoveFile(newFolder);
      continue;
    }
    // Guid and path change in one batch because the path contains the guid. The File row keeps its
    // own guid, so the document's fileID still joins to it.
    const std::vector<std::string> batch = {
        "update Document set dirty = 1, updateSequenceNum = -1, guid = " + Literal(newGuid) +
            " where guid = " + Literal(oldGuid) + ";",
        "update File set path = " + Literal(newPath) + " where guid = " + Literal(fileGuid) + ";"};
    if (!DocDBHelper::instance().BatExecSql(batch)) {
      // The rows still name the old place: the file goes back there.
      if (hadFile && !PocoCommon::RenameFile(newPath, oldPath))
        OLOG_ERROR("file of document %s not moved back: %s", oldGuid, newPath);
      PocoCommon::RemoveFile(newFolder);
      continue;
    }
    // Only a document's own folder goes; the removal job refuses anything else.
    DocUtil::RemoveFileMsg(DocMgr_Msg(REMOVE_FILE, Poco::Path(oldPath).parent().toString()));
    OLOG_INFO("old to new guid update success , %s -> %s", oldGuid, newGuid);
  }
  return true;
}

// Puts documents left by failed transfers back into the caches and returns how many. Rows with
// deleted = 0 come only with a status in the download range, while recycle-bin rows come with any
// status and are sorted by it below.
std::size_t DocSyncProxy::ResetFailedData() {
  std::vector<std::vector<std::string>> rows;
  // A recycle-bin copy whose download failed is fetched again too; its count is already stored.
  DocDBHelper::instance().QuerySql(
      "select a.guid, b.path ,localDataStatus from Document a join file b on a.fileID = b.guid and (a.deleted = 1 "
      "or (a.deleted = 0 and localDataStatus between " + std::to_string(DOWNLOAD_NONE) + " and " +
          std::to_string(DOWNLOAD_PHYSCIS_DELETE) + ")) ; ",
      rows);
  std::size_t count = 0;
  for (const std::vector<std::string>& row : rows) {
    if (row.size() < 3) continue;
    long status = 0;
    if (!ReadStatus(row[2], status)) {
      OLOG_ERROR("document %s has an unreadable status, skipped", row[0]);
      continue;
    }
    const bool present = IsRegularFile(row[1]);
    // A download status is fetched again even if a file exists, and a settled row only if its file
    // is gone. A settled row with its file needs nothing, and an upload status without a file has
    // nothing to send, so neither is counted.
    if (DocUtil::IsDownloadMsg(static_cast<int>(status)) || (status == kSettledStatus && !present)) {
      AddToDownloadQueue(row[0]);
      ++count;
    } else if (status != kSettledStatus && present) {
      // The action the row holds: an add or a changed file must send the file again.
      const NOTE_DOC_MSG id = status == UPLOAD_ADD                   ? UPLOAD_ADD
                              : status == LOCAL_FILE_CONTENT_MODIFY ? LOCAL_FILE_CONTENT_MODIFY
                                                                      : UPLOAD_MODIFY;
      AddToUploadQueue(DocMgr_Msg(id, row[0]));
      ++count;
    }
  }
  // No m_mutex is held here, since the two add methods lock it for themselves. The poll is what
  // drains the refilled caches, so with nothing added none is queued.
  if (count > 0) {
    OLOG_INFO("need sync data size(normal):%d -- %d ", rows.size(), count);
    DocMgr_Msg poll(DOC_POLL_SYNC, std::string());
    if (m_docSync)
      m_docSync->AddToQueue(poll);
    else
      OLOG_ERROR("no sync pass bound, refilled caches wait for the next pass");
  }
  return count;
}

}  // namespace SyncService
