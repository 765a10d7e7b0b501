/*
 * Fetches resource files again on request and tells the window how far they are. A request is
 * parsed into the shared pending list; one thread then downloads the entries while a second sends
 * their states and progress until the list is empty. Requests, Init and Stop take turns on
 * passMutex, but a cancel does not wait for it and so reaches a pass under way. Where both are
 * needed, messageMutex is taken before listMutex. Init has to come before the first request,
 * because it creates the tables and the client the download thread works with.
 */
#include "Plugins/MemoWeave/Note/RetryHelper.h"

#include <json/json.h>

#include <system_error>
#include <vector>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/ElementFactory.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/Business/NoteNoteMsg.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/ResourceObject.h"
#include "Plugins/MemoWeave/Note/RetryHelperPrivate.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/Sync/CommandReader.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

using Reader = SystemTool::CommandReader;

const char* const kResourcesKey = "resources";
const char* const kResCodeKey = "resCode";
const char* const kProgressKey = "progress";
}  // namespace

RetryHelperPrivate::RetryHelperPrivate(NoteControlInfo* control) : controlInfo(control) {}

RetryHelperPrivate::~RetryHelperPrivate() {
  OLMAR_GUARD_VOID([&] {
    std::lock_guard<std::mutex> pass(passMutex);
    JoinPass();
  });
}

// The order of the two joins is free, since the notification thread ends by itself once the
// download thread has emptied the list. A joined thread is no longer joinable, so a second call
// does nothing.
void RetryHelperPrivate::JoinPass() {
  if (downloadThread.joinable()) downloadThread.join();
  if (notifyThread.joinable()) notifyThread.join();
}

// Returns false only for text that does not parse. JSON without a "resources" array gives true and
// adds nothing, and an element without a guid is passed over: {"resources":[{"guid":"a"},{}]} adds
// one entry. Repeated guids are not merged.
bool RetryHelperPrivate::FormattingArg(const char* exdata) {
  const std::string text = exdata ? exdata : "";
  Json::Value root;
  if (!Reader::Parse(text, root)) {
    OLOG_ERROR("exdata is not a json:%s", text);
    return false;
  }
  const Json::Value* resources = Reader::Member(root, kResourcesKey);
  if (!resources || !resources->isArray()) return true;
  std::list<PendingResource> parsed;
  for (const Json::Value& element : *resources) {
    std::string guid;
    if (!Reader::GetString(element, kGuidKey, guid)) continue;
    PendingResource pending;
    pending.guid = guid;
    pending.object = std::make_unique<ResourceObject>();
    pending.object->resource = NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion);
    pending.object->resource->guid = guid;
    pending.object->file = ElementFactory::MakeNoteFile(NoteControlInfo::FileVersion);
    parsed.push_back(std::move(pending));
  }
  // Locked only for the splice, which adds the finished entries in one step: a cancel sees none of
  // the request or the whole of it.
  std::lock_guard<std::mutex> lock(listMutex);
  pendingResources.splice(pendingResources.end(), parsed);
  return true;
}

void RetryHelperPrivate::EndPass() {
  {
    std::lock_guard<std::mutex> lock(listMutex);
    pendingResources.clear();
  }
  running = false;
  listEmptied.notify_all();
}

void RetryHelperPrivate::RunPass() {
  OLMAR_GUARD_VOID([&] { Run(); });
  // Also after a failure inside Run: the notification thread ends only on an empty list.
  OLMAR_GUARD_VOID([&] {
    EndPass();
    OLOG_INFO("ResourceRetry quit");
  });
}

// Sends one message at once, then another about every 200 ms. A pass of 450 ms thus reports near
// 0, 200 and 400 ms, and EndPass wakes the thread at 450 instead of letting it sleep until 600.
void RetryHelperPrivate::Notification() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(listMutex);
      if (pendingResources.empty()) return;
    }
    MakeWebSocketMsg();
    std::unique_lock<std::mutex> lock(listMutex);
    // The predicate is tested before sleeping too, so a list emptied while the message was being
    // sent is noticed without a wait.
    listEmptied.wait_for(lock, kNotifyInterval, [&] { return pendingResources.empty(); });
  }
}

void RetryHelperPrivate::MakeWebSocketMsg() {
  std::lock_guard<std::mutex> send(messageMutex);
  Json::Value exdata(Json::objectValue);
  {
    std::lock_guard<std::mutex> lock(listMutex);
    if (pendingResources.empty()) return;
    Json::Value& list = exdata[kResourcesKey];
    list = Json::Value(Json::arrayValue);
    for (const PendingResource& pending : pendingResources) {
      Json::Value item(Json::objectValue);
      item[kGuidKey] = pending.guid;
      item[kResCodeKey] = pending.object->GetState();
      item[kProgressKey] = pending.object->GetProgress();
      list.append(item);
    }
  }
  const std::vector<std::string> noRecords;
  const std::string message = SocketMsg::Formatting(NoteNoteMsg::RESPOND_DOWNLOADING_RESOURCES,
                                                    SystemTool::IO::WriteJson(exdata), noRecords, SocketMsg::kBlank, SocketMsg::kResCodeOk);
  // Sent after listMutex is released, so the download thread can change states meanwhile. A cancel
  // clears running before it waits for messageMutex, so progress read after the cancel reply is
  // dropped here.
  if (running && controlInfo) controlInfo->SendMsg(message, false);
}

// Failed is the mark Run looks for: entries not yet begun are skipped, while a transfer under way
// is not interrupted from here. The marking happens even when no reply is wanted.
void RetryHelperPrivate::CancelAllTask(bool reply) {
  std::lock_guard<std::mutex> send(messageMutex);
  Json::Value exdata;  // stays null when nothing is pending
  {
    std::lock_guard<std::mutex> lock(listMutex);
    for (PendingResource& pending : pendingResources) {
      Json::Value item(Json::objectValue);
      item[kGuidKey] = pending.guid;
      // Read before the state is overwritten below; otherwise the reply would show each entry as
      // failed.
      item[kResCodeKey] = pending.object->GetState();
      exdata[kResourcesKey].append(item);
      pending.object->SetState(ResourceObject::kStateFailed);
    }
  }
  if (!reply || !controlInfo) return;
  const std::vector<std::string> noRecords;
  controlInfo->SendMsg(SocketMsg::Formatting(NoteNoteMsg::RESPOND_CANCEL_RESOURCES, SystemTool::IO::WriteJson(exdata),
                                             noRecords, SocketMsg::kBlank, SocketMsg::kResCodeOk),
                       false);
}

RetryHelper::RetryHelper() : d(std::make_unique<RetryHelperPrivate>(NoteControlInfo::GetInstance())) {}

RetryHelper::~RetryHelper() { Stop(); }

// Requests are accepted again from here on, even if the client's own Init then fails and false is
// returned.
bool RetryHelper::Init() {
  return OLMAR_GUARD(false, [&] {
    std::lock_guard<std::mutex> pass(d->passMutex);
    // A pass never works with tables or a client that are being replaced.
    d->JoinPass();
    d->stopped = false;
    d->noteDB = std::make_unique<NoteDBModule>();
    d->fileDB = std::make_unique<FileDBModule>();
    d->accountHelper = d->controlInfo ? d->controlInfo->GetAccountHelper() : nullptr;
    d->cloudDiskClient = std::make_unique<CloudDiskClientModule>(d->accountHelper);
    return d->cloudDiskClient->Init(false);
  });
}

// Blocks the caller until the previous pass has ended; it does not cancel that pass.
void RetryHelper::RetryDownloadingResource(const char* exdata) {
  OLMAR_GUARD_VOID([&] {
    std::lock_guard<std::mutex> pass(d->passMutex);
    // One pass at a time: a request while one runs starts once its threads have ended.
    d->JoinPass();
    // Tested after the join, because Stop may have been called during that wait.
    if (d->stopped) {
      OLOG_WARN("resource retry stopped, request dropped");
      return;
    }
    {
      std::lock_guard<std::mutex> lock(d->listMutex);
      d->pendingResources.clear();
    }
    if (!d->FormattingArg(exdata)) {
      OLOG_ERROR("formatting failed");
      return;
    }
    // Set before the thread exists: messages are dropped while it is false, and a very short pass
    // could otherwise clear it first and leave it true afterwards.
    d->running = true;
    RetryHelperPrivate* p = d.get();
    try {
      d->downloadThread = std::thread([p] { p->RunPass(); });
    } catch (const std::system_error& e) {
      OLOG_ERROR("no download thread:%s", e.what());
      // With no download thread, nobody else would empty the list and clear running.
      d->EndPass();
      return;
    }
    try {
      d->notifyThread = std::thread([p] { OLMAR_GUARD_VOID([&] { p->Notification(); }); });
    } catch (const std::system_error& e) {
      // The download goes on; only its progress is not reported.
      OLOG_ERROR("no notification thread:%s", e.what());
    }
  });
}

// The argument is ignored: everything pending is cancelled, whichever resources the command names.
void RetryHelper::RetryCancelResource(const char*) {
  OLMAR_GUARD_VOID([&] {
    d->running = false;
    d->CancelAllTask(true);
  });
}

void RetryHelper::Stop() {
  OLMAR_GUARD_VOID([&] {
    // Set before waiting for passMutex, so that a request queued behind it is refused.
    d->stopped = true;
    d->running = false;
    // Marking the entries before the lock shortens the wait, since a request holding passMutex may
    // itself be waiting for a pass that now skips its remaining resources.
    d->CancelAllTask(false);
    std::lock_guard<std::mutex> pass(d->passMutex);
    // Again: a request may have filled the list between the first cancel and the lock.
    d->running = false;
    d->CancelAllTask(false);
    d->JoinPass();
  });
}

}  // namespace SyncService
