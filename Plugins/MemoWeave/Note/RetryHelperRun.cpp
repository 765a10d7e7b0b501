// The download thread of a retry pass and its progress callback.
#include <algorithm>

#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/ResourceObject.h"
#include "Plugins/MemoWeave/Note/RetryHelper.h"
#include "Plugins/MemoWeave/Note/RetryHelperPrivate.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

// Transfer figures this small are no figures yet.
constexpr double kNoFigure = 0.1;
constexpr int kFullPercent = 100;
constexpr int kDonePercent = 100;

}  // namespace

bool RetryHelperPrivate::HasThumbPath(const std::string& thumbPath) {
  return thumbPath.find_first_not_of(' ') != std::string::npos;
}

int DownLoadCallback(void* data, double total, double done) {
  return OLMAR_GUARD(0, [&] {
    auto* item = static_cast<ResourceObject*>(data);
    if (!item) return 0;
    int progress = 0;
    if (total > kNoFigure && done > kNoFigure) {
      // Compared as a double first: a figure past the total never overflows the integer.
      progress = static_cast<int>(std::min(done * kFullPercent / total, static_cast<double>(kFullPercent)));
      if (progress > 0) progress -= 1;
    }
    item->SetProgress(progress);
    return 0;
  });
}

void RetryHelperPrivate::Run() {
  // The list's membership does not change while the pass runs: read without the lock.
  for (PendingResource& pending : pendingResources) {
    ResourceObject* item = pending.object.get();
    auto fail = [&] {
      std::lock_guard<std::mutex> lock(listMutex);
      item->SetState(ResourceObject::kStateFailed);
      item->SetProgress(0);
    };
    if (item->GetState() == ResourceObject::kStateFailed) continue;
    if (!noteDB || !noteDB->GetResourceByResourceGUID(pending.guid, item->resource)) {
      OLOG_ERROR("Description Failed to query the local database. resource");
      fail();
      continue;
    }
    if (!fileDB || !fileDB->GetFileByFileGUID(item->resource->fileID, item->file)) {
      OLOG_ERROR("Description Failed to query the local database. file");
      fail();
      continue;
    }
    if (item->resource->deleted == IElement::kDeletedGone) {
      OLOG_WARN("resource(%s).deleted = -1", pending.guid);
      fail();
      continue;
    }
    {
      // Checked and set in one step: a cancel either comes before and the resource is skipped,
      // or after and its reply shows it working.
      std::lock_guard<std::mutex> lock(listMutex);
      if (item->GetState() == ResourceObject::kStateFailed) continue;
      item->SetState(ResourceObject::kStateWorking);
    }
    std::shared_ptr<File> file = item->file;
    file->ownerType = NoteElementType::Resource;
    std::int32_t code = 0;
    if (cloudDiskClient) cloudDiskClient->SetDownloadFunc(&DownLoadCallback, item);
    if (!cloudDiskClient || !cloudDiskClient->Download(file, code)) {
      OLOG_ERROR("Download fail");
      if (cloudDiskClient) cloudDiskClient->SetDownloadFunc(nullptr, nullptr);
      fail();
      continue;
    }
    if (file->metaType == kMetaTypeImage || file->metaType == kMetaVideo) {
      // The thumbnail reports through the same callback; the resource's progress stays.
      item->progressFrozen = true;
      if (!HasThumbPath(file->thumbPath) || !cloudDiskClient->GetThumb(file, code)) OLOG_ERROR("GetThumb fail");
    }
    // The object goes with the list at the end of the pass: the client keeps no pointer to it.
    cloudDiskClient->SetDownloadFunc(nullptr, nullptr);
    // The file is there now; the row says so, as after a sync pass that fetched it.
    if (!fileDB->FileSetStatus(file->guid, kFileDownloaded)) OLOG_ERROR("file status not stored:%s", file->guid);
    std::lock_guard<std::mutex> lock(listMutex);
    item->SetState(ResourceObject::kStateDone);
    item->progressFrozen = false;
    item->SetProgress(kDonePercent);
  }
  MakeWebSocketMsg();
}

}  // namespace SyncService
