/*
 * Runs one to-do pass in both directions and reports its outcome. Sync collects the local rows to
 * send, asks the server for its update count, pulls what is newer than the stored USN and pairs
 * both sides by guid in a list of objects. For each pair the later updateTime wins; cloud winners
 * are then written to the table and local winners sent in packets. The stored USN moves forward
 * only after the cloud records are in the table, so an interrupted pass is repeated from the old
 * position. CleansLocalDirtyData stands apart from the pass and gives local rows new guids.
 */
#include "Plugins/MemoWeave/ToDo/ToDoSyncWorkerPrivate.h"

#include <json/json.h>

#include <unordered_map>

#include "Plugins/MemoWeave/Common/Foundation/IUsageReport.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/SyncBusyClaim.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/ToDo/Business/ToDoBusinessClient.h"
#include "Plugins/MemoWeave/ToDo/Model/ToDoDBModule.h"
#include "Plugins/MemoWeave/ToDo/ToDoSyncWorker.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

const char* const kToDoFailureModule = "todo";
const char* const kFail = "fail";

// A linear search, used while the local rows are collected; the returned pointer stays owned by
// the list.
ToDoObject* FindToDo(ToDoSyncWorkerPrivate::Objects& objects, const std::string& guid) {
  for (auto& o : objects)
    if (o->guid == guid) return o.get();
  return nullptr;
}

}  // namespace

ToDoSyncWorkerPrivate::ToDoSyncWorkerPrivate() = default;

ToDoSyncWorkerPrivate::~ToDoSyncWorkerPrivate() = default;

void ToDoSyncWorkerPrivate::Exec(const NoteControInstruction::Operator& op) {
  switch (op) {
    case NoteControInstruction::STARTUPFIX:
      if (toDoDB) toDoDB->FixDefaultCreateTimeisZero();
      break;
    case NoteControInstruction::SYNC:
    case NoteControInstruction::LOCALCHANGESYNC: {
      if (!toDoDB || !businessClient) break;
      bool result = false;
      std::int32_t code = 0;
      {
        // The outcome is queued before the flag is released, so a quitting pass that waits for
        // it starts after the usage event.
        SyncBusyClaim claim(syncBusy, kBusyPollInterval);
        // A local change asks for a pass only when rows are waiting, so with none of them Sync
        // returns before it contacts the server. SYNC goes on to the server even then.
        result = Sync(op == NoteControInstruction::LOCALCHANGESYNC);
        lastPassResult.store(result);
        // Copied while the flag is held: a quitting pass that starts after the release stores its
        // own code in the same atomic, and the failure event below needs the code of this pass.
        code = lastResultCode.load();
        if (reportWorker) reportWorker->PushW688_10085(kReportModuleId, result, code);
      }
      if (!result && reportWorker) reportWorker->PushW688_10259(kToDoFailureModule, code, kFailureDetail);
      break;
    }
    default:
      break;
  }
}

bool ToDoSyncWorkerPrivate::Sync(bool onlyWhenDirty) {
  lastResultCode.store(kCodeDone);
  Objects objects;
  if (!GetLocalSyncData(objects)) {
    OLOG_ERROR("GetLocalSyncData %s", kFail);
    lastResultCode.store(kCodeLocalReadFailed);
    return false;
  }
  // This must stay ahead of GetCloudUSN, because it is what saves the server request on a local
  // change with nothing to send.
  if (objects.empty() && onlyWhenDirty) {
    lastResultCode.store(kCodeNothing);
    return true;
  }
  if (!accountHelper || !GetCloudUSN()) {
    OLOG_ERROR("GetCloudUSN %s", kFail);
    lastResultCode.store(kCodeCloudCountFailed);
    return false;
  }
  const std::int64_t localUsn = accountHelper->GetToDoUSN();
  // With a stored USN of 40 and a cloud count of 55 the pass pulls; with 55 on both sides it goes
  // straight to sending.
  if (localUsn < cloudUpdateCount && !PullCloudSyncData(objects)) {
    // Nothing is written or sent: the next pass pulls again from the stored USN.
    OLOG_ERROR("PullCloudSyncData %s", kFail);
    lastResultCode.store(kCodeCloudCountFailed);
    return false;
  }
  // Reached with a newer cloud count when the pull brought nothing to apply, for example only
  // records deleted for good that have no local row. The USN still moves, or the same records
  // would be pulled again in the next pass.
  if (objects.empty()) {
    if (localUsn < cloudUpdateCount) {
      accountHelper->SetToDoUSN(cloudUpdateCount);
      return accountHelper->WriteToDoUSN(cloudUpdateCount);
    }
    lastResultCode.store(kCodeNothing);
    return true;
  }
  // Only guids changed on both sides compete. Local time 100 against cloud time 200 marks the
  // local side lost; at 200 against 200 the local side wins, because the test is strictly less.
  for (auto& o : objects) {
    if (!o->localToDo || !o->cloudToDo) continue;
    if (o->localToDo->updateTime < o->cloudToDo->updateTime)
      o->localStatus = ToDoObject::kStatusLost;
    else
      o->cloudStatus = ToDoObject::kStatusLost;
  }
  // The order matters: the message sent by CloudtoLocal carries the pulled count, and LocaltoCloud
  // may raise that count afterwards. A failed send is only logged and does not fail the pass,
  // since unconfirmed rows are not marked as sent.
  const bool cloudWritten = CloudtoLocal(objects);
  if (!LocaltoCloud(objects)) OLOG_ERROR("LocaltoCloud %s", kFail);
  objects.clear();
  if (!cloudWritten) {
    // The USN stays where it was, so the next pass pulls the unwritten records again.
    OLOG_ERROR("CloudtoLocal %s", kFail);
    return false;
  }
  // Read after LocaltoCloud, so the count includes this client's own packets where the replies
  // could be explained by them. The value is set in memory first and then stored; a failed store
  // fails the pass.
  if (accountHelper) {
    accountHelper->SetToDoUSN(cloudUpdateCount);
    if (!accountHelper->WriteToDoUSN(cloudUpdateCount)) return false;
  }
  OLOG_INFO("done");
  lastResultCode.store(kCodeDone);
  return true;
}

bool ToDoSyncWorkerPrivate::GetLocalSyncData(Objects& objects) {
  ToDoList records;
  if (!toDoDB->GetSyncData(records)) return false;
  for (const auto& r : records) {
    // An abnormal record has the status stored in its row and is left out, so it neither takes
    // part in the pairing nor reaches the server.
    if (r->localDataStatus == ToDo::kStatusAbnormal) {
      toDoDB->SetValue(r->guid, "localDataStatus", std::to_string(ToDo::kStatusAbnormal), false);
      continue;
    }
    // Keeps one object per guid: a repeated guid replaces the record held before, so the last row
    // read is the one that is sent.
    if (ToDoObject* held = FindToDo(objects, r->guid)) {
      OLOG_WARN("duplicate records! guid:%s", r->guid);
      held->localToDo = r;
      held->localStatus = r->localDataStatus;
      continue;
    }
    auto o = std::make_unique<ToDoObject>();
    o->guid = r->guid;
    o->localToDo = r;
    o->localStatus = r->localDataStatus;
    objects.push_back(std::move(o));
  }
  return true;
}

bool ToDoSyncWorkerPrivate::GetCloudUSN() {
  // Cleared first, so a failure does not leave the count of an earlier pass behind.
  cloudUpdateCount = 0;
  if (!controlInfo || !controlInfo->IsSync()) return false;
  std::int64_t count = 0;
  std::int64_t fullSyncBefore = 0;
  bool hisSyncComplete = false;
  std::int32_t hisSyncType = 0;
  // Only the count is used here; the other three results are just required by the call.
  if (!businessClient->SyncGetSyncState(BusinessClientModule::ToDoSync, count, fullSyncBefore, hisSyncComplete,
                                        hisSyncType)) {
    OLOG_ERROR("SyncGetSyncState %s", kFail);
    return false;
  }
  cloudUpdateCount = count;
  return true;
}

// Fetches in chunks and touches the pairings only after the last one. A failed request or a
// switch-off in between returns false with objects and cloudUpdateCount unchanged.
bool ToDoSyncWorkerPrivate::PullCloudSyncData(Objects& objects) {
  const std::int64_t localUsn = accountHelper ? accountHelper->GetToDoUSN() : 0;
  std::int64_t afterUsn = localUsn;
  std::int64_t updateCount = localUsn;
  std::int64_t chunkHighUsn = localUsn;
  ToDoList records;
  do {
    if (!controlInfo->IsSync()) return false;
    if (!businessClient->SyncGetSyncChunk(BusinessClientModule::ToDoSync, afterUsn, NoteControlInfo::maxEntries,
                                          updateCount, chunkHighUsn, records))
      return false;
    // Each request continues where the last chunk ended. From USN 40 with an update count of 120,
    // a first chunk ending at 90 leads to a second request after 90; when that one ends at 120 the
    // loop stops.
    afterUsn = chunkHighUsn;
  } while (chunkHighUsn < updateCount);
  // The count from the last chunk replaces the one from GetCloudUSN, as the server may have moved
  // on while the chunks were fetched.
  cloudUpdateCount = updateCount;
  // The pairings by guid: a pull of many records must not look through all pairings for each.
  std::unordered_map<std::string, ToDoObject*> byGuid;
  // The map holds plain pointers to the objects, not to list slots, so they stay valid when the
  // list grows below.
  for (auto& o : objects) byGuid.emplace(o->guid, o.get());
  for (const auto& r : records) {
    // A record deleted for good that has no local row leaves nothing to delete, so no object is
    // made for it.
    if (r->deleted == ToDo::kDeletedGone && !toDoDB->ExistsValue(r->guid)) continue;
    // A reference to the map slot, which is null for a new guid. Assigning to it registers the new
    // object, so a second record of the same guid finds it and replaces the first.
    ToDoObject*& o = byGuid[r->guid];
    if (!o) {
      auto made = std::make_unique<ToDoObject>();
      made->guid = r->guid;
      o = made.get();
      objects.push_back(std::move(made));
    }
    o->cloudToDo = r;
    // Other deleted values give kStatusNothing, which CloudtoLocal skips.
    o->cloudStatus = r->deleted == ToDo::kDeletedLive   ? ToDoObject::kCloudLive
                     : r->deleted == ToDo::kDeletedGone ? ToDoObject::kCloudGone
                                                        : ToDoObject::kStatusNothing;
  }
  return true;
}

bool ToDoSyncWorkerPrivate::CloudtoLocal(Objects& objects) {
  ToDoList winners;
  for (auto& o : objects) {
    if (!o->cloudToDo || o->cloudStatus == ToDoObject::kStatusLost || o->cloudStatus == ToDoObject::kStatusNothing)
      continue;
    o->cloudToDo->localDataStatus = ToDo::kStatusClean;
    winners.push_back(o->cloudToDo);
  }
  if (winners.empty()) return true;
  // One transaction: a process stopped half-way leaves the table as it was before the pass.
  if (!toDoDB->CloudtoDB(winners)) return false;
  Json::Value exdata;
  // The change message is built after the transaction has succeeded, so listeners hear only of
  // records that are in the table.
  for (const auto& r : winners) SocketMsg::PushElementUI(exdata, NoteElementType::ToDo, r->deleted, r->guid);
  exdata[kLastUpdateCount] = static_cast<Json::Int64>(cloudUpdateCount);
  SendModify(SystemTool::IO::WriteJson(exdata));
  return true;
}

bool ToDoSyncWorkerPrivate::LocaltoCloud(Objects& objects) {
  // Counts on a local copy; cloudUpdateCount changes only when the loop has run to its end. If a
  // switch-off ends it early, the pulled count stays and the next pass pulls the packets already
  // sent once more.
  std::int64_t running = cloudUpdateCount;
  ToDoList records;
  for (auto& o : objects)
    if (o->localToDo && o->localStatus != ToDoObject::kStatusLost && o->localStatus != ToDoObject::kStatusNothing)
      records.push_back(o->localToDo);
  if (records.empty()) return true;
  // The running count follows the replies only while each is exactly what this client's own
  // packets explain; after a gap the pass keeps its count, so the next pass pulls what another
  // client committed in between.
  bool chained = true;
  auto it = records.begin();
  while (it != records.end()) {
    ToDoList packet;
    // Cuts the list into packets of at most 50: 120 records go out as 50, 50 and 20. The iterator
    // moves on here, before the send, so a failed packet is passed over and the loop still ends.
    for (unsigned long n = 0; n < ToDoSyncWorker::todoElementNumber && it != records.end(); ++n, ++it)
      packet.push_back(*it);
    if (!controlInfo->IsSync()) return false;
    std::int64_t count = running;
    if (!PushtoBusinessServer(packet, count)) continue;
    std::int64_t confirmed = 0;
    for (const auto& r : packet) {
      // The packet shares its records with the list, so the status is read after the call. A
      // record not marked clean was not confirmed: it is neither stored as sent nor counted.
      if (r->localDataStatus != ToDo::kStatusClean) continue;
      ++confirmed;
      OLOG_INFO("complete:%s", r->guid);
      toDoDB->LocaltoDB(*r);
    }
    // With a running count of 100, three confirmed records and a reply of 103 the count moves to
    // 103. If the next packet confirms 50 but the reply says 155 instead of 153, the count stays
    // at 103 for the rest of the pass.
    if (chained && count == running + confirmed)
      running = count;
    else
      chained = false;
  }
  cloudUpdateCount = running;
  return true;
}

bool ToDoSyncWorkerPrivate::PushtoBusinessServer(const ToDoList& packet, std::int64_t& lastUpdateCount) {
  if (!controlInfo->IsSync()) return false;
  std::int32_t code = 0;
  std::string response;
  // The count goes in as the client's current position and comes back as the server's new one,
  // which LocaltoCloud compares with its own sum.
  if (businessClient->SyncCombineSync(lastUpdateCount, packet, code, response)) return true;
  // Only the server's own codes carry a reply worth reading; Fix50300 refuses one that is not JSON.
  if (code < kFirstServerCode || code != kDuplicateGuid) return false;
  return Fix50300(packet, response);
}

// Handles the refusal of a guid the server already has. True means the reply was understood, not
// that a record was sent: no record is marked clean here, so LocaltoCloud confirms none on account
// of this call.
bool ToDoSyncWorkerPrivate::Fix50300(const ToDoList& packet, const std::string& response) {
  Json::Value reply;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(response.data(), response.data() + response.size(), &reply, &errors) || !reply.isObject() ||
      !reply.isMember("data"))
    return false;
  std::string guid;
  if (!Tool::GetStringJson(&reply["data"], "uniqueKey", guid)) return true;
  for (const auto& r : packet) {
    // Only a guid that was in this packet is changed, so a reply naming another one leaves the
    // table as it is.
    if (r->guid != guid) continue;
    // Held by the cloud already: the next pass sends the row as an update.
    toDoDB->SetValue(guid, "updateSequenceNum", "1", false);
    break;
  }
  return true;
}

void ToDoSyncWorkerPrivate::SendModify(const std::string& exdata) {
  SocketMsg msg;
  msg.Init(ToDoSyncWorker::TODO_MODIFY, exdata, std::vector<std::string>(), SocketMsg::kBlank, SocketMsg::kResCodeOk);
  controlInfo->SendMsg(msg.GetString(), false);
}

bool ToDoSyncWorkerPrivate::CleansLocalDirtyData() {
  if (!toDoDB) return false;
  ToDoList records;
  toDoDB->GetAllData(records);
  Json::Value exdata;
  for (const auto& r : records) {
    // The old guid is announced as gone in both cases below, whether the row is deleted or carries
    // on under a new guid.
    SocketMsg::PushElementUI(exdata, NoteElementType::ToDo, ToDo::kDeletedGone, r->guid);
    if (r->deleted == ToDo::kDeletedGone) {
      OLOG_WARN("todo(%s).deleted=-1", r->guid);
      toDoDB->DeteleValue(r->guid);
      continue;
    }
    const std::string fresh = Tool::GetGUID();
    OLOG_INFO("old:%s new:%s", r->guid, fresh);
    // The row is found by its id, because its guid is the very value being replaced. It becomes
    // dirty with update number -1, and its new guid is announced as live.
    toDoDB->CleansTodo(r->id, fresh, -1, 1);
    SocketMsg::PushElementUI(exdata, NoteElementType::ToDo, ToDo::kDeletedLive, fresh);
  }
  exdata[kLastUpdateCount] = static_cast<Json::Int64>(cloudUpdateCount);
  SendModify(SystemTool::IO::WriteJson(exdata));
  return true;
}

}  // namespace SyncService
