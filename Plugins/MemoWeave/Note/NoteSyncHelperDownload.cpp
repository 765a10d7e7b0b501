// The download step of a pass: the cloud's changes after the local USN, paged in chunks and filed
// into the pairing lists.
#include <json/json.h>

#include <vector>

#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/Business/NoteBusinessClient.h"
#include "Plugins/MemoWeave/Note/Business/NoteNoteMsg.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteBookObject.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelper.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelperPrivate.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"

namespace SyncService {

namespace {

using SystemTool::IO::WriteJson;

// A reply without "updateCount" leaves this in place.
constexpr std::int64_t kNoCount = -1;

}  // namespace

// Tells whether a physically deleted element can be skipped because the local store has no row for
// it, which leaves nothing to delete.
bool NoteSyncHelperPrivate::DiscardPhysicalDeletedElement(const std::shared_ptr<IElement>& element) {
  if (!element || element->deleted != IElement::kDeletedGone) return false;
  // Starts as Update so that an element is dropped only if Exists reports Insert. Without a store
  // the element is kept.
  SQLOperatorType op = SQLOperatorType::Update;
  if (noteDB) noteDB->Exists(element, op);
  if (op != SQLOperatorType::Insert) return false;
  OLOG_WARN("element(%s) The local record does not exist and is deleted to -1", element->guid);
  return true;
}

// First collects every chunk, then files the elements: notebooks and notes into the pairing lists,
// tags and resources to their notes where one is found. A code is set only when fetching a tag or
// a resource fails; the other false returns leave it as the caller passed it.
bool NoteSyncHelperPrivate::GetCloudSyncData(std::int32_t& code) {
  const std::int64_t localUsn = accountHelper ? accountHelper->GetNoteUSN() : 0;
  // Nothing newer in the cloud counts as success, with the pairing lists untouched.
  // cloudUpdateCount has to be set before this call.
  if (localUsn >= cloudUpdateCount) return true;
  OLOG_INFO("localUSN:%lld cloudUSN:%lld", static_cast<long long>(localUsn),
            static_cast<long long>(cloudUpdateCount));
  if (!businessClient || !noteDB) return false;

  std::list<std::shared_ptr<IElement>> elements;
  std::int64_t afterUsn = localUsn;
  while (true) {
    // A stop during paging discards the chunks read so far. Nothing has been filed or written yet,
    // so the next pass can start again from the same local USN.
    if (!controlInfo || !controlInfo->IsSync()) return false;
    // Declared inside the loop so that each reply starts without a count; a value left from the
    // previous chunk would hide a reply that lacks one.
    std::int64_t updateCount = kNoCount;
    std::int64_t chunkHighUsn = kNoCount;
    if (!businessClient->SyncGetSyncChunk(BusinessClientModule::NoteSync, afterUsn, NoteControlInfo::maxEntries,
                                          updateCount, chunkHighUsn, &elements) ||
        updateCount == kNoCount) {
      OLOG_ERROR("SyncGetSyncChunk fail");
      return false;
    }
    // A chunk of removals and deletions only pages on like any other; the client refuses a high
    // USN that does not move past afterUsn, so the loop always advances.
    afterUsn = chunkHighUsn;
    // updateCount comes fresh with every chunk, so changes made in the cloud during paging are
    // still fetched. From local USN 100 with a count of 250, chunks ending at 200 and 250 take two
    // requests.
    if (chunkHighUsn >= updateCount) break;
  }

  Json::Value exdata(Json::objectValue);
  // A member that outlives the step, so it is reset here; at the end it decides whether a notice
  // is sent.
  cloudDataWritten = false;
  NoteDBModule* notes = noteDB.get();
  FileDBModule* files = fileDB.get();
  // The tag rows of the step go in as one transaction, also when a failed fetch ends it early.
  std::vector<std::shared_ptr<IElement>> tagRows;
  for (const auto& element : elements) {
    if (!element || DiscardPhysicalDeletedElement(element)) continue;
    switch (element->type) {
      case NoteElementType::Notebook:
        NoteBookObject::MatchingCloud(std::dynamic_pointer_cast<Notebook>(element), notebookObjects);
        break;
      case NoteElementType::Note: {
        auto note = std::dynamic_pointer_cast<Note>(element);
        if (!note) break;
        if (note->deleted == IElement::kDeletedLive)
          NoteBusinessClient::AsyncNoteGetContent(note);
        else if (note->deleted == IElement::kDeletedRecycled)
          businessClient->NoteGetContentandAttr(note);
        // A physically deleted note is paired just as it came in the chunk, with no content
        // request before it.
        NoteObject::MatchingCloudNote(note, noteObjects, notes, files);
        break;
      }
      case NoteElementType::Tag: {
        auto tag = std::dynamic_pointer_cast<Tag>(element);
        if (!tag) break;
        // The deletion is stored directly, without looking for a note to pair it with. Elements
        // with no local row were already skipped at the top of the loop.
        if (tag->deleted == IElement::kDeletedGone) {
          tagRows.push_back(tag);
          cloudDataWritten = true;
          SocketMsg::PushElementUI(exdata, NoteElementType::Tag, IElement::kDeletedGone, tag->guid);
          break;
        }
        if (tag->deleted == IElement::kDeletedRecycled && !businessClient->TagGet(tag)) {
          // The tag rows gathered so far are written before leaving, since the write after the
          // loop is not reached from here.
          WriteCloudElements(tagRows);
          code = NoteSyncHelper::kCodeTagFetchFailed;
          return false;
        }
        // A matched tag is left to its note's pairing and gets no row of its own here. Only a tag
        // without a note is stored directly and named in the notice.
        if (NoteObject::MatchingCloudTag(tag, noteObjects, notes, files)) break;
        OLOG_WARN("tag(%s) did not find Note", tag->guid);
        tagRows.push_back(tag);
        cloudDataWritten = true;
        SocketMsg::PushElementUI(exdata, NoteElementType::Tag, tag->deleted, tag->guid);
        break;
      }
      case NoteElementType::Resource: {
        auto resource = std::dynamic_pointer_cast<Resource>(element);
        if (!resource) break;
        if (resource->deleted == IElement::kDeletedRecycled) {
          if (!businessClient->ResourceGet(resource)) {
            WriteCloudElements(tagRows);
            code = NoteSyncHelper::kCodeResourceFetchFailed;
            return false;
          }
          break;
        }
        if (NoteObject::MatchingCloudResource(resource, noteObjects, notes, files)) break;
        OLOG_WARN("resource(%s) did not find Note", resource->guid);
        cloudDataWritten = true;
        SocketMsg::PushElementUI(exdata, NoteElementType::Resource, resource->deleted, resource->guid);
        break;
      }
      default:
        break;
    }
  }
  WriteCloudElements(tagRows);
  if (cloudDataWritten) {
    // This step doesn't advance the local USN itself, so the notice carries the count as the
    // account helper holds it now, not the high USN of the last chunk.
    exdata["lastUpdateCount"] = static_cast<Json::Int64>(accountHelper ? accountHelper->GetNoteUSN() : 0);
    SocketMsg msg;
    msg.Init(NoteNoteMsg::NOTE_DATA_CHANGE, SystemTool::IO::WriteJson(exdata), std::vector<std::string>(), SocketMsg::kBlank, SocketMsg::kResCodeOk);
    if (controlInfo) controlInfo->SendMsg(msg.GetString(), false);
  }
  return true;
}

}  // namespace SyncService
