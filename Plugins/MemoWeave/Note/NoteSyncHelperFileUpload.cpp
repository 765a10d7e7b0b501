/*
 * Sends the file behind a note resource to the cloud disk and counts failed uploads per guid.
 * UploadFile asks PreUpload first, stores the returned key and address in the resource, then
 * stops, sends the file whole or passes it to UploadFileParts, which sends numbered parts and
 * confirms them with their digests. Success is recorded in file->status. The failure counts sit in
 * blacklist, guarded by blacklistMutex; a note that reaches the limit is set aside in the
 * database.
 */
#include <limits>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "base/UploadPlanBuffer.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelperPrivate.h"
#include "base/CommonTool.h"
#include "base/ILibCurl.h"
#include "base/LogHeader.h"
#include "base/MsgName.h"

namespace SyncService {

namespace {

constexpr std::int32_t kFileUploaded = 3;
constexpr std::int32_t kNoteUploadsFailing = 100;
constexpr std::int32_t kWholeFileConfirmMode = 1;
constexpr int kPartAttempts = 3;
constexpr std::int32_t kPartRetryPauseMs = 100;
const char* const kConfirmPartIndex = "0";
const char* const kSpaceFullExdata = "2";
// The window is told of a full cloud space with the host's flag set.
constexpr bool kSpaceFullFlag = true;

// Closes an upload that the cloud disk answered with 25999 instead of taking it.
bool ConfirmWhole(CloudDiskClientModule& client, const std::shared_ptr<File>& file) {
  std::int64_t version = 0;
  bool resetPart = false;
  bool reset = false;
  return client.ConfirmUpload(file->metaId, kConfirmPartIndex, file->checkSum, file->checkSumVersion,
                              kWholeFileConfirmMode, version, resetPart, reset);
}

}  // namespace

bool NoteSyncHelperPrivate::UploadFile(const std::shared_ptr<File>& file, const std::shared_ptr<IElement>& resource,
                                       std::int32_t& code) {
  code = 0;
  if (!controlInfo || !controlInfo->IsSync()) return false;
  auto target = std::dynamic_pointer_cast<Resource>(resource);
  if (!file || !target || !cloudDiskClient) {
    OLOG_ERROR("UploadFile needs a file, its resource and the cloud-disk client");
    return false;
  }

  CloudDiskFileInfo info;
  if (!cloudDiskClient->PreUpload(file, info, code)) {
    OLOG_ERROR("PreUpload code:%d", code);
    if (code == CloudDiskClientModule::kCodeSpaceFull)
      controlInfo->SendMsg(SocketMsg::Formatting(CommonMsg::CLOUD_SPACE_FULL, kSpaceFullExdata,
                                                 std::vector<std::string>(), SocketMsg::kBlank, SocketMsg::kResCodeOk),
                           kSpaceFullFlag);
    return false;
  }
  // Stored before the upload decision, because a file that needs no upload takes the early return
  // below and its resource still needs the key and address.
  target->resourceKey = info.metaId;
  target->domainAddr = info.uploadUrl;
  if (!info.needUpload) {
    file->status = kFileUploaded;
    OLOG_INFO("you do not need to upload");
    return true;
  }
  if (!controlInfo->IsSync()) return false;

  std::int64_t version = 0;
  bool reset = false;
  // The thumbnail goes first. If the disk asks for confirmation and ConfirmWhole succeeds, the
  // file itself still follows; any other failure aborts the upload.
  if (info.thumbnail && info.thumbnail->shouldCreate &&
      !cloudDiskClient->ThumbUpload(file, version, reset, code)) {
    OLOG_ERROR("ThumbUpload fail, code:%d", code);
    if (code != CloudDiskClientModule::kCodeNeedConfirm || !ConfirmWhole(*cloudDiskClient, file)) {
      cloudDiskClient->AbortUpload(file, code);
      return false;
    }
  }

  if (info.needAsPart) return UploadFileParts(file, info.partSize, code);
  if (cloudDiskClient->Upload(file, version, reset, code)) {
    file->status = kFileUploaded;
    return true;
  }
  OLOG_ERROR("Upload fail, code:%d", code);
  // A request for confirmation is not yet a failure: if ConfirmWhole succeeds, the file counts as
  // uploaded, just as after a plain Upload.
  if (code == CloudDiskClientModule::kCodeNeedConfirm && ConfirmWhole(*cloudDiskClient, file)) {
    file->status = kFileUploaded;
    return true;
  }
  cloudDiskClient->AbortUpload(file, code);
  return false;
}

// Rounds the number of parts up: 10 bytes in parts of 4 give 2 plus 1 for the remainder, so 3,
// while 8 bytes give 2. An empty file gives true with a count of 0, so callers must test the
// result and not the count.
bool NoteSyncHelperPrivate::PlanFileParts(std::int64_t fileSize, std::int64_t partSize, std::int64_t& count) {
  count = 0;
  // A part is digested with a 32-bit length, and the plan indexes parts with an int.
  if (partSize <= 0 || partSize > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()) ||
      fileSize < 0)
    return false;
  const std::int64_t parts = fileSize / partSize + (fileSize % partSize > 0 ? 1 : 0);
  if (parts > static_cast<std::int64_t>(std::numeric_limits<int>::max())) return false;
  count = parts;
  return true;
}

// Takes count from PlanFileParts and an index from 0 to count - 1. The last part gets the rest: 10
// bytes in parts of 4 give 4, 4 and 10 - 2 * 4 = 2.
std::int64_t NoteSyncHelperPrivate::FilePartLength(std::int64_t fileSize, std::int64_t partSize, std::int64_t count,
                                                   std::int64_t index) {
  return index + 1 < count ? partSize : fileSize - (count - 1) * partSize;
}

bool NoteSyncHelperPrivate::UploadFileParts(const std::shared_ptr<File>& file, std::int64_t partSize,
                                            std::int32_t& code) {
  std::int64_t count = 0;
  if (!PlanFileParts(file->fileSize, partSize, count)) {
    OLOG_ERROR("no part plan for fileSize:%lld partSize:%lld, metaId:%s", file->fileSize, partSize, file->metaId);
    cloudDiskClient->AbortUpload(file, code);
    return false;
  }
  ILibCurl* curl = cloudDiskClient->GetCurl();
  if (!cipherLocker || !curl) {
    OLOG_ERROR("parts cannot be read and digested without the %s, metaId:%s",
               cipherLocker ? "transfer module" : "encryption module", file->metaId);
    cloudDiskClient->AbortUpload(file, code);
    return false;
  }

  stFileUploadInfo plan;
  plan.bPart = true;
  plan.llPartSize = partSize;
  plan.nPartIndex = 0;
  SystemTool::UploadPlanBuffer buffer(plan);
  // Gathered in part order, one digest per sent part, for the confirmation at the end; an empty
  // file sends no part and confirms an empty list.
  std::list<std::string> digests;
  const std::string path = Tool::GetRealPath(file->path);
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t length = FilePartLength(file->fileSize, partSize, count, i);
    // The narrowing holds because PlanFileParts refuses more parts than an int can index.
    plan.nPartIndex = static_cast<int>(i);
    std::string digest;
    bool sent = false;
    for (int attempt = 1; attempt <= kPartAttempts && !sent; ++attempt) {
      // A part that cannot be read (or digested) costs an attempt like a refused one.
      if (digest.empty()) {
        // Once the digest exists, later attempts skip this block and resend the buffer already
        // read; only a failed read or digest is repeated.
        if (!curl->CreateUploadInfo(path, &plan) || !plan.pSendBuf) {
          code = CloudDiskClientModule::kCodeLoadFailed;
        } else {
          digest = cipherLocker->Md5Buffer(plan.pSendBuf->pData, static_cast<std::uint32_t>(plan.nSendSize));
          SystemTool::CommonTool::MakeLower(digest);
          if (digest.empty()) code = CloudDiskClientModule::kCodeUnusable;
        }
      }
      if (!digest.empty()) {
        std::int64_t version = 0;
        bool reset = false;
        sent = cloudDiskClient->RangeUpload(file, plan, digest, length, version, reset, code);
      }
      if (!sent) {
        OLOG_ERROR("RangeUpload Fail, cout:%d", attempt);
        // The pause follows each failed attempt, the third included, so a part that is given up
        // has cost 3 * 100 = 300 ms of waiting.
        Tool::SleepMS(kPartRetryPauseMs);
      }
    }
    if (!sent) {
      OLOG_ERROR("RangeUpload Fail, metaId:%s", file->metaId);
      return false;
    }
    digests.push_back(digest);
    OLOG_INFO("upload succeesed, %d/%d", i + 1, count);
  }

  bool reset = false;
  if (cloudDiskClient->ConfirmRangeUpload(file, digests, reset, code)) {
    OLOG_INFO("uploading file succeesed,mateID:%s", file->metaId);
    file->status = kFileUploaded;
    return true;
  }
  OLOG_INFO("uploading file fialed,mateID:%s", file->metaId);
  cloudDiskClient->AbortUpload(file, code);
  return false;
}

void NoteSyncHelperPrivate::RemovefromBlacklist(const std::string& guid) {
  std::lock_guard<std::mutex> lock(blacklistMutex);
  blacklist.erase(guid);
}

// Counts one more failure for the pairing. From the limit on, each further call writes the
// set-aside status to the note's row again.
void NoteSyncHelperPrivate::AddtoBlacklist(const std::shared_ptr<NoteObject>& pairing) {
  if (!pairing) return;
  {
    std::lock_guard<std::mutex> lock(blacklistMutex);
    std::int32_t& count = blacklist[pairing->guid];
    // The count stops at the largest value, since overflowing a signed integer is undefined.
    if (count < std::numeric_limits<std::int32_t>::max()) ++count;
  }
  // The lock above has to be released by now: BlacklistLimitReached takes the same std::mutex,
  // which one thread must not lock twice.
  if (!BlacklistLimitReached(pairing->guid)) return;
  const std::string& noteGuid = pairing->localNote ? pairing->localNote->guid : pairing->guid;
  StepWrite({NoteDBModule::NoteSetLocalDataStatusSql(noteGuid, kNoteUploadsFailing)},
            "cannot set aside the note whose uploads keep failing:" + noteGuid);
}

// Forgets the failures of a guid only while they are below the limit; an entry that reached it
// stays until RemovefromBlacklist is called for it.
void NoteSyncHelperPrivate::ClearUploadFailures(const std::string& guid) {
  if (!BlacklistLimitReached(guid)) RemovefromBlacklist(guid);
}

// Uses find rather than [], so that asking about a guid creates no entry; a guid without one is
// below the limit.
bool NoteSyncHelperPrivate::BlacklistLimitReached(const std::string& guid) {
  std::lock_guard<std::mutex> lock(blacklistMutex);
  auto entry = blacklist.find(guid);
  return entry != blacklist.end() && entry->second >= kBlacklistLimit;
}

}  // namespace SyncService
