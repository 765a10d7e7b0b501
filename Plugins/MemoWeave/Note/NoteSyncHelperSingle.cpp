// Work on one note outside the regular pass: the window's request to bring a note up to date
// from the cloud, the retry of a note whose download failed, and the reset of the upload
// failure counts.
#include <json/json.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Note/Business/NoteBusinessClient.h"
#include "Plugins/MemoWeave/Note/Business/NoteNoteMsg.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelper.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelperPrivate.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

using SystemTool::IO::WriteJson;

// Status of the single-note reply.
constexpr std::int32_t kFetchFailed = -1;
constexpr std::int32_t kLocalUpToDate = 0;
constexpr std::int32_t kCloudNewer = 1;

// A pairing holding the cloud copy of the note fetched by guid, ready to be written locally; null
// when the fetch failed.
std::shared_ptr<NoteObject> FetchCloudCopy(NoteSyncHelperPrivate& d, const std::string& guid) {
  auto pairing = std::make_shared<NoteObject>();
  pairing->guid = guid;
  pairing->cloudNote = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
  if (!NoteBusinessClient::AsyncNoteGetContentAndItem(pairing.get())) return nullptr;
  pairing->InitCloud(pairing->cloudNote, d.noteDB.get(), d.fileDB.get());
  return pairing;
}

}  // namespace

void NoteSyncHelperPrivate::SendRelaySync(const std::string& guid, std::int32_t status) {
  // The guid enters as a JSON string, so that a quote or a backslash in it cannot break the text;
  // an ordinary guid reads exactly as it was given.
  const std::string exdata =
      "{ \"guid\": " + WriteJson(Json::Value(guid)) + ", \"status\":" + std::to_string(status) + " }";
  const std::string text =
      SocketMsg::Formatting(NoteNoteMsg::NOTE_RELAY_SYNC, exdata, std::vector<std::string>(), SocketMsg::kBlank, SocketMsg::kResCodeOk);
  if (controlInfo) controlInfo->SendMsg(text, false);
}

void NoteSyncHelper::NoteSyncSingle(const char* guid) {
  if (!guid) {
    OLOG_WARN("note.guid is null");
    return;
  }
  const std::string requested(guid);
  OLOG_INFO("sync single note:%s", requested);
  d->GetLocalLockandUnlockNote();
  bool locked = false;
  {
    std::lock_guard<std::mutex> lock(d->lockMutex);
    locked = std::find(d->lockedNoteGuids.begin(), d->lockedNoteGuids.end(), requested) != d->lockedNoteGuids.end();
  }
  if (locked) {
    OLOG_WARN("the specified note is locked");
    d->SendRelaySync(requested, kLocalUpToDate);
    return;
  }

  std::int32_t status = kFetchFailed;
  if (auto pairing = FetchCloudCopy(*d, requested)) {
    status = kLocalUpToDate;
    pairing->localNote = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
    if (d->noteDB) d->noteDB->GetNoteByNoteGUID(pairing->guid, pairing->localNote);
    const std::int64_t localUsn = pairing->localNote->updateSequenceNum;
    // The changed elements are not announced by this request; its reply says enough.
    SocketMsg dropped;
    d->CloudtoLocal(pairing, dropped);
    if (localUsn < pairing->cloudNote->updateSequenceNum) status = kCloudNewer;
  }
  d->SendRelaySync(requested, status);
}

void NoteSyncHelper::RetrySyncNote(const char* exdata) {
  if (!exdata) {
    OLOG_WARN("note.guid is null");
    return;
  }
  const std::string text(exdata);
  OLOG_INFO("retry sync note:%s", text);
  const std::shared_ptr<NoteObject> pairing = FetchCloudCopy(*d, text);
  const bool fetched = pairing != nullptr;
  if (fetched) {
    SocketMsg dropped;
    d->CloudtoLocal(pairing, dropped);
  }
  OLOG_INFO("ret:%s", fetched ? "true" : "false");
  // Replaces the content-failure mark the note writer left.
  if (fetched && d->noteDB) d->noteDB->NoteSetEx1(pairing->guid, kContentFetched);
  const std::string reply =
      SocketMsg::Formatting(NoteNoteMsg::RETRY_SYNC_NOTE, text, std::vector<std::string>(), SocketMsg::kBlank, SocketMsg::kResCodeOk);
  if (d->controlInfo) d->controlInfo->SendMsg(reply, false);
}

void NoteSyncHelper::ClearBlacklist() {
  std::lock_guard<std::mutex> lock(d->blacklistMutex);
  d->blacklist.clear();
}

}  // namespace SyncService
