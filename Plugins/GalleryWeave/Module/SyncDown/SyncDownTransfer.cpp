// Thumbnail and original downloads into each item's folder. Every path comes from a stored row
// that the cloud filled, so it is used only when it stays inside the item's save_dir; a failed
// download leaves the older file and no temporary file behind.
#include <filesystem>
#include <system_error>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/AlbumProtocol.h"
#include "Plugins/GalleryWeave/Common/AlbumStates.h"
#include "Plugins/GalleryWeave/Common/Tool.h"
#include "Plugins/GalleryWeave/Module/SyncDb/SyncDb.h"
#include "Plugins/GalleryWeave/Module/SyncDown/SyncDown.h"
#include "base/IO/Directory.h"
#include "base/IO/File.h"
#include "base/IO/PathElement.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"
#include "base/Sync/ISyncController.h"

// Records under the name of the task operation they serve.
#define DOWN_LOG(level, ...) OLOG_AT_IN(operation, level, OLMAR_EMPTY_STRING, false, __VA_ARGS__)

namespace AlbumSpace {

namespace downtransfer {
// Log levels of the records.

constexpr int kInfo = 2;
constexpr int kWarn = 3;
constexpr int kError = 4;
// Each attempt goes through DownloadOnce, which may itself call the client twice, so a thumbnail
// task makes at most four download calls.
constexpr int kThumbAttempts = 2;
constexpr int kDownloadMode = 0;
constexpr int kMiBShift = 20;
const char* const kTempPrefix = "/temp_";
const char* const kThumbOperation = "ThumbTaskExec";
const char* const kOriginalOperation = "OriginalTaskExec";

// The log formats use %lld, and std::int64_t is plain long on some platforms, so ids and sizes are
// converted first.
long long AsLongLong(std::int64_t value) { return static_cast<long long>(value); }

}  // namespace downtransfer


// Has to run before anything else in a task: Prepare and Fail use the task, its client and m_db
// without testing them. A missing controller is no reason to refuse, because Prepare tests it
// where it sends its message.
bool SyncDown::Refused(const char* operation, const stQueueItem* task) {
  if (!task) {
    DOWN_LOG(downtransfer::kError, "item is nullptr");
    return true;
  }
  if (!task->cloudClient) {
    DOWN_LOG(downtransfer::kError, "HttpReq empty id[%lld]", downtransfer::AsLongLong(task->recordId));
    return true;
  }
  if (!m_db) {
    DOWN_LOG(downtransfer::kError, "syncDB is nullptr");
    return true;
  }
  return false;
}

// Fills out step by step, so that Fail can work with whatever was reached. The label stays
// "undefined" until both rows are read, and tempPath stays empty until the last step, so an early
// failure has no temporary file to delete.
bool SyncDown::Prepare(const char* operation, stQueueItem& task, bool original, Prepared& out) {
  const long long id = downtransfer::AsLongLong(task.recordId);
  if (task.cloudClient->SetStsTokenBean(false) < 0) {
    DOWN_LOG(downtransfer::kError, "set sts token fail");
    return false;
  }
  std::vector<stAlbumFrontData> fronts;
  m_db->QueryFrontById(id, fronts, kFirstPage, kPageRows);
  if (fronts.empty()) {
    DOWN_LOG(downtransfer::kError, "not found in table AlbumFront. frontId %lld", id);
    return false;
  }
  std::vector<stAlbumLocalData> locals;
  m_db->QueryLocalByFrontId(id, locals, kFirstPage, kPageRows);
  if (locals.empty()) {
    DOWN_LOG(downtransfer::kError, "not found int table AlbumLocal. frontId %lld", id);
    return false;
  }
  out.front = fronts.front();
  out.local = locals.front();
  out.label = out.front.metaId;
  // The shift drops the fraction: 31457280 bytes log as 30M, and 20971521 bytes, the first size
  // above the limit, as 20M.
  if (original && out.front.totalSize > kLargeFileLogBytes)
    DOWN_LOG(downtransfer::kInfo, "metaID:%s name:%s size:%lldM", out.front.metaId, out.front.fileName,
             downtransfer::AsLongLong(out.front.totalSize >> downtransfer::kMiBShift));

  // The stored path is the cloud's text: it must name a file strictly inside save_dir.
  const std::string& stored = original ? out.front.original_data : out.front.thumb_data;
  std::string finalPath;
  const std::size_t slash = stored.rfind('/');
  // Besides a path that leaves save_dir, this refuses text that names no file: "a.jpg" has no
  // slash, and "/Camera/" has nothing after its last one.
  if (!SystemTool::IO::JoinInsideFolder(out.front.save_dir, stored, finalPath) || slash == std::string::npos ||
      slash + 1 == stored.size()) {
    DOWN_LOG(downtransfer::kError, "refused the stored path of front_id[%lld]", id);
    return false;
  }
  out.finalPath = finalPath;
  out.folder = SystemTool::IO::Directory::GetDirBy(finalPath);
  out.fileName = finalPath.substr(finalPath.rfind('/') + 1);

  // The space query below asks about this folder, so it is created beforehand if missing. A
  // failure here is only logged; the Create after the space check decides.
  if (!SystemTool::IO::Directory::IsExisted(out.folder)) {
    DOWN_LOG(downtransfer::kWarn, "folder %s does not exist", out.folder);
    if (!SystemTool::IO::Directory::Create(out.folder, true))
      DOWN_LOG(downtransfer::kError, "description Failed to create folder %s", out.folder);
  }
  // Starting from zero means that a query which fills nothing in counts as a full disk for any
  // file with a size above zero.
  unsigned long long total = 0;
  unsigned long long free = 0;
  unsigned long long available = 0;
  SystemTool::IO::Directory::GetDiskSpace(out.folder, total, free, available);
  // Thumbnails are measured against the same totalSize as originals. A negative size would turn
  // into a huge unsigned number and end as a full disk.
  const auto needed = static_cast<unsigned long long>(out.front.totalSize);
  // Free space exactly equal to the size passes.
  if (free < needed) {
    const std::string msg = Tool::BuildMsg(AlbumMsg::DISK_SPACE_FULL);
    if (m_controller) m_controller->SendMsg(msg, false, false);
    DOWN_LOG(downtransfer::kError, "the local disk space is full %lld %lld", static_cast<long long>(free),
             downtransfer::AsLongLong(out.front.totalSize));
    return false;
  }
  if (!SystemTool::IO::Directory::Create(out.folder, true)) {
    DOWN_LOG(downtransfer::kError, "failed to create folder %s", out.folder);
    return false;
  }
  // Beside the final file, so the checked download is renamed within one folder.
  out.tempPath = out.folder + downtransfer::kTempPrefix + out.fileName;
  return true;
}

// Returns false in every case, so callers can return its result directly. The temporary file goes
// first, then the try is counted in the task and, where allowed, in the AlbumLocal row.
bool SyncDown::Fail(const char* operation, stQueueItem& task, const Prepared& prepared, bool withTimes) {
  if (!prepared.tempPath.empty() && SystemTool::IO::File::IsExisted(prepared.tempPath))
    SystemTool::IO::File::Delete(prepared.tempPath);
  const int before = task.renewTimes;
  task.renewTimes = before + 1;
  // A negative count moves on in the task only: 2 is stored as 3, while -1 becomes 0 and the row
  // is not written.
  if (before >= 0) {
    stAlbumLocalData row;
    row.front_id = task.recordId;
    row.renew_times = task.renewTimes;
    m_db->UpdateLocal(row);
  }
  if (withTimes)
    DOWN_LOG(downtransfer::kError, "front_id[%lld] metaID[%s] faild Times[%d]", downtransfer::AsLongLong(task.recordId), prepared.label,
             task.renewTimes);
  else
    DOWN_LOG(downtransfer::kError, "front_id[%lld] metaID[%s] faild", downtransfer::AsLongLong(task.recordId), prepared.label);
  return false;
}

// The caller sets the marks that its kind of download clears; this adds the key and writes the
// row, so a thumbnail does not clear the mark of an original.
void SyncDown::Succeed(const char* operation, const stQueueItem& task, stAlbumLocalData& row,
                       const Prepared& prepared) {
  row.front_id = task.recordId;
  m_db->UpdateLocal(row);
  DOWN_LOG(downtransfer::kInfo, "front_id[%lld] metaID[%s] ok", downtransfer::AsLongLong(task.recordId), prepared.label);
}

// Second chance for an original after DownloadFile returned false. It applies only when there is
// no md5 to compare, the size is known, nobody stopped the download and the server code is 0, so
// that the byte count is the one remaining check.
bool SyncDown::PromoteBySize(const char* operation, stQueueItem& task, const Prepared& prepared) {
  AlbumHttpReq& client = *task.cloudClient;
  const std::int64_t expected = prepared.front.totalSize;
  if (!prepared.local.md5.empty() || expected <= 0 || client.IsStopDownload() || client.GetServerCode() != 0)
    return false;
  std::error_code ec;
  // The overload with an error code does not throw when the file is missing; ec is tested first
  // because the returned size means nothing then.
  const auto size = std::filesystem::file_size(prepared.tempPath, ec);
  // With 1000 bytes expected, a file of 999 is turned down here, and Fail later deletes it.
  if (ec || static_cast<std::int64_t>(size) != expected) return false;
  if (!SystemTool::IO::File::Rename(prepared.tempPath, prepared.finalPath)) {
    DOWN_LOG(downtransfer::kError, "cannot move the download of front_id[%lld] into place", downtransfer::AsLongLong(task.recordId));
    return false;
  }
  return true;
}

// Only originals pass on their md5 and size and may be promoted by size; for a thumbnail the
// client's answer is final.
bool SyncDown::Download(stQueueItem& task, const Prepared& prepared, bool original) {
  AlbumHttpReq& client = *task.cloudClient;
  const stAlbumFrontData& front = prepared.front;
  if (!original)
    return client.DownloadThumb(prepared.local.data_url, front.metaId, kThumbWidth, kThumbHeight, downtransfer::kDownloadMode,
                                prepared.finalPath, prepared.tempPath);
  const bool ok = client.DownloadFile(prepared.local.data_url, 0, front.metaId, downtransfer::kDownloadMode, prepared.finalPath,
                                      prepared.tempPath, prepared.local.md5,
                                      static_cast<unsigned long long>(front.totalSize));
  // PromoteBySize reads the stop flag and server code left by the call just made, so no other
  // request may come between the two.
  return ok || PromoteBySize(downtransfer::kOriginalOperation, task, prepared);
}

bool SyncDown::DownloadOnce(const char* operation, stQueueItem& task, const Prepared& prepared, bool original) {
  bool ok = Download(task, prepared, original);
  // The server code is looked at before ok, so even a download reported as good is repeated when
  // the code says the token expired.
  if (task.cloudClient->GetServerCode() != AlbumHttpReq::kCodeStsExpired) return ok;
  // Prepare asked for the token with false; this asks with true because the storage has just
  // refused the one in use. The result is not tested here, since the server code of the second
  // download settles the outcome.
  task.cloudClient->SetStsTokenBean(true);
  ok = Download(task, prepared, original);
  if (task.cloudClient->GetServerCode() == AlbumHttpReq::kCodeStsExpired) {
    DOWN_LOG(downtransfer::kError, "server code 20006");
    return false;
  }
  return ok;
}

// Runs Refused, Prepare, the download rounds and then Succeed; a failure after Refused goes
// through Fail, which counts one try however many rounds were made.
bool SyncDown::ThumbTaskExec(stQueueItem* task) {
  const char* const operation = downtransfer::kThumbOperation;
  if (Refused(operation, task)) return false;
  Prepared prepared;
  if (!Prepare(operation, *task, false, prepared)) return Fail(operation, *task, prepared, false);
  bool ok = false;
  for (int attempt = 0; attempt < downtransfer::kThumbAttempts && !ok; ++attempt) {
    ok = DownloadOnce(operation, *task, prepared, false);
    // An expired login fails every further request and would tell the window once more.
    const int code = task->cloudClient->GetServerCode();
    if (code == AlbumHttpReq::kCodeTokenExpired || code == AlbumHttpReq::kCodeUnauthorized) break;
  }
  if (!ok) return Fail(operation, *task, prepared, false);
  AlbumProtocol::getInstance().PushNewTask(prepared.front);
  // Clears the two marks that scheduled the item. The mark for the original is left to
  // OriginalBody.
  stAlbumLocalData row;
  row.schedule_task = kScheduleNone;
  row.updated_task = kUpdatedNone;
  Succeed(operation, *task, row, prepared);
  return true;
}

// Copies a finished original to the folder the user chose. Problems are only logged and nothing is
// returned, so a failed copy does not turn the finished download into a failure.
void SyncDown::SaveAs(const std::string& source, const std::string& folder, const std::string& fileName) {
  const char* const operation = downtransfer::kOriginalOperation;
  if (folder.empty()) {
    // A bare file name would land in whatever folder the process happens to be in.
    DOWN_LOG(downtransfer::kError, "SAVE_AS [%s] copy[%d]", fileName, 0);
    return;
  }
  // A slash is added only when missing: "D:/out" and "D:/out/" both give "D:/out/a.jpg".
  const std::string target = folder + (folder.back() == '/' ? "" : "/") + fileName;
  if (SystemTool::IO::File::Copy(source, target, true))
    DOWN_LOG(downtransfer::kInfo, "SAVE_AS [%s] copy[%d]", target, 1);
  else
    DOWN_LOG(downtransfer::kError, "SAVE_AS [%s] copy[%d]", target, 0);
}

// Blocks until no other run holds the record, then takes it. Test and insert happen under one
// lock, so two threads cannot both get the same id. Each Claim needs one Release.
bool SyncDown::Claim(std::int64_t recordId) {
  std::unique_lock<std::mutex> lock(m_claimMutex);
  bool waited = false;
  // A loop rather than a single test, because a wake-up may be spurious or belong to another
  // record's release, and another waiter may have taken the id first.
  while (m_claimed.count(recordId)) {
    waited = true;
    m_claimFreed.wait(lock);
  }
  m_claimed.insert(recordId);
  return waited;
}

void SyncDown::Release(std::int64_t recordId) {
  {
    std::lock_guard<std::mutex> lock(m_claimMutex);
    m_claimed.erase(recordId);
  }
  // Waiters for different records share one condition variable. Waking just one could pick a
  // thread that waits for another id and leave the right one asleep.
  m_claimFreed.notify_all();
}

// Holds the record's claim around OriginalBody. Refused comes first because the claim needs the
// task's recordId.
bool SyncDown::OriginalTaskExec(stQueueItem* task, const TaskRequestReader& request) {
  if (Refused(downtransfer::kOriginalOperation, task)) return false;
  const bool waited = Claim(task->recordId);
  bool ok = false;
  // Without the release on an exception the id would stay in m_claimed, and the next run for this
  // record would wait forever.
  try {
    ok = OriginalBody(*task, request, waited);
  } catch (...) {
    Release(task->recordId);
    throw;
  }
  Release(task->recordId);
  return ok;
}

// Runs with the claim held, and Prepare reads the rows only then, so a run that waited sees what
// the earlier one wrote. It skips the download only if the original mark is cleared and the file
// exists; when the earlier run failed to get that far, it downloads the file itself.
bool SyncDown::OriginalBody(stQueueItem& task, const TaskRequestReader& request, bool waited) {
  const char* const operation = downtransfer::kOriginalOperation;
  Prepared prepared;
  if (!Prepare(operation, task, true, prepared)) return Fail(operation, task, prepared, true);
  // The other thread has just brought this original in: nothing to fetch again.
  const bool inPlace = waited && prepared.local.original_task == kOriginalNone &&
                       SystemTool::IO::File::IsExisted(prepared.finalPath);
  if (inPlace)
    DOWN_LOG(downtransfer::kInfo, "front_id[%lld] original already in place", downtransfer::AsLongLong(task.recordId));
  else if (!DownloadOnce(operation, task, prepared, true))
    return Fail(operation, task, prepared, true);
  // Read only now: a request attached during the download still gets its copy.
  stTaskRequest now;
  // Without a reader, the command and folder come from the task as it was queued.
  if (request) {
    now = request();
  } else {
    now.cmd = task.cmd;
    now.exdata = task.exdata;
  }
  // For SAVE_AS, exdata is the target folder. The copy is taken from finalPath, so it must come
  // after the download or the in-place check.
  if (now.cmd == AlbumMsg::SAVE_AS) SaveAs(prepared.finalPath, now.exdata, prepared.fileName);
  stAlbumLocalData row;
  row.original_task = kOriginalNone;
  // Success wipes the count of earlier failures that Fail stored.
  row.renew_times = 0;
  Succeed(operation, task, row, prepared);
  return true;
}

}  // namespace AlbumSpace

#undef DOWN_LOG
